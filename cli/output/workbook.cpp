#include "output/workbook.hpp"

#include "codepage.hpp"
#include "output/output.hpp"
#include "values.hpp"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ledger {

namespace {

// Excel's last row (a sheet holds 1,048,576 rows, the header among them).
constexpr std::size_t kMaxRows = 1048576;

struct Formats {
  lxw_format *bold, *title, *amount, *date, *boldAmount, *text;
};

// Takes away what a failed run left, when it is a file (never a device such
// as /dev/full).
void removeFile(const std::string &file) {
  struct stat status {};
  if (lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode))
    std::remove(file.c_str());
}

// Closes the workbook, which writes the file: the library's error and the
// system's reason. The library's own messages on stderr are held back: the
// program says what failed in one line.
std::pair<lxw_error, int> close(lxw_workbook *book) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved >= 0 && null >= 0)
    dup2(null, STDERR_FILENO);
  errno = 0;
  const lxw_error error = workbook_close(book);
  const int why = errno;
  std::fflush(stderr);
  if (saved >= 0 && null >= 0)
    dup2(saved, STDERR_FILENO);
  if (saved >= 0)
    ::close(saved);
  if (null >= 0)
    ::close(null);
  return {error, error != LXW_NO_ERROR ? why : 0};
}

class Sheet {
public:
  Sheet(const std::string &file, lxw_workbook *book, lxw_worksheet *sheet, const Formats &formats)
      : file_(file), book_(book), sheet_(sheet), formats_(formats) {}

  // One cell by the kind of its value.
  void cell(std::size_t row, std::size_t column, const Value &v, bool bold = false) {
    const auto r = static_cast<lxw_row_t>(row);
    const auto c = static_cast<lxw_col_t>(column);
    lxw_error error = LXW_NO_ERROR;
    if (v.json.is_null()) {
      return;
    } else if (v.kind == Kind::Amount && v.json.is_string()) {
      error = worksheet_write_number(sheet_, r, c, std::strtod(v.json.get_ref<const std::string &>().c_str(), nullptr),
                                     bold ? formats_.boldAmount : formats_.amount);
    } else if (v.kind == Kind::Number && v.json.is_number()) {
      error = worksheet_write_number(sheet_, r, c, v.json.get<double>(), bold ? formats_.bold : nullptr);
    } else if (v.kind == Kind::Date && v.json.is_string()) {
      const std::string &iso = v.json.get_ref<const std::string &>();
      lxw_datetime day{std::atoi(iso.substr(0, 4).c_str()),
                       std::atoi(iso.substr(5, 2).c_str()),
                       std::atoi(iso.substr(8, 2).c_str()),
                       0,
                       0,
                       0.0};
      error = worksheet_write_datetime(sheet_, r, c, &day, formats_.date);
    } else {
      // A text cell, whatever it begins with: written as a string, never
      // taken for a formula.
      const std::string text =
          v.json.is_string() ? codepage::toUtf8(v.json.get_ref<const std::string &>()) : codepage::toUtf8(v.text);
      error = worksheet_write_string(sheet_, r, c, text.c_str(), bold ? formats_.bold : formats_.text);
    }
    check(error);
  }

