/*
 * Turns a Result into what the user sees: text for a person, one JSON object or CSV on stdout, and
 * errors on stderr, with the first table optionally sent to a workbook instead. render is the
 * entry point. It writes the workbook first, picks the printer for the format and then settles the
 * exit code. The printers walk the blocks in order and read a streamed table's rows as they print
 * them. A read failure is caught by reading into one Stopped value shared along the way, so later
 * output can stop and the error is reported at the end. Value builders, the Result methods and the
 * CSV and JSON helpers are defined here too.
 */
#include "output/result.hpp"

#include "checks.hpp"
#include "codepage.hpp"
#include "output/output.hpp"
#include "output/workbook.hpp"

#include <algorithm>

namespace ledger {

namespace {

// Meant for 0 to 99, which amount passes as cents modulo 100: 7 gives "07" and 38 gives "38".
std::string twoDigits(long long n) {
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Width on a terminal: characters, not bytes.
using codepage::width;

// Every string of a JSON value, converted from the stored code page.
Json displayed(const Json &j) { return withStrings(j, codepage::toUtf8); }

// A value of a table or a field as text for the terminal: no control
// character of stored text reaches it.
std::string shownText(const Value &v) { return codepage::toUtf8(escapedControls(v.text)); }

// Pads with spaces to a terminal width, on the left when right is set, so "5" padded to 3 on the
// right is "  5". Text already at least that wide is returned whole and never cut.
std::string padded(const std::string &s, std::size_t to, bool right = false) {
  const std::size_t w = width(s);
  if (w >= to)
    return s;
  return right ? std::string(to - w, ' ') + s : s + std::string(to - w, ' ');
}

// Text cut to a width of characters, its end marked.
std::string cut(const std::string &utf8, std::size_t to) {
  // A zero width means no limit.
  if (to == 0 || width(utf8) <= to)
    return utf8;
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) start a character, so multibyte
    // characters are kept whole.
    const bool starts = (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
    // Stopping at the start of character number `to` keeps to-1 characters, and the ellipsis fills
    // the last place: "abcdef" cut to 4 gives "abc…".
    if (starts && ++characters == to)
      break;
    out += utf8[i];
  }
  return out + "\xE2\x80\xA6"; // …
}

// A scalar as a CSV cell: strings without quotes, null empty.
std::string csvValue(const Json &j) {
  if (j.is_string())
    return j.get<std::string>();
  if (j.is_null())
    return "";
  // Numbers and booleans as compact JSON; invalid UTF-8 is replaced rather than thrown on.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The value of a field as the report shows it.
Value valueOf(const Field &f) { return f.later ? f.later() : f.value; }

// Every row of a table, those held first, then the streamed ones; `each`
// answers false to stop.
template <class Each> void forEachRow(const Table &t, Each each) {
  // Held rows come first, in order, so a caller that already took rows.front() must skip it
  // itself.
  for (const auto &row : t.rows)
    if (!each(row))
      return;
  if (!t.source)
    return;
  TableRow row;
  while (t.source(row))
    if (!each(row))
      return;
}

// A failure while the rows are read, carried to the end of the report.
struct Stopped {
  // 0 means nothing failed; any other value is the exit code the read failure carries.
  int exit = 0;
  std::string error, sqlState, driverMessage;
};

void settle(const Result &r, Stopped &stopped);

// Only Failure and DatabaseError are turned into a Stopped; anything else, OutputFailed among
// them, passes through to render.
template <class Body> void reading(Stopped &stopped, Body body) {
  try {
    body();
  } catch (const Failure &f) {
    stopped = {f.exitCode, f.message, f.sqlState, f.driverMessage};
  } catch (const DatabaseError &e) {
    stopped = {kExitDatabase, e.what(), e.sqlState(), e.driverMessage()};
  }
}

void printTable(Sink &out, const Table &t, Stopped &stopped) {
  // The first row decides whether there is a table at all, and which columns
  // are aligned on the right (numbers and amounts, so their digits line up).
  const bool streamed = static_cast<bool>(t.source);
  // Declared but not used below.
  std::vector<TableRow> held;
  TableRow first;
  bool any = false;
  if (streamed) {
    // The first row is read inside reading, so a source that fails at once leaves no table and no
    // heading, only the stored failure.
    reading(stopped, [&] {
      if (!t.rows.empty()) {
        first = t.rows.front();
        any = true;
      } else {
        any = t.source(first);
      }
    });
    // An empty streamed table prints neither its title nor its heading line.
    if (!any)
      return;
  } else if (t.rows.empty()) {
    return;
  }
  if (!t.title.empty())
    out.put(codepage::toUtf8(t.title) + "\n");
  std::vector<std::size_t> widths;
  // Starts right-aligned, and a column stays so only while every row seen is numeric.
  std::vector<char> right(t.columns.size(), 1);
  for (const auto &c : t.columns)
    widths.push_back(std::max(width(codepage::toUtf8(c.heading)), c.width));
  // A streamed table cannot be measured ahead, so its widths are only the headings and the
  // declared widths, and its first row alone decides alignment.
  if (streamed) {
    for (std::size_t c = 0; c < first.size() && c < right.size(); ++c)
      right[c] = first[c].numeric;
  } else {
    // A held table is measured over every row on the text as it will be shown, after escaping and
    // conversion.
    for (const auto &row : t.rows)
      for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
        widths[c] = std::max(widths[c], width(shownText(row[c])));
        right[c] = right[c] && row[c].numeric;
      }
  }
  // The columns a person reads, in their order.
  std::vector<std::size_t> shownColumns;
  for (std::size_t c = 0; c < t.columns.size(); ++c)
    if (t.columns[c].inText)
      shownColumns.push_back(c);
  // Cells beyond a row's length are not printed, and the loop stops at the first shown column the
  // row lacks.
  auto print = [&](auto cellText, std::size_t cells) {
    std::string line = "  ";
    for (std::size_t i = 0; i < shownColumns.size() && shownColumns[i] < cells; ++i) {
      const std::size_t c = shownColumns[i];
      const bool last = i + 1 == shownColumns.size();
      std::string text = cellText(c);
      // Only streamed tables cut; a held table's widths already fit every value, and the last
      // column has nothing after it to push out of place.
      if (streamed && !last && !t.columns[c].whole)
        text = cut(text, widths[c]);
      // A left-aligned last column is not padded, so lines get no trailing spaces.
      line += (i == 0 ? "" : "  ") + (last && !right[c] ? text : padded(text, widths[c], right[c]));
    }
    line += "\n";
    out.put(line);
  };
  // The heading line is printed with the same widths and alignment as the rows.
  print([&](std::size_t c) { return codepage::toUtf8(t.columns[c].heading); }, t.columns.size());
  // What the row above showed, for the columns shown once per block.
  std::vector<std::string> above(t.columns.size());
  auto printRow = [&](const TableRow &row) {
    print(
        [&](std::size_t c) {
          std::string text = shownText(row[c]);
          if (t.columns[c].once) {
            // The value is remembered even when blanked, so a run of equal values shows only its
            // first.
            const bool same = text == above[c];
            above[c] = text;
            if (same)
              return std::string();
          }
          return text;
        },
        std::min(row.size(), t.columns.size()));
    return true;
  };
  if (!streamed) {
    for (const auto &row : t.rows)
      printRow(row);
    return;
  }
  // first is rows.front() when rows were held, so the held rows resume at index 1. When rows is
  // empty, first came from source and heldRows is 0, so that loop is skipped.
  printRow(first);
  const std::size_t heldRows = t.rows.size();
  // A failure mid-stream leaves the rows printed so far and records the error; printText then
  // stops before the next block.
  reading(stopped, [&] {
    for (std::size_t i = 1; i < heldRows; ++i)
      printRow(t.rows[i]);
    for (TableRow row; t.source(row);)
      printRow(row);
  });
}

void printText(Sink &out, const Result &r, Stopped &stopped) {
  std::size_t i = 0;
  // After a failure no later block is printed, since later lines and fields may depend on the rows
  // that could not be read.
  while (i < r.blocks.size() && stopped.exit == 0) {
    const auto &block = r.blocks[i];
    if (const auto *l = std::get_if<Line>(&block)) {
      // A later line is decided only now, after the tables before it were printed.
      const std::string text = l->later ? l->later() : l->text;
      // An empty later line means no line, while an empty plain line still prints a blank one.
      if (!l->later || !text.empty())
        out.put(codepage::toUtf8(text) + "\n");
      ++i;
    } else if (std::holds_alternative<Field>(block)) {
      // A run of fields: labels aligned.
      std::size_t end = i, labelWidth = 0;
      // Label width is taken over the whole run of consecutive fields, so one long label moves all
      // the values in the run.
      for (; end < r.blocks.size() && std::holds_alternative<Field>(r.blocks[end]); ++end)
        labelWidth = std::max(labelWidth, width(codepage::toUtf8(std::get<Field>(r.blocks[end]).label)));
      for (; i < end; ++i) {
        const auto &f = std::get<Field>(r.blocks[i]);
        // Unlabelled fields are JSON only and are skipped here, though their empty label still
        // counts in the width above.
        if (!f.label.empty())
          out.put("  " + padded(codepage::toUtf8(f.label) + ":", labelWidth + 1) + " " + shownText(valueOf(f)) + "\n");
      }
    } else {
      printTable(out, std::get<Table>(block), stopped);
      ++i;
    }
  }
}

// text must have at least as many entries as cells. Rows end in CRLF, as RFC 4180 has it.
std::string csvRow(const std::vector<std::string> &cells, const std::vector<bool> &text, char separator) {
  std::string line;
  for (std::size_t c = 0; c < cells.size(); ++c)
    line += (c == 0 ? "" : std::string(1, separator)) + csvCell(cells[c], separator, text[c]);
  return line + "\r\n";
}

// A value as a CSV cell's text, and whether it is stored text (a formula
// there is neutralised). The ';' form is the one a spreadsheet set to
// Portuguese (Brazil) reads: amounts with a decimal comma and no thousands
// separator, dates as DD/MM/YYYY, and a code of digits that begins with 0 as
// the text it is (="0042"), which a spreadsheet would otherwise take for the
// number 42. The ',' form writes what JSON holds: a decimal point and ISO
// dates.
std::pair<std::string, bool> csvText(const Value &v, char separator) {
  // Only strings and null JSON values are reshaped below; numbers and booleans are returned as
  // dumped.
  const std::string text = csvValue(displayed(v.json));
  const bool stored = v.kind == Kind::Text && v.json.is_string();
  if (separator != ';' || !v.json.is_string())
    return {text, stored};
  if (v.kind == Kind::Amount) {
    std::string comma = text;
    // "16020.38" becomes "16020,38"; the JSON form has no thousands separator, so a comma marks
    // only the decimals.
    std::replace(comma.begin(), comma.end(), '.', ',');
    // Amounts, dates and codes are returned with the text flag false, so csvCell does not add an
    // apostrophe to "-5,00" or to ="0042".
    return {comma, false};
  }
  if (v.kind == Kind::Date && text.size() == 10)
    return {text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4), false};
  // A single "0" stays a plain cell; "0042" and "007" become formulas that yield the text.
  const bool code = stored && text.size() > 1 && text.front() == '0' &&
                    std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (code)
    return {"=\"" + text + "\"", false};
  return {text, stored};
}

void printCsv(Sink &out, const Result &r, const Output &o, Stopped &stopped) {
  if (o.byteOrderMark)
    out.put("\xEF\xBB\xBF");
  // Set per table, so values of workbookColumns at the end of a row are left out of the CSV.
  std::size_t columns = 0; // the table's, not those only a workbook shows
  auto printRow = [&](const TableRow &row) {
    std::vector<std::string> cells;
    std::vector<bool> text;
    for (std::size_t c = 0; c < row.size() && c < columns; ++c) {
      auto [shown, stored] = csvText(row[c], o.csvSeparator);
      cells.push_back(std::move(shown));
      text.push_back(stored);
    }
    out.put(csvRow(cells, text, o.csvSeparator));
    return true;
  };
  // Only the first table is written, with its column keys as the header; the fields around it are
  // not.
  for (const auto &block : r.blocks)
    if (const auto *t = std::get_if<Table>(&block)) {
      columns = t->columns.size();
      std::vector<std::string> header;
      for (const auto &c : t->columns)
        header.push_back(c.key);
      out.put(csvRow(header, std::vector<bool>(header.size(), false), o.csvSeparator));
      reading(stopped, [&] {
        forEachRow(*t, printRow);
        // Totals are asked for only after the last row, inside reading, so a failure there is
        // caught like a row failure.
        if (t->totalsInCsv && t->totals)
          for (const auto &row : t->totals())
            printRow(row);
      });
      return;
    }
  // A result without a table: its fields as name and value.
  out.put(csvRow({"field", "value"}, {false, false}, o.csvSeparator));
  for (const auto &block : r.blocks)
    if (const auto *f = std::get_if<Field>(&block)) {
      const auto [shown, stored] = csvText(valueOf(*f), o.csvSeparator);
      out.put(csvRow({f->group.empty() ? f->key : f->group + "." + f->key, shown}, {false, stored}, o.csvSeparator));
    }
}

// JSON, dumped so that it is always valid: anything that is not UTF-8 by
// now is replaced, never passed on.
std::string dumped(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The JSON object, written member by member: a streamed table's array is
// written as its rows are read, and "exit" comes last.
void printJson(Sink &out, const Result &r, Stopped &stopped) {
  // The object is opened by the first member, so at least one member must follow, and "exit"
  // always does.
  bool firstMember = true;
  auto member = [&](const std::string &key) {
    out.put((firstMember ? "{" : ",") + dumped(Json(key)) + ":");
    firstMember = false;
  };
  // Fields gather here and are flushed before each table, so members keep block order while the
  // tables stream between them.
  Json pending = Json::object();
  auto flush = [&] {
    for (const auto &[key, value] : pending.items()) {
      member(key);
      out.put(dumped(value));
    }
    pending = Json::object();
  };
  if (!r.command.empty())
    pending["command"] = r.command;
  for (const auto &block : r.blocks) {
    if (const auto *f = std::get_if<Field>(&block)) {
      // After a failure, fields that may depend on unread rows are left out.
      if (stopped.exit != 0)
        continue;
      // Fields with the same group share one nested object within one flush.
      Json &target = f->group.empty() ? pending : pending[f->group];
      target[f->key] = displayed(valueOf(*f).json);
    } else if (const auto *t = std::get_if<Table>(&block)) {
      flush();
      member(t->key);
      out.put("[");
      bool firstRow = true;
      // After a failure, a later table is written as an empty array so the object stays well
      // formed.
      if (stopped.exit == 0)
        reading(stopped, [&] {
          forEachRow(*t, [&](const TableRow &row) {
            Json item = Json::object();
            for (std::size_t c = 0; c < row.size() && c < t->columns.size(); ++c)
              item[t->columns[c].key] = displayed(row[c].json);
            out.put((firstRow ? "" : ",") + dumped(item));
            firstRow = false;
            return true;
          });
        });
      out.put("]");
    }
  }
  // Settled before "exit" is written, so a failure that only the printed rows reveal shows in the
  // JSON.
  settle(r, stopped);
  const int exit = stopped.exit != 0 ? stopped.exit : r.exit;
  pending["exit"] = exit;
  const std::string &error = stopped.exit != 0 ? stopped.error : r.error;
  const std::string &sqlState = stopped.exit != 0 ? stopped.sqlState : r.sqlState;
  const std::string &driverMessage = stopped.exit != 0 ? stopped.driverMessage : r.driverMessage;
  if (exit != 0)
    pending["error"] = codepage::toUtf8(error);
  if (!sqlState.empty())
    pending["sqlState"] = sqlState;
  if (!driverMessage.empty())
    pending["driverMessage"] = codepage::toUtf8(driverMessage);
  // Any fields after the last table are flushed together with exit and error, so those come last.
  flush();
  out.put("}\n");
}

// The failure that the printed tables decided, if any.
void settle(const Result &r, Stopped &stopped) {
  // A read failure takes precedence, and failLater is then not asked.
  if (stopped.exit != 0 || !r.failLater)
    return;
  // Its failure has no SQL state or driver message.
  if (auto [exit, message] = r.failLater(); exit != 0)
    stopped = {exit, message, {}, {}};
}

// Converted to UTF-8 like the report, with the driver's message on its own indented line.
void printError(const std::string &error, const std::string &driverMessage) {
  std::fprintf(stderr, "ledger: %s\n", codepage::toUtf8(error).c_str());
  if (!driverMessage.empty())
    std::fprintf(stderr, "  %s\n", codepage::toUtf8(driverMessage).c_str());
}

// The result with its first table taken out, into the workbook: the report
// then tells where the table went.
Result withoutFirstTable(const Result &r, const Table *&table, std::size_t &rowsWritten) {
  // Only what the printers read is copied: command, outcome, failLater and the other blocks.
  Result out;
  out.command = r.command;
  out.exit = r.exit;
  out.error = r.error;
  out.sqlState = r.sqlState;
  out.driverMessage = r.driverMessage;
  out.failLater = r.failLater;
  for (const auto &block : r.blocks) {
    const auto *t = std::get_if<Table>(&block);
    if (t != nullptr && table == nullptr) {
      table = t;
      // rowsWritten is captured by reference: the caller's counter must outlive this result and be
      // set before the line is printed.
      out.lineLater([&rowsWritten, file = r.workbook] {
        // The file name is turned into the stored code page, since the line text is converted back
        // to UTF-8 when printed.
        return "Workbook written: " + codepage::toStoredLossy(file) + " (" + std::to_string(rowsWritten) + " rows)";
      });
      // An unlabelled field, so the path shows in JSON and CSV but not in text.
      out.field("workbook", "", value(codepage::toStoredLossy(r.workbook)));
      continue;
    }
    out.blocks.push_back(block);
  }
  return out;
}

} // namespace

Value value(std::string s) {
  // Plain text: not numeric, Kind::Text.
  Value v{Json(s), s};
  return v;
}
Value value(const char *s) { return value(std::string(s)); }
Value value(long long n) { return Value{Json(n), std::to_string(n), true, Kind::Number}; }
Value value(int n) { return value(static_cast<long long>(n)); }
// Shown as "yes" or "no" while JSON keeps true or false.
Value value(bool b) { return Value{Json(b), b ? "yes" : "no"}; }

Value date(std::string_view d) {
  // A blank stored date, or any size other than 8, becomes null and "(none)".
  if (d.size() != 8 || d.find(' ') != std::string_view::npos)
    return Value{Json(nullptr), "(none)", false, Kind::Date};
  const std::string y(d.substr(0, 4)), m(d.substr(4, 2)), day(d.substr(6, 2));
  // "20240331" gives JSON "2024-03-31" and text "31/03/2024".
  return Value{Json(y + "-" + m + "-" + day), day + "/" + m + "/" + y, false, Kind::Date};
}

Value amount(long long cents) {
  const bool negative = cents < 0;
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
  const std::string whole = std::to_string(magnitude / 100);
  std::string grouped = whole;
  // Commas go in every three digits from the right: "16020" gives "16,020" and "1234567" gives
  // "1,234,567".
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3)
    grouped.insert(static_cast<std::size_t>(at), ",");
  const std::string sign = negative ? "-" : "", fraction = "." + twoDigits(static_cast<long long>(magnitude % 100));
  // -1602038 cents gives JSON "-16020.38" and text "-16,020.38"; only the text is grouped.
  return Value{Json(sign + whole + fraction), sign + grouped + fraction, true, Kind::Amount};
}

