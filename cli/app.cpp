#include "app.hpp"
#include "locks.hpp"
#include "trail.hpp"

#include "codepage.hpp"

#include <sys/mman.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace ledger {

namespace {

// The first word of a CREATE statement's table: "CREATE TABLE X (" or
// "CREATE INDEX I ON X (".
std::string tableOf(const std::string &statement) {
  auto word = [&](std::size_t from, std::size_t &end) {
    while (from < statement.size() && std::isspace(static_cast<unsigned char>(statement[from])))
      ++from;
    end = from;
    while (end < statement.size() && !std::isspace(static_cast<unsigned char>(statement[end])) && statement[end] != '(')
      ++end;
    return statement.substr(from, end - from);
  };
  std::size_t at = 0;
  std::vector<std::string> words;
  for (int i = 0; i < 6 && at < statement.size(); ++i)
    words.push_back(word(at, at));
  if (words.size() >= 3 && words[1] == "TABLE")
    return words[2];
  if (words.size() >= 5 && words[1] == "INDEX" && words[3] == "ON")
    return words[4];
  return {};
}

// Where the diagnostics module reports each failed database call (see
// SQLERRDL_REPORT_FD): an anonymous file of this process, set up on first use.
int reportFile() {
  static const int fd = [] {
    const int created = memfd_create("sqlerrdl-report", MFD_CLOEXEC);
    if (created < 0)
      throw Failure{kExitDatabase, "cannot create the file the diagnostics module reports into"};
    setenv("SQLERRDL_REPORT_FD", std::to_string(created).c_str(), 1);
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

// The embedded database file, checked before the driver sees it: the driver
// would create a misspelt file, and says only "connect failed" for a missing
// directory or a file it cannot write.
void checkDatabaseFile(const std::string &name, bool mayCreate) {
  namespace fs = std::filesystem;
  // The name as the messages show it (they hold text of the stored code page).
  const std::string file = codepage::toStoredLossy(name);
  // The file name goes into a connection string: characters that would end
  // or open an attribute there are refused rather than passed on.
  if (name.empty() || name.find_first_of(";{}") != std::string::npos)
    throw Failure{kExitBadInput, "database file name '" + file + "' cannot be empty or contain ';', '{' or '}'"};
  std::error_code error;
  const fs::path path(name);
  const fs::path directory = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(directory, error))
    throw Failure{kExitDatabase, "cannot open the database file '" + file + "': the directory '" +
                                     codepage::toStoredLossy(directory.string()) + "' does not exist"};
  if (!fs::exists(path, error)) {
    if (mayCreate)
      return;
    throw Failure{kExitDatabase, "there is no database file '" + file + "'; create it with: ledger --db " + file +
                                     " init (the empty tables) or ledger --db " + file + " demo (with a demo period)"};
  }
  if (fs::is_directory(path, error))
    throw Failure{kExitDatabase, "'" + file + "' is a directory, not a database file"};
  // The program writes to the file, and the driver to the directory beside it
  // (the write-ahead log).
  if (access(name.c_str(), R_OK | W_OK) != 0 || access(directory.c_str(), W_OK | X_OK) != 0)
    throw Failure{kExitDatabase, "the database file '" + file +
                                     "' is read-only for this user (it, or its directory, cannot be written); "
                                     "ledger needs to write to both"};
}

} // namespace

std::string placesInWords(Connection &db, const std::string &sql, const std::vector<Param> &params) {
  std::string words;
  for (const auto &row : db.query("SELECT DISTINCT * FROM (" + sql + ") places ORDER BY 1, 2", params))
    words += (words.empty() ? "" : ", ") + std::string("company ") + trimmed(row[0].value_or("")) + " unit " +
             trimmed(row[1].value_or(""));
  return words;
}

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

void App::atomically(const std::string &what, const std::function<void(ModuleCalls &)> &calls, std::string_view company,
                     std::string_view unit, const std::function<Json()> &changes) {
  Connection &connection = db();
  reportsSince(reportOffset); // what came before is not this transaction's
  connection.setAutocommit(false);
  ModuleCalls made;
  calls(made);
  if (!made.failed()) {
    try {
      trail::append(*this, company, unit, changes());
      connection.commit();
      connection.setAutocommit(true);
      return;
    } catch (const DatabaseError &e) {
      connection.rollback();
      connection.setAutocommit(true);
      throw Failure{kExitDatabase,
                    what + " failed and was rolled back whole, nothing was changed: the database "
                           "refused to record or commit it",
                    e.sqlState(), e.driverMessage()};
    }
  }
  connection.rollback();
  connection.setAutocommit(true);
  throw Failure{kExitDatabase, what + " failed and was rolled back whole, nothing was changed: " + made.why(),
                made.sqlState()};
}

Connection &App::open(bool createTables, Access access) {
  // A command that runs another's work (the demo posts and closes its
  // February) goes on on the connection it has.
  if (db_ && !createTables) {
    if (access != Access::Read)
      lockForWriting();
    return *db_;
  }
  const bool embedded = !options_.connectGiven;
  std::string connectionString;
  if (embedded) {
    checkDatabaseFile(options_.databaseFile, createTables);
    // StepAPI=1: the driver steps through a result instead of holding all
    // of it first, so a large period's selection is not copied into memory
    // twice (the posting keeps the lines in its own table).
    connectionString = "Driver=SQLite3;Database=" + options_.databaseFile + ";Timeout=10000;StepAPI=1;";
  } else if (trimmed(options_.connect).empty()) {
    throw Failure{kExitBadInput, "--connect is empty: give an ODBC connection string or the name of a DSN, or "
                                 "leave --connect out to use the embedded database file (--db)"};
  } else if (options_.connect.find('=') == std::string::npos) {
    connectionString = "DSN=" + options_.connect + ";";
  } else {
    connectionString = options_.connect;
  }

  connectionString_ = connectionString;
  try {
    db_ = std::make_unique<Connection>(connectionString);
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase,
                  std::string(e.what()) +
                      (embedded ? " '" + codepage::toStoredLossy(options_.databaseFile) + "'" : " (--connect)"),
                  e.sqlState(), e.driverMessage()};
  }
  if (embedded) {
    // The driver opens any file; the first read tells whether it is a database.
    if (!db_->succeeds("SELECT COUNT(*) FROM sqlite_master"))
      throw Failure{kExitDatabase, "'" + codepage::toStoredLossy(options_.databaseFile) +
                                       "' is not a database file (or it is damaged)"};
    // A database file shared by several readers and one writer at a time.
    useWriteAheadLog(*db_);
  }
  if (createTables || access != Access::Read)
    lockForWriting();

