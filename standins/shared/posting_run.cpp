/*
 * Keeps one process-wide record of the posting run: its connection, its number, the statements
 * kept for it, and at most one module's held work with the invoice lines that work covers. open()
 * forgets any earlier run before numbering a new one. Kept statements and held work belong to the
 * current run and are freed or dropped when it is closed or forgotten.
 */
#include "posting_run.hpp"

#include <sqlext.h>

#include <bitset>
#include <vector>

namespace host::postingrun {

namespace {

// The run open on a connection, if any, and what it keeps and holds.
struct State {
  SQLHDBC connection = SQL_NULL_HDBC;
  std::uint64_t number = 0; // 0: no run open
  std::vector<SQLHSTMT> kept;
  const HeldWork *held = nullptr; // at most one module holds work at a time
  InvoiceKey heldFor{};
  std::bitset<100> heldLines; // the invoice lines the held work covers
};

State &theState() {
  static State state;
  return state;
}

// Numbers only grow, starting at 1, so a statement kept for one run never matches a later run,
// even when the driver manager reuses the connection address.
std::uint64_t lastNumber = 0;

void drop(State &state) {
  if (state.held != nullptr)
    state.held->drop();
  state.held = nullptr;
  state.heldLines.reset();
}

void forget(State &state) {
  drop(state);
  state.connection = SQL_NULL_HDBC;
  state.number = 0;
  state.kept.clear();
}

} // namespace

void open(SQLHDBC connection) {
  State &state = theState();
  forget(state);
  state.connection = connection;
  state.number = ++lastNumber;
}

void abandon() { forget(theState()); }

void close(SQLHDBC connection) {
  State &state = theState();
  if (state.number != 0 && state.connection == connection)
    for (SQLHSTMT statement : state.kept)
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
  forget(state);
}

std::uint64_t current(SQLHDBC connection) {
  const State &state = theState();
  return state.number != 0 && state.connection == connection ? state.number : 0;
}

void keep(SQLHSTMT statement) { theState().kept.push_back(statement); }

// A statement that is not in the kept list is neither freed nor touched.
void discard(SQLHSTMT statement) {
  std::vector<SQLHSTMT> &kept = theState().kept;
  for (auto i = kept.begin(); i != kept.end(); ++i)
    if (*i == statement) {
      kept.erase(i);
      SQLFreeHandle(SQL_HANDLE_STMT, statement);
      return;
    }
}

void hold(const HeldWork &work, const InvoiceKey &invoice) {
  State &state = theState();
  // The same work for the same invoice keeps its noted lines; any other case drops the held work
  // and clears the lines.
  if (state.held == nullptr || state.held != &work || state.heldFor != invoice)
    drop(state);
  state.held = &work;
  state.heldFor = invoice;
}

bool writeHeld(const frame::SessionContext &session, const InvoiceKey &invoice, const FlagUpdate &flag,
               SQLLEN &flagRows) {
  State &state = theState();
  // With no run open, the held work is left as it is and nothing is written.
  if (state.held == nullptr || current(session.connection->get()) == 0)
    return true;
  if (state.heldFor != invoice) {
    drop(state);
    return true;
  }
  const HeldWork *work = state.held;
  // The state is cleared before writing, so nothing stays held whether the write succeeds or
  // fails.
  state.held = nullptr;
  state.heldLines.reset();
  const bool written = work->write(session, flag, flagRows);
  work->drop();
  return written;
}

void holdLine(unsigned line) {
  State &state = theState();
  // Lines from 100 up are not recorded, and a line noted twice counts once: holdLine(3),
  // holdLine(3), holdLine(7) gives linesHeld 2.
  if (state.held != nullptr && line < state.heldLines.size())
    state.heldLines.set(line);
}

unsigned linesHeld(const InvoiceKey &invoice) {
  const State &state = theState();
  return state.held != nullptr && state.heldFor == invoice ? static_cast<unsigned>(state.heldLines.count()) : 0;
}

void dropHeld() { drop(theState()); }

} // namespace host::postingrun
