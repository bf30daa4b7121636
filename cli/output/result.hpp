// What a command answers: one value, built by the command and printed by a
// single renderer as text for a person, as one JSON object or as CSV.
//
// A result is a sequence of blocks: lines of prose (text only), fields (a
// labelled value; a field without a label is JSON only) and tables (an array
// of objects in JSON, aligned columns in text, the rows of the CSV form).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ledger {

using Json = nlohmann::ordered_json;

// What a value is, for a spreadsheet: text (never a formula), a number, an
// amount of money or a date.
enum class Kind { Text, Number, Amount, Date };

// One value as JSON carries it and as a person reads it.
struct Value {
  Json json;
  std::string text;
  bool numeric = false; // a number or an amount: right-aligned in a text table
  Kind kind = Kind::Text;
  // A total in a workbook: the SUBTOTAL function (kSumOfRows, kCountOfRows)
  // that gives it from the rows above, written as the formula with this value
  // as its result; 0: the value itself.
  int subtotal = 0;
};
// What SUBTOTAL counts: the sum, or the number of numbers, of the rows a
// filter leaves visible.
constexpr int kSumOfRows = 109;
constexpr int kCountOfRows = 102;
Value value(std::string s);
Value value(const char *s);
Value value(long long n);
Value value(int n);
Value value(bool b);
// A stored date (YYYYMMDD): "2024-03-31" in JSON, "31/03/2024" in text; a
// blank one is null and "(none)".
Value date(std::string_view yyyymmdd);
// An amount in cents: "16020.38" in JSON, "16,020.38" in text.
Value amount(long long cents);
// The same JSON with another text.
Value shown(Value v, std::string text);
// The same value, in a workbook the SUBTOTAL of its column: over the table's
// rows in a totals row (Table::totals), over the rows since the column's
// previous total in a row of the table (an account's block).
Value subtotalOf(Value v, int function = kSumOfRows);

struct Line {
  std::string text;
  // Decided once the tables before it are printed (a streamed table's count
  // is known only then): the text, or "" for no line.
  std::function<std::string()> later = {};
};

struct Field {
  std::string key;
  std::string label; // empty: JSON only
  Value value;
  std::string group = {}; // JSON: a member of this object instead of the top level
  // Decided once the tables before it are printed (the totals of a streamed
  // table): replaces `value`.
  std::function<Value()> later = {};
};

using TableRow = std::vector<Value>;

struct Table {
  std::string key;   // JSON: the array's name
  std::string title; // text: the heading above the table, if any
  struct Column {
    std::string key, heading;
    // Characters a value of the column takes at most; 0: measured from the
    // rows (only for tables held whole).
    std::size_t width = 0;
    // A streamed table: a longer value is shown whole, the rest of its line
    // moved to the right, instead of cut with "…" (text that is not
    // bounded, which a reader must see whole).
    bool whole = false;
    // Shown in the text table; false: JSON, CSV and workbook only.
    bool inText = true;
    // In the text table, a value equal to the one above it is left blank
    // (the account of a block of rows).
    bool once = false;
  };
  std::vector<Column> columns;
  std::vector<TableRow> rows;
  // A table of any size: rows read as they are printed, never held all at
  // once. Each call fills the next row and answers true, or answers false
  // after the last one; it may throw Failure or DatabaseError. The columns
  // then need their widths. `rows`, if any, come first.
  std::function<bool(TableRow &)> source = {};
  // The totals rows of a workbook, aligned with the columns (a null JSON
  // value leaves its cell empty); asked for after the last row.
  std::function<std::vector<TableRow>()> totals = {};
  // The totals rows also end the CSV form.
  bool totalsInCsv = false;
  // Columns after `columns` that only a workbook shows (where a formula needs
  // a column of its own), filled by the values of a row after those of
  // `columns`.
  std::vector<Column> workbookColumns = {};
};

struct Result {
  std::string command; // "post", "item-account add", ...
  int exit = 0;
  std::string error; // on failure: what is wrong and how to fix it
  std::string sqlState = {};
  std::string driverMessage = {};
  std::vector<std::variant<Line, Field, Table>> blocks;
  // --xlsx FILE: the first table goes into this workbook instead of the
  // report, with a sheet of what was asked (label and value, stored text).
  std::string workbook = {};
  // The workbook's title block: the report's name, and the lines under it
  // (the company and units, the period); the workbook adds when and by whom
  // it was issued.
  std::string title = {};
  std::vector<std::string> heading = {};
  std::vector<std::pair<std::string, std::string>> asked = {};
  // A failure known only once the tables are printed (what a streamed table
  // held): its exit code and message, or exit 0 for none.
  std::function<std::pair<int, std::string>()> failLater = {};

  Result &line(std::string text);
  // A line decided after the tables before it are printed.
  Result &lineLater(std::function<std::string()> text);
  // A labelled field, or JSON only when label is empty.
  Result &field(std::string key, std::string label, Value v, std::string group = {});
  // A field whose value is known after the tables before it are printed.
  Result &fieldLater(std::string key, std::string label, std::function<Value()> v);
  Result &table(Table t);
  // Ends the result as a failure with its message.
  Result &fail(int exitCode, std::string message);
};

enum class Format { Text, Json, Csv };

// How a result is printed.
struct Output {
  Format format = Format::Text;
  bool quiet = false;         // text form: no report
  char csvSeparator = ',';    // --csv-sep
  bool byteOrderMark = false; // --bom: CSV starts with the UTF-8 byte order mark
};

// Prints the result: the report on stdout (nothing in text form when quiet)
// and, on failure, the error on stderr. The result holds text in the stored
// code page (Windows-1252, see codepage.hpp); it is printed as UTF-8. Rows of
// a streamed table are printed as they are read. Answers the exit code: the
// result's, or kExitDatabase when reading the rows failed or the report or
// workbook could not be written (said in one line on stderr). When stdout is
// a pipe that its reader closed, the program ends quietly, as by SIGPIPE.
int render(const Result &result, const Output &output);
inline int render(const Result &result, Format format, bool quiet) { return render(result, Output{format, quiet}); }

// The JSON form alone, as printed (UTF-8); a streamed table is read whole.
Json toJson(const Result &result);

// Text as a text table shows it: control characters written as \xNN, so
// stored text cannot drive the terminal.
std::string escapedControls(std::string_view text);
// A CSV cell: a text that a spreadsheet would take for a formula (it begins
// with =, +, -, @, tab or carriage return) gets a leading apostrophe, and a
// cell is quoted when it holds the separator, a quote or a line break, or was
// neutralised (RFC 4180).
std::string csvCell(const std::string &s, char separator, bool isText);

// The same JSON with every string converted (between the stored code page
// and UTF-8, codepage.hpp).
Json withStrings(const Json &j, std::string (*convert)(std::string_view));

} // namespace ledger
