// The fixed sequence by which every module runs a statement on the caller's
// ODBC connection, the rule by which values enter statement text, and the
// report of every failed ODBC call through the host's diagnostics module.
#pragma once

#include "frame/fields.hpp"
#include "frame/module.hpp"

#include <sql.h>
#include <sqlext.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace frame {

inline constexpr std::string_view kDiagnosticsModule = "PGMS\\SQLERRDL.DLL";

// The runner's fields inside a module's record: the one statement handle, the
// result of the most recent external call, and the NUL-terminated statement
// text of the module's capacity.
template <std::size_t Capacity> struct StatementArea {
  Handle statement;
  CallStatus callStatus;
  char text[Capacity];
};

// How a value that holds a backslash is written on the connection's engine.
// Some engines read a backslash inside an ordinary string literal as the
// start of an escape, depending on a setting of the session that a module
// cannot see (PostgreSQL without standard_conforming_strings; MySQL and
// MariaDB unless NO_BACKSLASH_ESCAPES): there `X\' OR 1=1 --` would end the
// literal early. Such a value is written in a form that every setting reads
// the same way.
enum class BackslashForm {
  Plain,        // the backslash is an ordinary character: 'value'
  EscapeString, // PostgreSQL: E'value', quotes and backslashes doubled
  HexString,    // MySQL, MariaDB: _latin1 X'...', the value's bytes in hex
  Unknown,      // the engine could not be learned: the statement is dropped
};

// The form for an engine by the name it gives as SQL_DBMS_NAME.
BackslashForm backslashFormFor(std::string_view dbmsName);

// Writes a statement into the text buffer from its first byte: literal pieces
// as they stand, values as quoted string literals at their full width with
// every single quote doubled. A value that holds a backslash is written in the
// form the engine needs (BackslashForm), asked of `formForBackslash` the first
// time one comes; every other value, and every value where no form is given,
// is written as above. A NUL always follows the last byte written. A
// statement that would not fit, or whose value cannot be written safely, is
// dropped whole (the buffer becomes empty, so its execution fails and is
// reported), never cut into a shorter statement.
class StatementText {
public:
  StatementText(char *buffer, std::size_t capacity, std::function<BackslashForm()> formForBackslash = {});

  StatementText &operator<<(const char *literal) { return literalPiece(literal); }
  StatementText &operator<<(std::string_view literal) { return literalPiece(literal); }
  template <std::size_t N, char B> StatementText &operator<<(const FixedField<N, B> &value) {
    return quotedValue(value.view());
  }

  StatementText &literalPiece(std::string_view piece);
  StatementText &quotedValue(std::string_view value);

  std::string_view view() const { return {buffer_, length_}; }

private:
  void put(char c);
  void drop();

  char *buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool overflowed_ = false;
  std::function<BackslashForm()> formForBackslash_;
};

// The statement sequence of one module call, bound to the module's statement
// area and the caller's session. Every ODBC result becomes the CallStatus;
// a result outside the accepted ones is reported through SQLERRDL right after
// the call, and the caller always goes on with its next step.
//
// A module's result: every module entry returns result(). It is 0 only when
// none of the module's own ODBC calls failed during the call; otherwise it is
// the result of the first failed ODBC call (never 0, since SQL_SUCCESS is
// always accepted), whatever SQLERRDL answered to it. Without a failure it is
// the CallStatus, as the module's procedure leaves it (the result of its last
// external call). A caller can thus rely on a non-zero result after any failed
// statement, also when the release that ended the module succeeded. Statuses
// and fields written, the statement sequence and the SQLERRDL reports do not
// depend on this rule. One runner serves one entry call, so a failure is never
// carried into the next call.
class StatementRunner {
public:
  template <std::size_t Capacity>
  StatementRunner(StatementArea<Capacity> &area, const SessionContext &session)
      : statement_(area.statement), callStatus_(area.callStatus), text_(area.text), capacity_(Capacity),
        session_(session) {}

