/*
 * Keeps one posting run per process: the connection it was opened on, a run number from a counter
 * that only grows, the statements handed to it, and at most one held piece of work tied to an
 * invoice, with a bit for each invoice line it covers. open and abandon forget any earlier run
 * without freeing its statements, and close frees them only when the run is open on the same
 * connection. Held work is dropped when hold gets other work or another invoice, or when writeHeld
 * sees another invoice.
 */
#include "run.hpp"

#include <sqlext.h>

#include <bitset>
#include <vector>

namespace host::run {

namespace {

struct Run {
  SQLHDBC connection = SQL_NULL_HDBC;
  std::uint64_t number = 0; // 0: no run open
  std::vector<SQLHSTMT> kept;
  const HeldWork *held = nullptr; // at most one module holds work at a time
  InvoiceKey heldFor{};
  std::bitset<100> heldLines; // the invoice lines the held work covers
};

Run &theRun() {
  static Run run;
  return run;
}

std::uint64_t lastNumber = 0;

void drop(Run &run) {
  if (run.held != nullptr)
    run.held->drop();
  run.held = nullptr;
  run.heldLines.reset();
}

void forget(Run &run) {
  drop(run);
  run.connection = SQL_NULL_HDBC;
  run.number = 0;
  run.kept.clear();
}

} // namespace

void open(SQLHDBC connection) {
  Run &run = theRun();
  forget(run);
  run.connection = connection;
  // Pre-increment makes the first run 1, so 0 keeps meaning that no run is open.
  run.number = ++lastNumber;
}

void abandon() { forget(theRun()); }

void close(SQLHDBC connection) {
  Run &run = theRun();
  // Only the run's own connection gets its statements freed; for any other connection, forget just
  // clears the list.
  if (run.number != 0 && run.connection == connection)
    for (SQLHSTMT statement : run.kept)
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
  forget(run);
}

std::uint64_t current(SQLHDBC connection) {
  const Run &run = theRun();
  return run.number != 0 && run.connection == connection ? run.number : 0;
}

void keep(SQLHSTMT statement) { theRun().kept.push_back(statement); }

void discard(SQLHSTMT statement) {
  std::vector<SQLHSTMT> &kept = theRun().kept;
  for (auto i = kept.begin(); i != kept.end(); ++i)
    if (*i == statement) {
      kept.erase(i);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
      return;
    }
}

void hold(const HeldWork &work, const InvoiceKey &invoice) {
  Run &run = theRun();
  // The same work for the same invoice keeps its held lines; anything else drops the old work and
  // clears the bits first.
  if (run.held == nullptr || run.held != &work || !(run.heldFor == invoice))
    drop(run);
  run.held = &work;
  run.heldFor = invoice;
}

bool writeHeld(const frame::SessionContext &session, const InvoiceKey &invoice, const FlagUpdate &flag,
               SQLLEN &flagRows) {
  Run &run = theRun();
  // Nothing held, or no run on this connection, counts as nothing to write and reports success.
  if (run.held == nullptr || current(session.connection->get()) == 0)
    return true;
  if (!(run.heldFor == invoice)) {
    drop(run);
    return true;
  }
  const HeldWork *work = run.held;
  // The hold is cleared before the write, so afterwards nothing is held whether the write worked
  // or not.
  run.held = nullptr;
  run.heldLines.reset();
  const bool written = work->write(session, flag, flagRows);
  work->drop();
  return written;
}

void holdLine(unsigned line) {
  Run &run = theRun();
  if (run.held != nullptr && line < run.heldLines.size())
    run.heldLines.set(line);
}

unsigned linesHeld(const InvoiceKey &invoice) {
  const Run &run = theRun();
  return run.held != nullptr && run.heldFor == invoice ? static_cast<unsigned>(run.heldLines.count()) : 0;
}

void dropHeld() { drop(theRun()); }

} // namespace host::run
