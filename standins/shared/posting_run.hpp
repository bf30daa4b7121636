// The posting run as the host modules see it: the span from the precheck
// that lets a run go ahead on a connection to the removal of the run's
// parameter file on that connection. Inside a run the connection is in use by
// the posting and cannot be closed, so statements prepared on it can be kept
// from call to call and freed when the run ends. Outside a run a module cannot
// know whether the connection it kept a statement for still exists (the
// driver manager may hand a later connection the same address, and a freed
// handle cannot safely be asked anything), so it keeps nothing.
//
// Inside a run a module may also hold work back for the invoice being posted
// (the entry insert keeps the invoice's entries) and have it written when the
// invoice's posted flag is set, in the same transaction. Held work never
// outlives its invoice: it is written for that invoice's flag or dropped, and
// the start and end of a run drop whatever is still held.
//
// One instance per process: the modules that take part link this library.
#pragma once

#include "frame/module.hpp"

#include <sql.h>

#include <cstdint>
#include <cstring>

#define POSTING_RUN_API __attribute__((visibility("default")))

namespace host::postingrun {

// Starts a run on the connection. A run still open (one that never reached
// its end) is forgotten: its statements are not freed, as its connection may
// be gone; the driver frees them when that connection closes.
POSTING_RUN_API void open(SQLHDBC connection);

// Forgets any open run, as open() does, and opens none.
POSTING_RUN_API void abandon();

// Ends the run open on the connection: every statement kept for it is freed.
// A call for another connection forgets the open run the same way as open().
POSTING_RUN_API void close(SQLHDBC connection);

// The number of the run open on the connection, or 0 when none is.
POSTING_RUN_API std::uint64_t current(SQLHDBC connection);

// Hands a statement prepared on the run's connection to the run, which
// frees it at its end.
POSTING_RUN_API void keep(SQLHSTMT statement);

// Frees a statement handed to the run before the run ends (after a failure,
// so a statement in an unknown state is not used again).
POSTING_RUN_API void discard(SQLHSTMT statement);

// The invoice a piece of held work belongs to.
struct InvoiceKey {
  char company[2];
  char unit[8];
  char type[1];
  char number[10];
  bool operator==(const InvoiceKey &) const = default;
};

inline InvoiceKey invoiceKey(const frame::Text<2> &company, const frame::Text<8> &unit, const frame::Text<1> &type,
                             const frame::Digits<10> &number) {
  InvoiceKey key;
  std::memcpy(key.company, company.bytes, sizeof key.company);
  std::memcpy(key.unit, unit.bytes, sizeof key.unit);
  std::memcpy(key.type, type.bytes, sizeof key.type);
  std::memcpy(key.number, number.bytes, sizeof key.number);
  return key;
}

// The posted-flag update that the held work may take along, so that both
// reach the database in one round trip: its statement text and how its
// parameters are bound, numbered from `first`.
struct FlagUpdate {
  const char *sql;
  bool (*bind)(SQLHSTMT statement, SQLUSMALLINT first);
};

// Work held back by a module: `write` writes what is held for the invoice on
// the session's connection and returns false when the database refused it
// (the module has reported that through SQLERRDL). When it has run the flag
// update along with it, it sets `flagRows` to the rows that update changed;
// otherwise it leaves it alone. `drop` forgets what is held.
struct HeldWork {
  bool (*write)(const frame::SessionContext &session, const FlagUpdate &flag, SQLLEN &flagRows);
  void (*drop)();
};

// Registers the module's held work for the invoice on the run's connection.
// Work held for another invoice is dropped first.
POSTING_RUN_API void hold(const HeldWork &work, const InvoiceKey &invoice);

// Notes that the work held for the invoice covers one of its lines (line
// numbers 0 to 99), so that the posted-flag update can check that every line
// the invoice has to post was posted. Forgotten with the held work.
POSTING_RUN_API void holdLine(unsigned line);

// The number of different lines the work held for the invoice covers (also
// those of a full array written before the flag); 0 when nothing is held
// for it.
POSTING_RUN_API unsigned linesHeld(const InvoiceKey &invoice);

// The posted-flag update's first step: writes the work held for that invoice
// on the run's connection, possibly with the flag update itself (then
// `flagRows` is set to the rows it changed, else it is left as it is), and
// forgets it; false when the writing failed. Work held for any other invoice
// is dropped, not written. Nothing held, or no run open on the connection:
// true.
POSTING_RUN_API bool writeHeld(const frame::SessionContext &session, const InvoiceKey &invoice, const FlagUpdate &flag,
                               SQLLEN &flagRows);

// Drops whatever is held.
POSTING_RUN_API void dropHeld();

} // namespace host::postingrun
