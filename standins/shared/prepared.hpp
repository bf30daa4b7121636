// A prepared statement of a host module on the caller's connection. The
// posting calls the entry, flag and account modules hundreds of thousands of
// times per period, so inside a posting run (see posting_run.hpp) each of them
// prepares its statement once, binds its parameters to its own buffers once
// and keeps it until the run ends. Outside a run the statement is prepared
// for the call and freed at its end.
//
// The modules never commit, roll back or change autocommit: the statement
// runs inside whatever transaction the caller has open.
#pragma once

#include "frame/frame.hpp"

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

namespace host {

class PreparedStatement {
public:
  // `sql` is the statement text with a "?" for each parameter.
  explicit PreparedStatement(const char *sql) : sql_(sql) {}
  PreparedStatement(const PreparedStatement &) = delete;
  PreparedStatement &operator=(const PreparedStatement &) = delete;

  enum class Readiness {
    Kept,     // kept from an earlier call of the same run, bindings in place
    Prepared, // prepared just now: the caller binds its parameters and columns
    Failed,   // allocation or preparation failed; reported through SQLERRDL
  };

  // Makes the statement ready on the session's connection.
  Readiness ready(const frame::SessionContext &session);

  SQLHSTMT handle() const { return statement_; }

  // Reports the last failure through the host's diagnostics module, with the
  // statement handle and the caller's environment and connection.
  void report(const frame::SessionContext &session) const;

  // The end of a call: a statement prepared outside a run is freed.
  void done();

  // After a failure: the statement is freed whether kept or not, so a
  // statement left in an unknown state is never used again.
  void drop();

private:
  const char *sql_;
  SQLHSTMT statement_ = SQL_NULL_HSTMT;
  std::uint64_t run_ = 0; // the run the statement is kept for; 0: this call only
};

// Reports a failed call on the statement through the host's diagnostics
// module, with the caller's environment and connection.
void reportFailure(SQLHSTMT statement, const frame::SessionContext &session);

// Binds parameter `number` as fixed-width text read from `buffer`: always
// `width` characters (trailing spaces included), `*length` set to the width.
bool bindText(SQLHSTMT statement, SQLUSMALLINT number, char *buffer, SQLULEN width, SQLLEN *length);

// Binds result column `number` into `buffer`, which has room for `width`
// characters and the driver's terminator.
bool bindColumnText(SQLHSTMT statement, SQLUSMALLINT number, char *buffer, SQLULEN width, SQLLEN *length);

// Copies a fetched column into a fixed-width field: the value padded with
// spaces to the field's width, or all spaces for NULL.
void takeColumn(char *field, std::size_t width, const char *buffer, SQLLEN length);

// Whether an ODBC call did its work, by the rule of every layer.
using frame::succeeded;

} // namespace host
