#include "app.hpp"
#include "store/locks.hpp"
#include "store/schema_update.hpp"
#include "store/trail.hpp"

#include "codepage.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace ledger {

std::string shellWord(const std::string &word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/-+") ==
                           std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string databaseWords(const GlobalOptions &options) {
  if (options.connectGiven)
    return " --connect <the same connection>";
  return options.databaseGiven ? " --db " + shellWord(options.databaseFile) : "";
}

namespace {

// The embedded database file, checked before the driver sees it: the driver
// would create a misspelt file, and says only "connect failed" for a missing
// directory or a file it cannot write.
// Answers whether this user may write the file and its directory; a file
// that can only be read is refused unless `mayReadOnly` (a command that only
// reads).
bool checkDatabaseFile(const std::string &name, bool mayCreate, bool mayReadOnly) {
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
      return true;
    throw Failure{kExitDatabase, "there is no database file '" + file + "'; create it with: ledger --db " +
                                     shellWord(file) + " init (the empty tables) or ledger --db " + shellWord(file) +
                                     " demo (with a demo period)"};
  }
  if (fs::is_directory(path, error))
    throw Failure{kExitDatabase, "'" + file + "' is a directory, not a database file"};
  if (access(name.c_str(), R_OK) != 0)
    throw Failure{kExitDatabase, "the database file '" + file + "' cannot be read by this user"};
  // The program writes to the file, and the driver to the directory beside it
  // (the write-ahead log).
  const bool writable = access(name.c_str(), W_OK) == 0 && access(directory.c_str(), W_OK | X_OK) == 0;
  if (!writable && !mayReadOnly)
    throw Failure{kExitDatabase, "the database file '" + file +
                                     "' is read-only for this user (it, or its directory, cannot be written); "
                                     "ledger needs to write to both"};
  return writable;
}

// A file name as an SQLite URI path: the characters that would end the path
// or start an escape are escaped.
std::string uriPath(const std::string &name) {
  std::string out;
  for (const char c : name) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a connection string sets the keyword (ODBC keywords ignore case).
bool mentionsSetting(const std::string &connection, std::string_view keyword) {
  std::string lower(connection.size(), ' ');
  std::transform(connection.begin(), connection.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string wanted(keyword.size(), ' ');
  std::transform(keyword.begin(), keyword.end(), wanted.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find(wanted + "=") != std::string::npos;
}

// psqlODBC's own connection attributes: read a query's result through a
// cursor, and how many rows at a time.
constexpr SQLINTEGER kPsqlUseDeclareFetch = 65539;
constexpr SQLINTEGER kPsqlFetch = 65541;
constexpr SQLULEN kBatchRows = 2000;

// A connection that does the posting's work on PostgreSQL. psqlODBC holds
// the whole result of a query unless it reads it through a cursor, a batch
// at a time: the posting's selection of a whole period would be held twice,
// by the driver and in the posting's own table. The statements and the rows
// the posting reads are the same either way; a connection string that says
// how to read (UseDeclareFetch) is left as it is, and the program's further
// connections (`connectionString`) read as this one does. A cursor's plan
// favours its first rows; the posting and the program read every row of what
// they ask, so their queries are planned for all of them. Returns whether
// the program chose the reading in batches (App::readPostingSelection).
bool readEveryRowInBatches(Connection &db, std::string &connectionString) {
  bool chosen = false;
  if (!mentionsSetting(connectionString, "UseDeclareFetch") && db.setAttribute(kPsqlUseDeclareFetch, 1) &&
      db.setAttribute(kPsqlFetch, kBatchRows)) {
    connectionString += (connectionString.ends_with(";") ? "" : ";") + std::string("UseDeclareFetch=1;Fetch=") +
                        std::to_string(kBatchRows) + ";";
    chosen = true;
  }
  db.exec("SET cursor_tuple_fraction = 1.0");
  return chosen;
}

} // namespace

Connection &App::open(bool createTables, Access access, const SchemaRecord &record) {
  // A command that runs another's work (the demo posts and closes its
  // February) goes on on the connection it has.
  if (db_ && !createTables) {
    if (access != Access::Read)
      lockForWriting();
    return *db_;
  }
  const bool embedded = !options_.connectGiven;
  std::string connectionString;
  bool readOnly = false;
  if (embedded) {
    readOnly = !checkDatabaseFile(options_.databaseFile, createTables, !createTables && access == Access::Read);
    // StepAPI=1: the driver steps through a result instead of holding all
    // of it first, so a large period's selection is not copied into memory
    // twice (the posting keeps the lines in its own table), and a listing
    // takes the same memory at any size.
    // A file this user may only read (an auditor's copy, a read-only mount)
    // is opened read-only as a file that does not change: no lock, and
    // nothing created beside it.
    connectionString = readOnly ? "Driver=SQLite3;Database=file:" + uriPath(options_.databaseFile) +
                                      "?mode=ro&immutable=1;Timeout=10000;StepAPI=1;"
                                : "Driver=SQLite3;Database=" + options_.databaseFile + ";Timeout=10000;StepAPI=1;";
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
  if (access == Access::Posting && db_->engine() == schema::Engine::PostgreSQL)
    readsInBatches_ = readEveryRowInBatches(*db_, connectionString_);
  if (embedded) {
    // The driver opens any file; the first read tells whether it is a database.
    if (!db_->succeeds("SELECT COUNT(*) FROM sqlite_master"))
      throw Failure{kExitDatabase, "'" + codepage::toStoredLossy(options_.databaseFile) +
                                       "' is not a database file (or it is damaged)"};
    // A database file shared by several readers and one writer at a time.
    if (!readOnly)
      useWriteAheadLog(*db_);
  }
  // A posting run takes the writer lock after its run lock (openFor).
  if (createTables || access == Access::Write)
    lockForWriting();

  const auto dialect = db_->engine();
  const auto missing = schema::missingTables(dialect, [this](const std::string &table) {
    return db_->succeeds("SELECT COUNT(*) FROM " + table + " WHERE 1 = 0");
  });
  if (missing.empty() && !createTables)
    return *db_;
  if (!createTables) {
    std::string list;
    for (const auto &t : missing)
      list += (list.empty() ? "" : ", ") + t;
    throw Failure{kExitDatabase, "the database lacks the ledger tables " + list +
                                     "; create them with ledger init (it creates the missing tables and nothing else)"};
  }
  const SchemaUpdate update = updateSchema(*db_, missing, record);
  createdTables_ = update.tables;
  createdIndexes_ = update.indexes;
  return *db_;
}

Connection &App::openFor(std::string_view company, std::optional<std::string_view> unit, Access access) {
  Connection &db = open(false, access);
  checkCompanyUnit(db, company, unit);
  if (access == Access::Posting && !runLock_) {
    const std::string c(company), u(unit.value_or(""));
    runLock_ = tryRunLock(db, c, u);
    if (!runLock_)
      throw Failure{kExitNotDone, "another posting run of company " + c + " unit " + u +
                                      " is in progress; try again when it has finished"};
    lockForWriting();
    // A run of the unit that ended without recording its outcome has its
    // work recorded first.
    trail::recoverInterruptedRun(*this, c, u);
  }
  return db;
}

void App::readPostingSelection(long long rows) {
  // Through a cursor every query of the run, each lookup of one row too,
  // takes a second round trip to close it.
  if (readsInBatches_)
    db_->setAttribute(kPsqlUseDeclareFetch, rows > static_cast<long long>(kBatchRows) ? 1 : 0);
}

Connection &App::trailConnection() {
  if (!trail_)
    trail_ = connectAgain();
  return *trail_;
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

frame::HostSession App::session(std::string_view company, std::string_view unit) {
  frame::HostSession s;
  s.company.set(company);
  s.unit.set(unit);
  s.dbmsName.set(db_->dbmsName());
  s.environment.set(db_->env());
  s.connection.set(db_->conn());
  return s;
}

} // namespace ledger