  // Starts a new statement text at the first byte of the buffer. A value that
  // holds a backslash is written in the form of the connection's engine.
  StatementText statement() {
    return StatementText(text_, capacity_, [this] { return backslashForm(); });
  }
  // The connection's engine, from SQLGetInfo (SQL_DBMS_NAME), asked once per
  // call and only when a value holds a backslash; a failed question is
  // reported like any failed ODBC call and answers Unknown. A handle can be
  // freed and its address given to a connection to another engine, so the
  // answer is not kept beyond the call.
  BackslashForm backslashForm();
  const char *text() const { return text_; }

  // Statement handle := 0; SQLAllocStmt on the caller's connection; the static
  // cursor option when the DBMS name is "SQLSERVER" and six spaces.
  void openStatement();
  // SQLExecDirect of the statement text; SQL_SUCCESS_WITH_INFO accepted.
  void executeStatement();
  // SQLBindCol of the column as SQL_C_CHAR into the field, buffer length the
  // field's width plus one: the driver's terminator lands in the byte after
  // the field, which the module's record must own.
  template <std::size_t N, char B> void bindColumn(SQLUSMALLINT column, FixedField<N, B> &field) {
    static_assert(N <= kMaxFieldWidth, "bound fields are at most 64 bytes wide");
    bindColumn(column, field.bytes, N);
  }
  void bindColumn(SQLUSMALLINT column, char *field, std::size_t width);
  static constexpr std::size_t kMaxColumns = 40;
  static constexpr std::size_t kMaxFieldWidth = 64;
  // SQLFetch; SQL_NO_DATA accepted. After a row, each value shorter than its
  // field is filled with spaces to the field's width, and a NULL column keeps
  // the value its field held before the fetch.
  void fetchRow();
  // SQLFreeStmt with SQL_DROP; the handle is 0 before the result is looked at.
  void closeStatement();
  // openStatement, executeStatement, closeStatement: a statement without rows.
  void runStatement();
  // SQLERRDL with the statement handle field and the caller's two handles.
  void reportFailure();

  // Connection-level calls of the posting: autocommit on or off (SQL_SUCCESS
  // accepted), and the end of a transaction (SQL_SUCCESS accepted).
  void setAutocommit(bool on);
  void endTransaction(SQLUSMALLINT completion);

  // Calls another module through the loader; its result becomes the
  // CallStatus.
  template <class... Fields> CallStatus callModule(std::string_view modulePath, Fields *...args) {
    callStatus_ = ModuleLoader::call(modulePath, args...);
    return callStatus_;
  }

  CallStatus callStatus() const { return callStatus_; }
  // The module's result for this call (see the class comment).
  CallStatus result() const { return failed_ ? firstFailure_ : callStatus_; }
  // Whether the most recent ODBC call of the runner gave an accepted result.
  // After a failure the CallStatus holds the diagnostics module's answer,
  // which can look like anything; this tells a failure from a real answer.
  bool lastCallAccepted() const { return lastCallAccepted_; }
  void setCallStatus(CallStatus status) { callStatus_ = status; }
  SQLHSTMT handle() const { return statement_.get(); }
  const SessionContext &session() const { return session_; }

private:
  // Stores the result as the CallStatus; reports it unless accepted.
  void check(SQLRETURN result, SQLRETURN alsoAccepted);

  struct BoundColumn {
    char *field;
    std::size_t width;
  };

  Handle &statement_;
  CallStatus &callStatus_;
  char *text_;
  std::size_t capacity_;
  const SessionContext &session_;

  bool lastCallAccepted_ = true;
  bool failed_ = false;
  bool backslashFormKnown_ = false;
  BackslashForm backslashForm_ = BackslashForm::Unknown;
  CallStatus firstFailure_ = 0;
  std::size_t boundCount_ = 0;
  std::array<BoundColumn, kMaxColumns> bound_{};
  std::array<SQLLEN, kMaxColumns> indicators_{};
};

// Whether the DBMS name asks for the static cursor: exactly "SQLSERVER"
// followed by six spaces, compared byte for byte.
bool wantsStaticCursor(const Text<15> &dbmsName);

} // namespace frame