  void text(std::size_t row, std::size_t column, const std::string &utf8, lxw_format *format = nullptr) {
    check(worksheet_write_string(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column), utf8.c_str(),
                                 format != nullptr ? format : formats_.text));
  }

  // A total: the SUBTOTAL of the column's rows from `from` to `to` (Excel's
  // own, so it follows the autofilter), with its value for a reader that
  // does not calculate; the value alone when there are no such rows.
  void total(std::size_t row, std::size_t column, const Value &v, std::size_t from, std::size_t to) {
    if (to < from || v.json.is_null()) {
      cell(row, column, v, true);
      return;
    }
    char range[64];
    lxw_rowcol_to_range(range, static_cast<lxw_row_t>(from), static_cast<lxw_col_t>(column), static_cast<lxw_row_t>(to),
                        static_cast<lxw_col_t>(column));
    const std::string formula = "=SUBTOTAL(" + std::to_string(v.subtotal) + "," + range + ")";
    const double result =
        v.json.is_string() ? std::strtod(v.json.get_ref<const std::string &>().c_str(), nullptr) : v.json.get<double>();
    check(worksheet_write_formula_num(sheet_, static_cast<lxw_row_t>(row), static_cast<lxw_col_t>(column),
                                      formula.c_str(), v.kind == Kind::Amount ? formats_.boldAmount : formats_.bold,
                                      result));
  }

  void check(lxw_error error) {
    if (error != LXW_NO_ERROR)
      throw OutputFailed("cannot write the workbook " + file_ + ": " + lxw_strerror(error));
  }

  lxw_worksheet *get() { return sheet_; }

private:
  const std::string &file_;
  lxw_workbook *book_;
  lxw_worksheet *sheet_;
  const Formats &formats_;
};

} // namespace