Value shown(Value v, std::string text) {
  v.text = std::move(text);
  return v;
}

Value subtotalOf(Value v, int function) {
  v.subtotal = function;
  return v;
}

// The builders return the result so calls can be chained.
Result &Result::line(std::string text) {
  blocks.emplace_back(Line{std::move(text)});
  return *this;
}

Result &Result::field(std::string key, std::string label, Value v, std::string group) {
  blocks.emplace_back(Field{std::move(key), std::move(label), std::move(v), std::move(group)});
  return *this;
}

Result &Result::lineLater(std::function<std::string()> text) {
  blocks.emplace_back(Line{{}, std::move(text)});
  return *this;
}

Result &Result::fieldLater(std::string key, std::string label, std::function<Value()> v) {
  // The placeholder Value is replaced at print time by later.
  blocks.emplace_back(Field{std::move(key), std::move(label), Value{}, {}, std::move(v)});
  return *this;
}

Result &Result::table(Table t) {
  blocks.emplace_back(std::move(t));
  return *this;
}

// Blocks already added are kept and still printed.
Result &Result::fail(int exitCode, std::string message) {
  exit = exitCode;
  error = std::move(message);
  return *this;
}

Json withStrings(const Json &j, std::string (*convert)(std::string_view)) {
  // Strings are converted, other scalars returned as they are.
  if (j.is_string())
    return convert(j.get_ref<const std::string &>());
  if (!j.is_structured())
    return j;
  Json out = j;
  // Object keys are kept; only member values and array elements are converted.
  for (auto &[key, member] : out.items())
    member = withStrings(member, convert);
  return out;
}

