// How ledger processes share one database.
//
// Posting run lock: one posting run per company and unit at a time. A second
// `ledger post` of the same company and unit is refused while the first one
// runs, instead of selecting the same invoices and racing it for them. The
// lock dies with its process, so a killed run never leaves a unit locked:
//   - PostgreSQL: a session-level advisory lock on the ledger's own
//     connection (released by pg_advisory_unlock or when the session ends);
//   - SQL Server: a session-owned application lock (sp_getapplock);
//   - MariaDB and MySQL: a named lock of the session (GET_LOCK), named after
//     the database, company and unit (the names are the whole server's);
//   - SQLite: an open-file-description lock on one byte of
//     the lock file beside the database ("<database>.lock"), at an offset
//     derived from the company and unit.
//
// Writer lock (SQLite databases only): every ledger command that writes
// holds byte 0 of the same lock file for its whole run, so two ledger
// processes take turns instead of failing each other's transactions (SQLite
// has one writer at a time, and a transaction that began by reading cannot
// wait for the write lock). A command that finds another ledger command
// writing waits for it to end.
//
// The embedded database runs in write-ahead-log mode, so readers (another
// ledger command that only reads, or any other program) never hold up a
// posting run and are never held up by it.
#pragma once

#include "store/db.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ledger {

// A lock held until the object is destroyed or its process ends.
class HeldLock {
public:
  virtual ~HeldLock() = default;
};

// The lock file of the embedded database the connection has open, as the
// database names its file: beside the file it really is (a symbolic link is
// followed), named after it with ".lock" added.
std::string lockFileOf(Connection &db);

// Takes the writer lock of the embedded database. When another ledger
// process holds it, calls `waiting` once and waits until it is free. Throws
// Failure (exit 3) when the lock file cannot be created or locked.
std::unique_ptr<HeldLock> takeWriterLock(Connection &db, const std::function<void()> &waiting);

// Tries to take the posting run lock of the company and unit; nullptr when
// another run holds it. Throws Failure (exit 3) when the lock cannot be
// asked for.
std::unique_ptr<HeldLock> tryRunLock(Connection &db, std::string_view company, std::string_view unit);

// Puts a company's audit trail appends in turn, so that each record links to
// the one before it, until the transaction of the record ends: on PostgreSQL
// a lock of the transaction; on MariaDB a named lock of the session, released
// when the transaction of Connection::inTransaction in progress ends; on
// SQLite the database's own write lock, which the record's insert takes.
// Waits up to a minute for another command's append; throws DatabaseError
// when the lock is not had.
void lockTrail(Connection &db, std::string_view company);

// Puts the embedded database into write-ahead-log mode and checks the mode
// the database answers. Throws Failure (exit 3) when it stays in another mode.
void useWriteAheadLog(Connection &db);

// Waits one busy timeout of the connection for the embedded database's write
// lock, then gives it back. Throws Failure (exit 3) naming the cause when
// another program keeps the database locked, so a run stops before it starts
// rather than failing every invoice after a wait each.
void waitForWriteLock(Connection &db);

} // namespace ledger