std::size_t writeWorkbook(const std::string &file, const Table &table, const Result &about) {
  // The file is created now, so a directory that does not exist or cannot be
  // written is said before any row is read.
  if (std::FILE *probe = std::fopen(file.c_str(), "wb"); probe != nullptr) {
    std::fclose(probe);
  } else {
    throw OutputFailed("cannot write the workbook " + file + ": " + std::strerror(errno));
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  lxw_workbook *book = workbook_new_opt(file.c_str(), &options);
  if (book == nullptr) {
    removeFile(file);
    throw OutputFailed("cannot write the workbook " + file + ": the spreadsheet library could not start it");
  }
  // Closing the workbook writes the file; a failure before that leaves none.
  bool closed = false;
  auto abandon = [&] {
    if (!closed)
      close(book);
    removeFile(file);
  };
  std::size_t rows = 0;
  try {
    Formats formats{};
    formats.bold = workbook_add_format(book);
    format_set_bold(formats.bold);
    formats.title = workbook_add_format(book);
    format_set_bold(formats.title);
    format_set_font_size(formats.title, 14);
    formats.amount = workbook_add_format(book);
    format_set_num_format(formats.amount, "#,##0.00");
    formats.boldAmount = workbook_add_format(book);
    format_set_num_format(formats.boldAmount, "#,##0.00");
    format_set_bold(formats.boldAmount);
    formats.date = workbook_add_format(book);
    format_set_num_format(formats.date, "dd/mm/yyyy");
    formats.text = workbook_add_format(book);
    format_set_num_format(formats.text, "@");

    Sheet sheet(file, book, workbook_add_worksheet(book, capitalised(table.key).c_str()), formats);
    Sheet query(file, book, workbook_add_worksheet(book, "Query"), formats);
    const std::string now = localNow("%Y-%m-%d %H:%M:%S");
    const std::string user = osUser();

    // Widths: the columns' declared widths, or measured from the rows of a
    // table held whole; amounts get room for their separators.
    std::vector<Table::Column> columns = table.columns;
    columns.insert(columns.end(), table.workbookColumns.begin(), table.workbookColumns.end());
    const std::size_t count = columns.size();
    std::vector<double> widths(count, 0);
    for (std::size_t c = 0; c < count; ++c)
      widths[c] = static_cast<double>(std::max(columns[c].width, codepage::width(columns[c].heading)));
    for (const auto &row : table.rows)
      for (std::size_t c = 0; c < row.size() && c < count; ++c)
        widths[c] = std::max(widths[c], static_cast<double>(codepage::width(codepage::toUtf8(row[c].text))));
    for (std::size_t c = 0; c < count; ++c)
      sheet.check(worksheet_set_column(sheet.get(), static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                       std::max(widths[c] + 2, 10.0), nullptr));

    // The title block: what the report is, of what, and when and by whom it
    // was issued; a blank row sets it apart from the header.
    std::size_t header = 0;
    if (!about.title.empty()) {
      sheet.text(header++, 0, codepage::toUtf8(about.title), formats.title);
      for (const auto &line : about.heading)
        sheet.text(header++, 0, codepage::toUtf8(line));
      sheet.text(header++, 0,
                 "Issued on " + now.substr(8, 2) + "/" + now.substr(5, 2) + "/" + now.substr(0, 4) + " at " +
                     now.substr(11, 5) + " by " + user);
      ++header;
    }
    // A column that the text table leaves without a heading is named by its
    // key, which a filter shows.
    for (std::size_t c = 0; c < count; ++c)
      sheet.text(header, c, codepage::toUtf8(columns[c].heading.empty() ? columns[c].key : columns[c].heading),
                 formats.bold);
    const std::size_t first = header + 1; // the first row of the table
    worksheet_freeze_panes(sheet.get(), static_cast<lxw_row_t>(first), 0);

    // Printed across, one page wide, as many pages tall as the rows take,
    // the header on every page and the page's number at its foot.
    worksheet_set_landscape(sheet.get());
    worksheet_set_paper(sheet.get(), 9); // A4
    worksheet_fit_to_pages(sheet.get(), 1, 0);
    sheet.check(worksheet_repeat_rows(sheet.get(), static_cast<lxw_row_t>(header), static_cast<lxw_row_t>(header)));
    sheet.check(worksheet_set_footer(sheet.get(), "&CPage &P of &N"));

    // Where each column's running total starts: a total within the rows
    // covers those since the one before it in its column.
    std::vector<std::size_t> since(count, first);
    auto write = [&](const TableRow &row) {
      if (first + rows + 1 >= kMaxRows)
        throw OutputFailed("cannot write the workbook " + file + ": more rows than a sheet holds (" +
                           std::to_string(kMaxRows - first - 1) + "); narrow the listing");
      const std::size_t at = first + rows++;
      for (std::size_t c = 0; c < row.size() && c < count; ++c) {
        if (row[c].subtotal != 0) {
          sheet.total(at, c, row[c], since[c], at - 1);
          since[c] = at + 1;
        } else {
          sheet.cell(at, c, row[c]);
        }
      }
    };
    for (const auto &row : table.rows)
      write(row);
    if (table.source)
      for (TableRow row; table.source(row);)
        write(row);
    const std::size_t last = first + rows - 1; // the header's row when there are none
    if (count > 0)
      sheet.check(worksheet_autofilter(sheet.get(), static_cast<lxw_row_t>(header), 0, static_cast<lxw_row_t>(last),
                                       static_cast<lxw_col_t>(count - 1)));
    if (table.totals) {
      std::size_t at = first + rows;
      for (const auto &row : table.totals()) {
        for (std::size_t c = 0; c < row.size() && c < count; ++c)
          if (row[c].subtotal != 0)
            sheet.total(at, c, row[c], first, last);
          else
            sheet.cell(at, c, row[c], true);
        ++at;
      }
    }

    sheet.check(worksheet_set_column(query.get(), 0, 0, 18, nullptr));
    sheet.check(worksheet_set_column(query.get(), 1, 1, 40, nullptr));
    std::size_t line = 0;
    for (const auto &[label, value] : about.asked) {
      query.text(line, 0, codepage::toUtf8(label), formats.bold);
      query.text(line++, 1, codepage::toUtf8(value));
    }
    query.text(line, 0, "when", formats.bold);
    query.text(line++, 1, now);
    query.text(line, 0, "by whom", formats.bold);
    query.text(line++, 1, user);

    closed = true;
    if (const auto [error, why] = close(book); error != LXW_NO_ERROR) {
      removeFile(file);
      throw OutputFailed("cannot write the workbook " + file + ": " + lxw_strerror(error) +
                         (why != 0 ? std::string(" (") + std::strerror(why) + ")" : std::string()));
    }
  } catch (...) {
    abandon();
    throw;
  }
  return rows;
}

} // namespace ledger