// A streamed table is read whole into memory here. A source failure is not caught, and failLater
// is not asked.
Json toJson(const Result &r) {
  Json out = Json::object();
  if (!r.command.empty())
    out["command"] = r.command;
  for (const auto &block : r.blocks) {
    if (const auto *f = std::get_if<Field>(&block)) {
      Json &target = f->group.empty() ? out : out[f->group];
      target[f->key] = displayed(valueOf(*f).json);
    } else if (const auto *t = std::get_if<Table>(&block)) {
      Json rows = Json::array();
      forEachRow(*t, [&](const TableRow &row) {
        Json item = Json::object();
        for (std::size_t c = 0; c < row.size() && c < t->columns.size(); ++c)
          item[t->columns[c].key] = displayed(row[c].json);
        rows.push_back(std::move(item));
        return true;
      });
      out[t->key] = std::move(rows);
    }
  }
  out["exit"] = r.exit;
  if (r.exit != 0)
    out["error"] = codepage::toUtf8(r.error);
  if (!r.sqlState.empty())
    out["sqlState"] = r.sqlState;
  if (!r.driverMessage.empty())
    out["driverMessage"] = codepage::toUtf8(r.driverMessage);
  return out;
}

std::string escapedControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x80 and above pass through, as they are stored code page characters: ESC becomes
    // "\x1b" and DEL becomes "\x7f".
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string csvCell(const std::string &s, char separator, bool isText) {
  // Only stored text is neutralised, so a negative amount starting with '-' stays a number.
  const bool formula = isText && !s.empty() && std::string_view("=+-@\t\r").find(s.front()) != std::string_view::npos;
  const std::string special = std::string(1, separator) + "\"\r\n";
  if (!formula && s.find_first_of(special) == std::string::npos)
    return s;
  // With ';', the text "=A1" becomes "'=A1" in quotes, "a;b" is quoted, and an inner quote is
  // doubled.
  std::string out = formula ? "\"'" : "\"";
  for (char c : s)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

int render(const Result &r, const Output &o) {
  Stopped stopped;
  Sink out(stdout);
  try {
    // A result that already failed has its error said first, before any report.
    if (!r.error.empty())
      printError(r.error, r.driverMessage);
    const Table *table = nullptr;
    std::size_t written = 0;
    // The workbook goes first, since the report's line about it needs the number of rows written.
    const Result report = r.workbook.empty() ? Result{} : withoutFirstTable(r, table, written);
    if (table != nullptr)
      reading(stopped, [&] { written = writeWorkbook(r.workbook, *table, r); });
    const Result &shown = table != nullptr ? report : r;
    switch (o.format) {
    case Format::Json:
      printJson(out, shown, stopped);
      break;
    case Format::Csv:
      // A failed result with no blocks prints no CSV header.
      if (shown.exit == 0 || !shown.blocks.empty())
        printCsv(out, shown, o, stopped);
      break;
    case Format::Text:
      if (!o.quiet)
        printText(out, shown, stopped);
      else // nothing is shown, but what the rows hold still decides the outcome
        for (const auto &block : shown.blocks)
          if (const auto *t = std::get_if<Table>(&block); t != nullptr && stopped.exit == 0)
            reading(stopped, [&] { forEachRow(*t, [](const TableRow &) { return true; }); });
      break;
    }
    // In quiet text form this is the only place the deferred failure is checked.
    settle(shown, stopped);
    // Flushed inside the try, so a write failure found only at flush time still becomes an error
    // and an exit code.
    out.flush();
  } catch (const OutputFailed &e) {
    std::fprintf(stderr, "ledger: %s\n", e.what());
    // A report or workbook that could not be written outranks any other outcome.
    return kExitDatabase;
  }
  if (stopped.exit != 0) {
    printError(stopped.error, stopped.driverMessage);
    // A failure found while printing replaces the result's own exit code.
    return stopped.exit;
  }
  return r.exit;
}

} // namespace ledger