  const auto dialect = db_->engine();
  std::vector<std::string> missing;
  for (const auto &statement : schema::statements(dialect)) {
    const std::string table = tableOf(statement);
    const bool isTable = statement.find("CREATE TABLE") != std::string::npos;
    if (isTable && !table.empty() && !db_->succeeds("SELECT COUNT(*) FROM " + table + " WHERE 1 = 0"))
      missing.push_back(table);
  }
  if (missing.empty())
    return *db_;
  if (!createTables) {
    std::string list;
    for (const auto &t : missing)
      list += (list.empty() ? "" : ", ") + t;
    throw Failure{kExitDatabase, "the database lacks the ledger tables " + list +
                                     "; create them with ledger init (it creates the missing tables and nothing else)"};
  }
  try {
    for (const auto &statement : schema::statements(dialect)) {
      const std::string table = tableOf(statement);
      if (std::find(missing.begin(), missing.end(), table) != missing.end())
        db_->exec(statement);
    }
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, "cannot create the ledger tables: the database refused it", e.sqlState(),
                  e.driverMessage()};
  }
  createdTables_ = missing;
  return *db_;
}

Connection &App::openFor(std::string_view company, std::optional<std::string_view> unit, Access access) {
  Connection &db = open(false, access == Access::Write ? Access::Write : Access::Read);
  checkCompanyUnit(db, company, unit);
  if (access == Access::Posting && !runLock_) {
    const std::string c(company), u(unit.value_or(""));
    runLock_ = tryRunLock(db, c, u);
    if (!runLock_)
      throw Failure{kExitNotDone, "another posting run of company " + c + " unit " + u +
                                      " is in progress; try again when it has finished"};
    lockForWriting();
  }
  return db;
}

void App::lockForWriting() {
  if (db_->engine() != schema::Engine::SQLite || writerLock_)
    return;
  writerLock_ = takeWriterLock(*db_, [this] {
    if (!options_.quiet)
      std::fprintf(stderr, "ledger: waiting for another ledger command that is writing to this database\n");
  });
  waitForWriteLock(*db_);
}

HostSession App::session(std::string_view company, std::string_view unit) {
  HostSession s;
  s.company.set(company);
  s.unit.set(unit);
  s.dbmsName.set(db_->dbmsName());
  s.environment.set(db_->env());
  s.connection.set(db_->conn());
  return s;
}

void App::requireModule(std::string_view modulePath) {
  if (frame::ModuleLoader::resolve(modulePath) == nullptr)
    throw Failure{kExitNoModule, "the module " + std::string(modulePath) +
                                     " cannot be loaded (set MODULE_ROOT or --module-root to the module root)"};
}

void App::requireModules(std::initializer_list<std::string_view> modulePaths) {
  for (const auto path : modulePaths)
    requireModule(path);
}

} // namespace ledger
