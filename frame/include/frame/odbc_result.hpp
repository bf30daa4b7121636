// Whether an ODBC call did its work: the one rule of every layer (the
// modules' statement runner, transactions, the stand-ins' statements, a
// host's own connection).
#pragma once

#include <sql.h>

namespace frame {

// SQL_SUCCESS, or the one other result the caller takes as done for this
// call: SQL_SUCCESS_WITH_INFO where the driver's notes do not matter,
// SQL_NO_DATA for a fetch past the last row or a change of no row. Any other
// result is a failure.
constexpr bool accepted(SQLRETURN result, SQLRETURN alsoAccepted) {
  return result == SQL_SUCCESS || result == alsoAccepted;
}

// SQL_SUCCESS or SQL_SUCCESS_WITH_INFO: the call did its work, with or
// without notes. SQL_NO_DATA is not success here; a caller that expects it
// asks for it by name.
constexpr bool succeeded(SQLRETURN result) { return accepted(result, SQL_SUCCESS_WITH_INFO); }

} // namespace frame
