/*
 * Builds command results and prints them. A command chains Line, Field and Table blocks onto a
 * Result, with Values that carry both a JSON form and a display text, made by value, date and
 * amount. Before any output, displayed converts every stored-code-page string to UTF-8. render
 * then writes an error to stderr and the result to stdout as text, CSV or JSON. toJson takes the
 * stored result and converts it itself, so it can also be called on its own.
 */
#include "result.hpp"

#include "codepage.hpp"

#include <algorithm>

namespace ledger {

namespace {

std::string twoDigits(long long n) {
  // Expects 0 to 99, as a cents remainder is: 7 gives "07".
  return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// Width on a terminal: characters, not bytes.
using codepage::width;

// Every string of a JSON value, converted from the stored code page.
Json displayed(const Json &j) { return withStrings(j, codepage::toUtf8); }

Value displayed(const Value &v) { return Value{displayed(v.json), codepage::toUtf8(v.text), v.numeric}; }

// The result as it is printed: a command builds it from stored text and the
// user's input, both in the stored code page (Windows-1252); what the
// terminal, a JSON reader or a spreadsheet gets is UTF-8.
Result displayed(const Result &r) {
  // A copy, so the caller's result stays in the stored code page; render and toJson each convert
  // their own copy.
  Result out = r;
  for (auto &block : out.blocks) {
    if (auto *l = std::get_if<Line>(&block)) {
      l->text = codepage::toUtf8(l->text);
    } else if (auto *f = std::get_if<Field>(&block)) {
      f->label = codepage::toUtf8(f->label);
      f->value = displayed(f->value);
    } else if (auto *t = std::get_if<Table>(&block)) {
      t->title = codepage::toUtf8(t->title);
      for (auto &c : t->columns)
        c.heading = codepage::toUtf8(c.heading);
      for (auto &row : t->rows)
        for (auto &cell : row)
          cell = displayed(cell);
    }
  }
  out.error = codepage::toUtf8(r.error);
  out.driverMessage = codepage::toUtf8(r.driverMessage);
  return out;
}

// Pads by display width, not bytes, and never cuts: "Total:" padded to 10 gets 4 spaces.
std::string padded(const std::string &s, std::size_t to, bool right = false) {
  const std::size_t w = width(s);
  if (w >= to)
    return s;
  return right ? std::string(to - w, ' ') + s : s + std::string(to - w, ' ');
}

// One CSV cell: quoted when it holds a separator, a quote or a line break.
std::string csvCell(const std::string &s) {
  // A quote inside is doubled, so a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos)
    return s;
  std::string out = "\"";
  for (char c : s)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A scalar as a CSV cell: strings without quotes, null empty.
std::string csvValue(const Json &j) {
  if (j.is_string())
    return j.get<std::string>();
  if (j.is_null())
    return "";
  // Numbers, booleans and structured values appear as their JSON text, for example 12.5 or true.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void printText(const Result &r) {
  std::size_t i = 0;
  while (i < r.blocks.size()) {
    const auto &block = r.blocks[i];
    if (const auto *l = std::get_if<Line>(&block)) {
      std::printf("%s\n", l->text.c_str());
      ++i;
    } else if (std::holds_alternative<Field>(block)) {
      // A run of fields: labels aligned.
      std::size_t end = i, labelWidth = 0;
      // The width is the longest label in the run: labels "Date" and "Amount" give 6, so each
      // label plus its colon is padded to 7.
      for (; end < r.blocks.size() && std::holds_alternative<Field>(r.blocks[end]); ++end)
        labelWidth = std::max(labelWidth, width(std::get<Field>(r.blocks[end]).label));
      for (; i < end; ++i) {
        const auto &f = std::get<Field>(r.blocks[i]);
        // A field with an empty label appears only in JSON and CSV.
        if (!f.label.empty())
          std::printf("  %s %s\n", padded(f.label + ":", labelWidth + 1).c_str(), f.value.text.c_str());
      }
    } else {
      const auto &t = std::get<Table>(block);
      ++i;
      // An empty table prints nothing, not even its title or headings.
      if (t.rows.empty())
        continue;
      if (!t.title.empty())
        std::printf("%s\n", t.title.c_str());
      // Columns of numbers and amounts are aligned on the right, so that
      // their digits line up.
      std::vector<std::size_t> widths;
      // A column aligns right only when every row's cell in it is numeric; the headings do not
      // count.
      std::vector<char> right(t.columns.size(), 1);
      for (const auto &c : t.columns)
        widths.push_back(width(c.heading));
      for (const auto &row : t.rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
          widths[c] = std::max(widths[c], width(row[c].text));
          right[c] = right[c] && row[c].numeric;
        }
      auto print = [&](auto cellText, std::size_t count) {
        std::string out = "  ";
        for (std::size_t c = 0; c < count; ++c) {
          const bool last = c + 1 == count;
          // A left-aligned last column is not padded, so lines get no trailing spaces.
          out += (c == 0 ? "" : "  ") + (last && !right[c] ? cellText(c) : padded(cellText(c), widths[c], right[c]));
        }
        std::printf("%s\n", out.c_str());
      };
      print([&](std::size_t c) { return t.columns[c].heading; }, t.columns.size());
      for (const auto &row : t.rows)
        print([&](std::size_t c) { return row[c].text; }, std::min(row.size(), t.columns.size()));
    }
  }
}

void printCsv(const Result &r) {
  for (const auto &block : r.blocks)
    if (const auto *t = std::get_if<Table>(&block)) {
      std::string header;
      for (const auto &c : t->columns)
        header += (header.empty() ? "" : ",") + csvCell(c.key);
      std::printf("%s\r\n", header.c_str());
      for (const auto &row : t->rows) {
        std::string out;
        for (std::size_t c = 0; c < row.size(); ++c)
          out += (c == 0 ? "" : ",") + csvCell(csvValue(row[c].json));
        std::printf("%s\r\n", out.c_str());
      }
      // Only the first table of a result is written.
      return;
    }
  // A result without a table: its fields as name and value.
  std::printf("field,value\r\n");
  for (const auto &block : r.blocks)
    if (const auto *f = std::get_if<Field>(&block))
      std::printf("%s,%s\r\n", csvCell(f->group.empty() ? f->key : f->group + "." + f->key).c_str(),
                  csvCell(csvValue(f->value.json)).c_str());
}

} // namespace

Value value(std::string s) {
  // A string value is not numeric, so its table column aligns left.
  Value v{Json(s), s};
  return v;
}
Value value(const char *s) { return value(std::string(s)); }
Value value(long long n) { return Value{Json(n), std::to_string(n), true}; }
Value value(int n) { return value(static_cast<long long>(n)); }
Value value(bool b) { return Value{Json(b), b ? "yes" : "no"}; }

Value date(std::string_view d) {
  // Only eight characters with no blank count as a date: YYYYMMDD becomes YYYY-MM-DD in JSON and
  // DD/MM/YYYY as text. Anything else is null in JSON and "(none)" as text.
  if (d.size() != 8 || d.find(' ') != std::string_view::npos)
    return Value{Json(nullptr), "(none)"};
  const std::string y(d.substr(0, 4)), m(d.substr(4, 2)), day(d.substr(6, 2));
  return Value{Json(y + "-" + m + "-" + day), day + "/" + m + "/" + y};
}

Value amount(long long cents) {
  const bool negative = cents < 0;
  // Negated in unsigned arithmetic, so the most negative value still gets its magnitude without
  // overflow.
  const unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(cents) : static_cast<unsigned long long>(cents);
  const std::string whole = std::to_string(magnitude / 100);
  std::string grouped = whole;
  // Inserts commas every three digits from the right: 1234567 cents gives whole "12345", a comma
  // at 2, so the text is "12,345.67" and the JSON "12345.67". Minus 5 cents gives "-0.05".
  for (int at = static_cast<int>(grouped.size()) - 3; at > 0; at -= 3)
    grouped.insert(static_cast<std::size_t>(at), ",");
  const std::string sign = negative ? "-" : "", fraction = "." + twoDigits(static_cast<long long>(magnitude % 100));
  return Value{Json(sign + whole + fraction), sign + grouped + fraction, true};
}

// Keeps the JSON form and numeric flag, and replaces only the display text.
Value shown(Value v, std::string text) {
  v.text = std::move(text);
  return v;
}

Result &Result::line(std::string text) {
  blocks.emplace_back(Line{std::move(text)});
  return *this;
}

Result &Result::field(std::string key, std::string label, Value v, std::string group) {
  blocks.emplace_back(Field{std::move(key), std::move(label), std::move(v), std::move(group)});
  return *this;
}

Result &Result::table(Table t) {
  blocks.emplace_back(std::move(t));
  return *this;
}

Result &Result::fail(int exitCode, std::string message) {
  exit = exitCode;
  error = std::move(message);
  return *this;
}

// Converts every string value at any depth; object keys, numbers, booleans and null stay as they
// are.
Json withStrings(const Json &j, std::string (*convert)(std::string_view)) {
  if (j.is_string())
    return convert(j.get_ref<const std::string &>());
  if (!j.is_structured())
    return j;
  Json out = j;
  for (auto &[key, member] : out.items())
    member = withStrings(member, convert);
  return out;
}

Json toJson(const Result &stored) {
  const Result r = displayed(stored);
  Json out = Json::object();
  if (!r.command.empty())
    out["command"] = r.command;
  for (const auto &block : r.blocks) {
    if (const auto *f = std::get_if<Field>(&block)) {
      // A grouped field goes into an object named after the group; a repeated key overwrites the
      // earlier value.
      Json &target = f->group.empty() ? out : out[f->group];
      target[f->key] = f->value.json;
    } else if (const auto *t = std::get_if<Table>(&block)) {
      Json rows = Json::array();
      for (const auto &row : t->rows) {
        Json item = Json::object();
        // Each row becomes an object keyed by column key; cells beyond the columns are dropped.
        for (std::size_t c = 0; c < row.size() && c < t->columns.size(); ++c)
          item[t->columns[c].key] = row[c].json;
        rows.push_back(std::move(item));
      }
      out[t->key] = std::move(rows);
    }
  }
  // exit is always present; error appears only on a nonzero exit, and sqlState and driverMessage
  // only when non-empty.
  out["exit"] = r.exit;
  if (r.exit != 0)
    out["error"] = r.error;
  if (!r.sqlState.empty())
    out["sqlState"] = r.sqlState;
  if (!r.driverMessage.empty())
    out["driverMessage"] = r.driverMessage;
  return out;
}

void render(const Result &stored, Format format, bool quiet) {
  const Result r = displayed(stored);
  // The error goes to stderr in every format and even when quiet, so stdout holds only the result.
  if (!r.error.empty()) {
    std::fprintf(stderr, "ledger: %s\n", r.error.c_str());
    if (!r.driverMessage.empty())
      std::fprintf(stderr, "  %s\n", r.driverMessage.c_str());
  }
  switch (format) {
  case Format::Json:
    // Every string is UTF-8 by now; should anything else slip through, it is
    // replaced, never passed on: the output is always valid JSON.
    std::printf("%s\n", toJson(stored).dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    break;
  case Format::Csv:
    // A failure with no blocks writes nothing to stdout in CSV; quiet affects only the text form.
    if (r.exit == 0 || !r.blocks.empty())
      printCsv(r);
    break;
  case Format::Text:
    if (!quiet)
      printText(r);
    break;
  }
  std::fflush(stdout);
}

} // namespace ledger
