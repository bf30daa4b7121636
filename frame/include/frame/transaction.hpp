// Whether the transaction a host believes open on a connection is really
// open in the database.
//
// SQLite ends a transaction by itself on some failures (a full disk, an
// interrupted write, a trigger's RAISE(ROLLBACK)), and its ODBC driver keeps
// believing the transaction is open: it never begins another, so every later
// statement commits on its own and the driver's own rollback fails. A host
// asks before it commits or flags work that must be whole.
#pragma once

#include <sql.h>

namespace frame {

enum class OpenTransaction {
  Open,      // a transaction is open, or the driver keeps track of it itself
  WasClosed, // none was open on SQLite; one is open now, for the caller's rollback
  Unknown,   // the database could not answer
};

// On a SQLite connection with autocommit off: starts a transaction, which the
// database refuses while one is open. When it was not refused, the
// transaction it started is the one the driver believes in, so the caller's
// rollback ends it as the driver expects. On any other connection, or with
// autocommit on, nothing is asked: Open.
OpenTransaction checkOpenTransaction(SQLHDBC connection);

} // namespace frame
