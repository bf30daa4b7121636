// A table as an Excel workbook (--xlsx FILE): the table on its first sheet,
// written row by row in constant memory, and what was asked on a second.
#pragma once

#include "output/result.hpp"

#include <string>
#include <utility>
#include <vector>

namespace ledger {

// Writes the workbook and answers the number of rows of the table. Amounts
// are numbers shown with two decimals and thousands separators, dates are
// dates, and every other text is a text cell, never a formula. Above the
// table, the report's title block (`about.title` and `about.heading`, and when
// and by whom it was issued); the header row is bold and frozen, with an
// autofilter over the rows; the table's totals rows follow the rows in bold,
// a total marked so (subtotalOf) as the SUBTOTAL formula of its column with
// its value. The sheet prints landscape, one page wide, the header on every
// page and the page numbers in the footer. `about.asked` (label and value,
// stored text) fills the second sheet, with when and by whom the workbook was
// made. Throws OutputFailed when the file cannot be written, and passes on a
// failure to read the rows; either way no file is left behind.
std::size_t writeWorkbook(const std::string &file, const Table &table, const Result &about);

} // namespace ledger
