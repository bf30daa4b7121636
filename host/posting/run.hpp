// The posting run as the host modules see it: the span from the precheck
// that lets a run go ahead on a connection to the removal of the run's
// parameter file on that connection. Inside a run the connection is in use by
// the posting and cannot be closed, so statements prepared on it can be kept
// from call to call and freed when the run ends. Outside a run a module cannot
// know whether the connection it kept a statement for still exists (the
// driver manager may hand a later connection the same address, and a freed
// handle cannot safely be asked anything), so it keeps nothing.
//
// One instance per process: the modules that take part link this library.
#pragma once

#include <sql.h>

#include <cstdint>

#define POSTING_RUN_API __attribute__((visibility("default")))

namespace host::run {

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

} // namespace host::run
