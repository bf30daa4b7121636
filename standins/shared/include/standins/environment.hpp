// The environment variables between a host of ours (the ledger program, the
// benchmark, the test bed) and our stand-ins for the host application's
// modules: every one of them, with who sets it and who reads it. The calling
// process sets them before the module call; the stand-ins, loaded into that
// process, read them during it. The modules themselves read none (the module
// root, MODULE_ROOT, is the frame's: frame/module.hpp).
#pragma once

namespace standins::environment {

// "YYYYMMDD-YYYYMMDD": the posting run's period as the selection compares it
// (after the first date, up to and including the second). Set by `ledger
// post` before it calls INVPOSTG; read by PRECHECK. Unset, PRECHECK counts
// every unposted invoice, whatever its date.
inline constexpr const char *kPostingPeriod = "POSTING_PERIOD";

// "1": the lines a run would leave out do not stop it; the other lines of
// those invoices are posted. Set by `ledger post --allow-partial` and by the
// benchmark's posting; read by PRECHECK (no refusal "00003") and HDRFLAGU
// (flags such an invoice).
inline constexpr const char *kPostingAllowPartial = "POSTING_ALLOW_PARTIAL";

// An open file descriptor: HDRFLAGU writes a line "type number" there for
// every invoice it flags as posted. Set by `ledger post`, which counts only
// those as its run's work.
inline constexpr const char *kPostingFlaggedFd = "POSTING_FLAGGED_FD";

// An open file descriptor: SQLERRDL writes a line "SQLSTATE<TAB>message" there
// for every failed call it is told of. Set by the ledger program's module
// calls, which read it after each call to know whether anything below it
// failed.
inline constexpr const char *kDiagnosticsReportFd = "SQLERRDL_REPORT_FD";

// The result SQLERRDL gives back (a number; unset: 1). Set by the tests
// (testbed::DiagnosticsResult); read by SQLERRDL.
inline constexpr const char *kDiagnosticsResult = "SQLERRDL_RESULT";

// "YYYYMMDDhhmmsscc+hhmm", 21 characters: the clock CLOCKGET answers instead
// of the real one. Set by the tests; read by CLOCKGET.
inline constexpr const char *kClock = "LEDGER_CLOCK";

// A file: every stand-in appends its call there ("NAME|arg|arg..."). Set by
// the tests (testbed::Journal); read by the call journal of every stand-in.
inline constexpr const char *kJournal = "MODULE_JOURNAL";

// "*" or a comma-separated list of module names: the journaled stand-ins of
// the purges that fill the blank fields they are given, as a host module that
// writes results would. Set by the tests; read by those stand-ins.
inline constexpr const char *kWriteBack = "MODULE_WRITE_BACK";

} // namespace standins::environment
