// Whether the transaction a posting run works in is really open.
//
// SQLite ends a transaction by itself on some failures (a full disk, an
// interrupted write), and its ODBC driver keeps believing the transaction is
// open: it never begins another, so every later statement commits on its
// own. The posted-flag update asks the database, before it writes an
// invoice's entries and flag, whether a transaction is open.
#pragma once

#include "frame/frame.hpp"

namespace host {

enum class Transaction {
  Open,      // a transaction is open, or the driver keeps track of it itself
  WasClosed, // none was open on SQLite; one is open now, for the rollback
  Unknown,   // the database could not answer (reported through SQLERRDL)
};

// On a SQLite connection with autocommit off: starts a transaction, which
// the database refuses while one is open. When it was not refused, the
// transaction it started is the one the driver believes in, so the caller's
// rollback ends it as the driver expects. On any other connection, or with
// autocommit on, nothing is asked: Open.
Transaction checkTransaction(const frame::SessionContext &session);

} // namespace host
