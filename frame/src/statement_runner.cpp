/*
 * Builds statement text and runs the modules' ODBC calls. Text goes byte by byte into the module's
 * buffer under an all-or-nothing rule: once a byte does not fit, the statement is emptied and
 * every later piece is ignored. Each ODBC call passes through check, which stores the result,
 * remembers the first failure for result(), and hands any unaccepted result to SQLERRDL.
 */
#include "frame/statement.hpp"

#include "frame/odbc_result.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

namespace frame {

// Matching is on lowercased substrings, so "PostgreSQL" gives EscapeString, "MySQL" or "MariaDB"
// gives HexString, and any other name gives Plain.
BackslashForm backslashFormFor(std::string_view dbmsName) {
  std::string name(dbmsName);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (name.find("postgres") != std::string::npos)
    return BackslashForm::EscapeString;
  if (name.find("mysql") != std::string::npos || name.find("mariadb") != std::string::npos)
    return BackslashForm::HexString;
  return BackslashForm::Plain;
}

StatementText::StatementText(char *buffer, std::size_t capacity, std::function<BackslashForm()> formForBackslash)
    : buffer_(buffer), capacity_(capacity), formForBackslash_(std::move(formForBackslash)) {
  if (capacity_ > 0)
    buffer_[0] = '\0';
}

void StatementText::drop() {
  overflowed_ = true;
  length_ = 0;
  if (capacity_ > 0)
    buffer_[0] = '\0';
}

void StatementText::put(char c) {
  if (overflowed_)
    return;
  // One byte always stays free for the NUL.
  if (length_ + 1 >= capacity_) {
    // With capacity 4 at most three bytes fit: the fourth put sees 3 + 1 >= 4 and empties the
    // statement.
    drop();
    return;
  }
  buffer_[length_++] = c;
  buffer_[length_] = '\0';
}

StatementText &StatementText::literalPiece(std::string_view piece) {
  for (char c : piece)
    put(c);
  return *this;
}

StatementText &StatementText::quotedValue(std::string_view value) {
  // The callback is asked only for a value that holds a backslash; without a callback, such a
  // value is written Plain.
  const BackslashForm form =
      value.find('\\') != std::string_view::npos && formForBackslash_ ? formForBackslash_() : BackslashForm::Plain;
  if (form == BackslashForm::Unknown) {
    drop();
    return *this;
  }
  if (form == BackslashForm::HexString) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    literalPiece("_latin1 X'");
    for (unsigned char c : value) {
      put(kHex[c >> 4]);
      put(kHex[c & 0x0F]);
    }
    put('\'');
    return *this;
  }
  if (form == BackslashForm::EscapeString)
    put('E');
  put('\'');
  for (char c : value) {
    put(c);
    // For example, O'B becomes 'O''B', and under EscapeString A\B becomes E'A\\B'.
    if (c == '\'' || (c == '\\' && form == BackslashForm::EscapeString))
      put(c);
  }
  put('\'');
  return *this;
}

bool wantsStaticCursor(const Text<15> &dbmsName) { return dbmsName == std::string_view("SQLSERVER      "); }

// reportFailure overwrites callStatus_ with SQLERRDL's answer, so firstFailure_ keeps the failure
// itself: an execute failing with -1 followed by a successful close still yields a result() of -1.
void StatementRunner::check(SQLRETURN result, SQLRETURN alsoAccepted) {
  callStatus_ = static_cast<CallStatus>(result);
  lastCallAccepted_ = accepted(result, alsoAccepted);
  if (lastCallAccepted_)
    return;
  if (!failed_) {
    failed_ = true;
    firstFailure_ = static_cast<CallStatus>(result);
  }
  reportFailure();
}

BackslashForm StatementRunner::backslashForm() {
  if (backslashFormKnown_)
    return backslashForm_;
  SQLCHAR name[128] = {};
  SQLSMALLINT length = 0;
  // A failed question leaves the form unlearned, so the next value with a backslash asks again,
  // and that failure is reported again.
  check(SQLGetInfo(session_.connection->get(), SQL_DBMS_NAME, name, sizeof name, &length), SQL_SUCCESS_WITH_INFO);
  if (!lastCallAccepted_)
    return BackslashForm::Unknown;
  backslashFormKnown_ = true;
  backslashForm_ = backslashFormFor(reinterpret_cast<const char *>(name));
  return backslashForm_;
}

