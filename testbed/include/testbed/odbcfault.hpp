// Fault injection around the real ODBC calls. A test executable links this
// library ahead of the driver manager, so every module it loads calls these
// functions first; each forwards to the driver manager unless a fault is armed
// for it, and records the statement texts that reach SQLExecDirect (and those
// that SQLPrepare is given, to know what SQLExecute runs).
#pragma once

#include <sql.h>

#include <string>
#include <vector>

namespace odbcfault {

enum class Call {
  AllocStmt,
  SetStmtOption,
  ExecDirect,
  BindCol,
  Fetch,
  FreeStmt,
  SetConnectOption,
  Transact,
  Prepare,
  Execute
};

// The nth call (1-based, counted from now) of that function returns `result`.
// SQL_SUCCESS_WITH_INFO is given after the real call has succeeded (the call
// did its work and said more); any other result is given without reaching the
// driver manager.
void failNth(Call call, int nth, SQLRETURN result);
// Every call of that function from now on returns `result`.
void failAll(Call call, SQLRETURN result);
// The nth execution (counted from now) of a statement whose text contains
// `part` returns `result` without reaching the driver manager, whether the
// statement is executed directly (SQLExecDirect) or was prepared (SQLExecute
// of a statement given to SQLPrepare). Reaches a statement of a given table
// whatever else runs around it.
void failExecutionOf(std::string part, int nth, SQLRETURN result);
// Forget every armed fault and every count; clears the executed statements.
void reset();

// Statement texts given to SQLExecDirect since the last reset, in order.
std::vector<std::string> executed();
// How many times the function was called since the last reset.
int calls(Call call);

// While one of these lives, calls pass straight through and are neither
// counted nor recorded: the test bed's own seeding and reading.
class Bypass {
public:
  Bypass();
  ~Bypass();
  Bypass(const Bypass &) = delete;
  Bypass &operator=(const Bypass &) = delete;
};

} // namespace odbcfault
