// The host application's diagnostics module: shows every diagnostic record
// that a failed ODBC call left on the statement handle (or, when the statement
// handle is 0, on the connection handle), one line each on stderr.
//
// A host that must know whether a call it made failed anywhere below it (the
// ledger program, which then rolls its transaction back) names an open file
// descriptor in SQLERRDL_REPORT_FD: every call then also writes one line
// there, "<SQLSTATE>\t<message>" of the first record ("-" and a note when
// there is none), with line breaks in the message turned into spaces.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "standins/environment.hpp"

#include <sql.h>
#include <sqlext.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

MODULE_ENTRY frame::EntryResult SQLERRDL(frame::Handle *statement, frame::Handle *environment,
                                         frame::Handle *connection) {
  host::journal("SQLERRDL", *statement, *environment, *connection);

  SQLSMALLINT type = SQL_HANDLE_STMT;
  SQLHANDLE handle = statement->get();
  if (handle == nullptr) {
    type = SQL_HANDLE_DBC;
    handle = connection->get();
  }
  if (handle == nullptr) {
    type = SQL_HANDLE_ENV;
    handle = environment->get();
  }

  std::string first = "-\tthe failed call left no diagnostic record";
  int shown = 0;
  if (handle != nullptr) {
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1];
    SQLSMALLINT length = 0;
    for (SQLSMALLINT record = 1;
         frame::succeeded(SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length));
         ++record, ++shown) {
      std::fprintf(stderr, "SQLERRDL: SQLSTATE %s native %ld: %s\n", reinterpret_cast<char *>(state),
                   static_cast<long>(native), reinterpret_cast<char *>(message));
      if (record == 1)
        first = std::string(reinterpret_cast<char *>(state)) + "\t" + reinterpret_cast<char *>(message);
    }
  }
  if (shown == 0)
    std::fprintf(stderr, "SQLERRDL: a database call failed and left no diagnostic record%s\n",
                 handle == nullptr ? " (no handle to read it from)" : "");

  if (const char *report = std::getenv(standins::environment::kDiagnosticsReportFd);
      report != nullptr && *report != '\0') {
    for (char &c : first)
      if (c == '\n' || c == '\r')
        c = ' ';
    first += '\n';
    // One write per line, so lines of several calls never interleave.
    [[maybe_unused]] const auto written = write(std::atoi(report), first.data(), first.size());
  }

  // The result a host's diagnostics module gives back; SQLERRDL_RESULT lets a
  // test choose it.
  const char *configured = std::getenv(standins::environment::kDiagnosticsResult);
  return static_cast<frame::CallStatus>(configured != nullptr && *configured != '\0' ? std::atoi(configured) : 1);
}
