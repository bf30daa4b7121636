// What a command answers: one value, built by the command and printed by a
// single renderer as text for a person, as one JSON object or as CSV.
//
// A result is a sequence of blocks: lines of prose (text only), fields (a
// labelled value; a field without a label is JSON only) and tables (an array
// of objects in JSON, aligned columns in text, the rows of the CSV form).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ledger {

using Json = nlohmann::ordered_json;

// One value as JSON carries it and as a person reads it.
struct Value {
  Json json;
  std::string text;
  bool numeric = false; // a number or an amount: right-aligned in a text table
};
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

struct Line {
  std::string text;
};

struct Field {
  std::string key;
  std::string label; // empty: JSON only
  Value value;
  std::string group = {}; // JSON: a member of this object instead of the top level
};

struct Table {
  std::string key;   // JSON: the array's name
  std::string title; // text: the heading above the table, if any
  struct Column {
    std::string key, heading;
  };
  std::vector<Column> columns;
  std::vector<std::vector<Value>> rows;
};

struct Result {
  std::string command; // "post", "item-account add", ...
  int exit = 0;
  std::string error; // on failure: what is wrong and how to fix it
  std::string sqlState = {};
  std::string driverMessage = {};
  std::vector<std::variant<Line, Field, Table>> blocks;

  Result &line(std::string text);
  // A labelled field, or JSON only when label is empty.
  Result &field(std::string key, std::string label, Value v, std::string group = {});
  Result &table(Table t);
  // Ends the result as a failure with its message.
  Result &fail(int exitCode, std::string message);
};

enum class Format { Text, Json, Csv };

// Prints the result: the report on stdout (nothing in text form when quiet)
// and, on failure, the error on stderr. The result holds text in the stored
// code page (Windows-1252, see codepage.hpp); it is printed as UTF-8.
void render(const Result &result, Format format, bool quiet);

// The JSON form alone, as printed (UTF-8).
Json toJson(const Result &result);

// The same JSON with every string converted (between the stored code page
// and UTF-8, codepage.hpp).
Json withStrings(const Json &j, std::string (*convert)(std::string_view));

} // namespace ledger
