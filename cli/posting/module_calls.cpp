#include "posting/module_calls.hpp"

#include "frame/transaction.hpp"
#include "standins/environment.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace ledger {

namespace {

// Where the diagnostics module reports each failed database call (see
// SQLERRDL_REPORT_FD): an anonymous file of this process, set up on first use.
int reportFile() {
  static const int fd = [] {
    const int created = memfd_create("sqlerrdl-report", MFD_CLOEXEC);
    if (created < 0)
      throw Failure{kExitDatabase, "cannot create the file the diagnostics module reports into"};
    setenv(standins::environment::kDiagnosticsReportFd, std::to_string(created).c_str(), 1);
    return created;
  }();
  return fd;
}

// The report lines written since `from` (a byte offset), moving it on.
std::vector<std::string> reportsSince(off_t &from) {
  std::vector<std::string> lines;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = pread(reportFile(), buffer, sizeof buffer, from);
    if (got <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(got));
    from += got;
  }
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

off_t reportOffset = 0;

} // namespace

void ModuleCalls::noteCall(std::string_view modulePath, frame::CallStatus result) {
  const auto reports = reportsSince(reportOffset);
  reports_ += static_cast<int>(reports.size());
  if (failed() || (result == 0 && reports.empty()))
    return;
  failedModule_ = std::string(modulePath);
  failedResult_ = result;
  if (!reports.empty()) {
    const auto tab = reports.front().find('\t');
    sqlState_ = reports.front().substr(0, tab);
    driverMessage_ = tab == std::string::npos ? "" : reports.front().substr(tab + 1);
    if (sqlState_ == "-")
      sqlState_.clear();
  }
}

std::string ModuleCalls::why() const {
  const std::string name = failedModule_.substr(failedModule_.find_last_of('\\') + 1);
  std::string words = "module " + name.substr(0, name.find('.'));
  if (!driverMessage_.empty())
    words += " had a database call refused" + (sqlState_.empty() ? "" : " (SQLSTATE " + sqlState_ + ")") + ": " +
             driverMessage_;
  else
    words += " answered " + std::to_string(failedResult_);
  if (reports_ > 1)
    words += " (" + std::to_string(reports_) + " failed database calls in all)";
  return words;
}

namespace {

// Ends the transaction of work that is not kept and says what became of it:
// rolled back whole, or, when the transaction was not whole any more (the
// database ended it by itself part way) or the rollback was refused, that
// part of the work may have taken effect.
[[noreturn]] void giveUp(Connection &connection, const std::string &what, bool whole, const std::string &why,
                         const std::string &sqlState = "", const std::string &driverMessage = "") {
  const bool rolledBack = connection.rollback();
  try {
    connection.setAutocommit(true);
  } catch (const DatabaseError &) {
    // The connection goes with the program.
  }
  if (whole && rolledBack)
    throw Failure{kExitDatabase, what + " failed and was rolled back whole, nothing was changed: " + why, sqlState,
                  driverMessage};
  throw Failure{kExitDatabase,
                what + " failed and could not be rolled back whole, so part of it may have taken effect (look at " +
                    "what remains and run it again): " +
                    (whole ? "the database refused the rollback"
                           : "the database ended the transaction by itself part way (SQLite does on a full disk), "
                             "and what ran after that took effect on its own") +
                    "; " + why,
                sqlState, driverMessage};
}

} // namespace

void atomically(Connection &connection, const std::string &what, const std::function<void(ModuleCalls &)> &calls,
                const std::function<void()> &record) {
  reportsSince(reportOffset); // what came before is not this transaction's
  try {
    connection.setAutocommit(false);
  } catch (const DatabaseError &e) {
    try {
      connection.setAutocommit(true);
    } catch (const DatabaseError &) {
      // The connection goes with the program.
    }
    throw Failure{kExitDatabase, what + " was not started, nothing was changed: the database refused a transaction",
                  e.sqlState(), e.driverMessage()};
  }
  ModuleCalls made;
  calls(made);
  // On SQLite the database may have ended the transaction by itself while the
  // modules ran, each statement after that taking effect on its own.
  const frame::OpenTransaction open = frame::checkOpenTransaction(connection.conn());
  const bool whole = open == frame::OpenTransaction::Open;
  if (made.failed())
    giveUp(connection, what, whole, made.why(), made.sqlState());
  if (!whole)
    giveUp(connection, what, false,
           open == frame::OpenTransaction::Unknown ? "the database could not tell whether its transaction was open"
                                                   : "no module reported a failure");
  try {
    record();
  } catch (const DatabaseError &e) {
    giveUp(connection, what, true, "the database refused its audit trail record", e.sqlState(), e.driverMessage());
  }
  try {
    connection.commit();
  } catch (const DatabaseError &e) {
    giveUp(connection, what, true, "the database refused to commit it", e.sqlState(), e.driverMessage());
  }
  try {
    connection.setAutocommit(true);
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, what + " was committed, but the database then refused to switch back to autocommit",
                  e.sqlState(), e.driverMessage()};
  }
}

void requireModule(std::string_view modulePath) {
  if (frame::ModuleLoader::resolve(modulePath) == nullptr)
    throw Failure{kExitNoModule, "the module " + std::string(modulePath) +
                                     " cannot be loaded (set MODULE_ROOT or --module-root to the module root)"};
}

void requireModules(std::initializer_list<std::string_view> modulePaths) {
  for (const auto path : modulePaths)
    requireModule(path);
}

} // namespace ledger