void StatementRunner::reportFailure() {
  callStatus_ = ModuleLoader::call(kDiagnosticsModule, &statement_, session_.environment, session_.connection);
}

void StatementRunner::openStatement() {
  boundCount_ = 0;
  statement_.setZero();
  SQLHSTMT allocated = SQL_NULL_HSTMT;
  const SQLRETURN result = SQLAllocStmt(session_.connection->get(), &allocated);
  // The field takes the new handle before check, so SQLERRDL, which reads this field, sees the
  // statement just allocated.
  statement_.set(allocated);
  check(result, SQL_SUCCESS);
  if (wantsStaticCursor(*session_.dbmsName))
    check(SQLSetStmtOption(statement_.get(), SQL_CURSOR_TYPE, SQL_CURSOR_STATIC), SQL_SUCCESS);
}

void StatementRunner::executeStatement() {
  check(SQLExecDirect(statement_.get(), reinterpret_cast<SQLCHAR *>(text_), SQL_NTS), SQL_SUCCESS_WITH_INFO);
}

void StatementRunner::bindColumn(SQLUSMALLINT column, char *field, std::size_t width) {
  SQLLEN *indicator = nullptr;
  // A column outside 1 to 40 is still bound, but without an indicator and untracked, so fetchRow
  // neither pads nor restores it.
  if (column >= 1 && column <= kMaxColumns) {
    bound_[column - 1] = BoundColumn{field, width};
    indicator = &indicators_[column - 1];
    if (column > boundCount_)
      boundCount_ = column;
  }
  check(SQLBindCol(statement_.get(), column, SQL_C_CHAR, field, static_cast<SQLLEN>(width + 1), indicator),
        SQL_SUCCESS);
}

void StatementRunner::fetchRow() {
  // What each bound field held before the fetch: a NULL column keeps it, and
  // a failed fetch leaves every field as it was.
  std::array<std::array<char, kMaxFieldWidth>, kMaxColumns> before;
  for (std::size_t i = 0; i < boundCount_; ++i)
    if (bound_[i].field != nullptr)
      std::memcpy(before[i].data(), bound_[i].field, std::min(bound_[i].width, before[i].size()));

  const SQLRETURN result = SQLFetch(statement_.get());
  // SQL_NO_DATA counts as no row, so every field gets its old bytes back, even though check later
  // accepts the result.
  const bool rowArrived = result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO;
  for (std::size_t i = 0; i < boundCount_; ++i) {
    const BoundColumn &column = bound_[i];
    if (column.field == nullptr)
      continue;
    const std::size_t kept = std::min(column.width, before[i].size());
    const SQLLEN length = indicators_[i];
    // With a field of width 10 and a 3-byte value, bytes 3 to 9 become spaces, covering the
    // driver's terminator at byte 3; a value of 10 bytes or more is left as the driver wrote it.
    if (!rowArrived || length == SQL_NULL_DATA) {
      std::memcpy(column.field, before[i].data(), kept);
    } else if (length >= 0 && static_cast<std::size_t>(length) < column.width) {
      // The driver's terminator (and whatever it wrote after it) never stays
      // inside a field: a short value is padded with spaces.
      std::memset(column.field + length, ' ', column.width - static_cast<std::size_t>(length));
    }
  }
  check(result, SQL_NO_DATA);
}

void StatementRunner::closeStatement() {
  const SQLRETURN result = SQLFreeStmt(statement_.get(), SQL_DROP);
  statement_.setZero();
  boundCount_ = 0;
  // With the count at zero, a fetch before the next openStatement touches no field.
  bound_.fill(BoundColumn{});
  check(result, SQL_SUCCESS);
}

void StatementRunner::runStatement() {
  // Each step runs even when the one before it failed, since check never stops the sequence.
  openStatement();
  executeStatement();
  closeStatement();
}

void StatementRunner::setAutocommit(bool on) {
  check(SQLSetConnectOption(session_.connection->get(), SQL_AUTOCOMMIT, on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
        SQL_SUCCESS);
}

void StatementRunner::endTransaction(SQLUSMALLINT completion) {
  check(SQLTransact(session_.environment->get(), session_.connection->get(), completion), SQL_SUCCESS);
}

} // namespace frame
