/*
 * Gives each test its own database, environment and scratch files on SQLite, PostgreSQL or
 * MariaDB, and removes them afterwards. Database creates a private store (a fresh SQLite file, a
 * PostgreSQL schema or a MariaDB database), loads the empty schema into it and drops it on
 * destruction. Journal, ModuleRootWithout and DiagnosticsResult each set an environment variable
 * for their lifetime and clear or reset it when destroyed. EngineTest::SetUp builds the journal,
 * database and session in that order, and TearDown releases them in reverse. Free helpers build
 * connection strings, quoted literals and engine-specific triggers.
 */
#include "testbed/testbed.hpp"

#include "standins/environment.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace testbed {

namespace {

// Combines the process id, a process-wide counter and a random hex number. Names stay distinct
// across parallel test processes and across repeated calls in one process, e.g. "4242_0_9f3a1c".
std::string uniqueSuffix() {
  static std::atomic<int> counter{0};
  std::random_device random;
  std::ostringstream out;
  out << getpid() << "_" << counter++ << "_" << std::hex << random();
  return out.str();
}

std::filesystem::path scratchDirectory() {
  const char *tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The directory is created on every call, which does nothing
  // when it already exists.
  auto dir = std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "ledger-tests";
  std::filesystem::create_directories(dir);
  return dir;
}

// The build's module root, unless the environment names another (an empty
// MODULE_ROOT names none).
struct ModuleRootDefault {
  // The constructor of this namespace-scope object runs when the program starts, before any test.
  // MODULE_ROOT then points at the build root unless it was set to a non-empty value.
  ModuleRootDefault() {
    const char *root = std::getenv("MODULE_ROOT");
    if (root == nullptr || *root == '\0')
      setenv("MODULE_ROOT", TESTBED_MODULE_ROOT, 1);
  }
} moduleRootDefault;

// Ensures that attributes appended afterwards start a new key. An empty string stays empty rather
// than becoming ";".
std::string withSemicolon(std::string connection) {
  if (!connection.empty() && connection.back() != ';')
    connection += ';';
  return connection;
}

} // namespace

// A non-empty environment value overrides the local default. The result always ends in ';', so
// attributes can follow it directly.
std::string pgConnectionString() {
  const char *configured = std::getenv("PG_TEST_CONNECT");
  if (configured != nullptr && *configured != '\0')
    return withSemicolon(configured);
  return "Driver=PostgreSQL ANSI;Server=127.0.0.1;Port=54329;Database=postgres;UID=postgres;PWD=;";
}

std::string mariadbConnectionString() {
  const char *configured = std::getenv("MARIADB_TEST_CONNECT");
  if (configured != nullptr && *configured != '\0')
    return withSemicolon(configured);
  return "Driver=MariaDB Unicode;Server=127.0.0.1;Port=33306;Database=mysql;UID=root;PWD=;CHARSET=latin1;OPTION=2;";
}

// Replaces the value of an existing "Database=" key up to the next ';', or appends the key. For
// example, "Server=x;Database=mysql;UID=root;" with "t_1" becomes
// "Server=x;Database=t_1;UID=root;".
std::string withDatabase(std::string connection, const std::string &database) {
  const auto at = connection.find("Database=");
  if (at == std::string::npos)
    return withSemicolon(connection) + "Database=" + database + ";";
  const auto end = connection.find(';', at);
  return connection.replace(at, end == std::string::npos ? std::string::npos : end - at, "Database=" + database);
}

// Returns the statements that create a BEFORE trigger which aborts with the message when the
// condition holds; an empty condition means always. PostgreSQL needs two statements, the function
// and then the trigger. Its function returns OLD for DELETE because NEW is null there, and a
// BEFORE row trigger that returns null skips the row.
std::vector<std::string> refusingTrigger(Engine engine, const std::string &name, const std::string &event,
                                         const std::string &table, const std::string &condition,
                                         const std::string &message) {
  const std::string on = " BEFORE " + event + " ON " + table;
  const std::string when = condition.empty() ? "1 = 1" : condition;
  switch (engine) {
  case Engine::SQLite:
    return {"CREATE TRIGGER " + name + on + (condition.empty() ? "" : " WHEN " + condition) +
            " BEGIN SELECT RAISE(ABORT, " + sqlLiteral(message) + "); END"};
  case Engine::PostgreSQL:
    return {"CREATE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF " + when +
                " THEN RAISE EXCEPTION " + sqlLiteral(message) + "; END IF; RETURN " +
                (event == "DELETE" ? "OLD" : "NEW") + "; END $$",
            "CREATE TRIGGER " + name + on + " FOR EACH ROW EXECUTE FUNCTION " + name + "()"};
  case Engine::MariaDB:
    return {"CREATE TRIGGER " + name + on + " FOR EACH ROW BEGIN IF " + when +
            " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = " + sqlLiteral(message) + "; END IF; END"};
  }
  return {};
}

// Doubles each single quote and leaves backslashes as they are, so O'B becomes 'O''B'.
std::string sqlLiteral(std::string_view value) {
  std::string literal = "'";
  for (char c : value) {
    literal += c;
    if (c == '\'')
      literal += c;
  }
  return literal + "'";
}

schema::Engine dialectOf(Engine engine) {
  switch (engine) {
  case Engine::SQLite:
    return schema::Engine::SQLite;
  case Engine::PostgreSQL:
    return schema::Engine::PostgreSQL;
  case Engine::MariaDB:
    return schema::Engine::MariaDB;
  }
  // Reached only for a value outside the three enumerators.
  return schema::Engine::SQLite;
}

std::string engineName(Engine engine) { return schema::engineName(dialectOf(engine)); }

std::string engineParamName(const ::testing::TestParamInfo<Engine> &info) { return engineName(info.param); }

Database::Database(Engine engine, Behaviour behaviour, std::string_view attributes)
    : engine_(engine), behaviour_(behaviour) {
  odbcfault::Bypass bypass;
  if (engine == Engine::SQLite) {
    // The database file name is unique, so parallel tests never share a file.
    sqlitePath_ = (scratchDirectory() / ("db_" + uniqueSuffix() + ".sqlite")).string();
    connect("Driver=SQLite3;Database=" + sqlitePath_ + ";Timeout=5000;" + std::string(attributes));
  } else if (engine == Engine::PostgreSQL) {
    connect(pgConnectionString() + std::string(attributes));
    pgSchema_ = "t_" + uniqueSuffix();
    exec("CREATE SCHEMA " + pgSchema_);
    // Unqualified table names in later statements, including the schema setup below, resolve into
    // this test's own schema.
    exec("SET search_path TO " + pgSchema_);
  } else {
    const std::string server = mariadbConnectionString();
    mariadbDatabase_ = "t_" + uniqueSuffix();
    connect(server + std::string(attributes));
    exec("CREATE DATABASE " + mariadbDatabase_);
    // Reconnected to the new database, so that the connection string names
    // it for another process.
    db_.reset();
    // The first connection is closed before the second one opens.
    connect(withDatabase(server, mariadbDatabase_) + std::string(attributes));
  }
  // Runs after the session points at the fresh store, so every table lands there.
  for (const auto &statement : schema::statementsForEmptyDatabase(dialectOf(engine)))
    exec(statement);
}

Database::~Database() {
  odbcfault::Bypass bypass;
  if (db_ != nullptr) {
    // Turns autocommit back on so that the DROP below is not left in a transaction that a test
    // opened and never committed. tryExec keeps a cleanup failure from failing the test.
    SQLSetConnectAttr(db_->conn(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    if (!pgSchema_.empty())
      tryExec("DROP SCHEMA " + pgSchema_ + " CASCADE");
    if (!mariadbDatabase_.empty())
      tryExec("DROP DATABASE " + mariadbDatabase_);
    db_.reset();
  }
  if (!sqlitePath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(sqlitePath_, ignored);
    // Also removes the side files SQLite may leave next to the database.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
      std::filesystem::remove(sqlitePath_ + suffix, ignored);
  }
}

// Connected and set up as every host of ours sets up its connection.
void Database::connect(const std::string &connectionString) {
  connectionString_ = connectionString;
  try {
    // Assigning to db_ destroys any previous connection only after the new one has been built. On
    // failure db_ is left unchanged and the error names the connection string.
    db_ = std::make_unique<database::Connection>(connectionString, behaviour_);
  } catch (const database::DatabaseError &e) {
    throw std::runtime_error("cannot connect to " + engineName(engine_) + " (" + connectionString + "): " + e.what() +
                             ": " + e.driverMessage());
  }
}

// Reports success or failure without adding a test failure.
bool Database::tryExec(std::string_view sql) {
  odbcfault::Bypass bypass;
  return db_->succeeds(sql);
}

void Database::exec(std::string_view sql) {
  odbcfault::Bypass bypass;
  try {
    db_->exec(sql);
  } catch (const database::DatabaseError &e) {
    // A refused statement becomes a non-fatal test failure, and the test goes on.
    ADD_FAILURE() << engineName(engine_) << " refused: " << sql << "\n" << e.driverMessage();
  }
}

std::vector<Row> Database::query(std::string_view sql) {
  odbcfault::Bypass bypass;
  try {
    if (engine_ != Engine::MariaDB)
      return db_->query(sql);
    // The tests read CHAR values at their full width, as the other engines
    // return them; the modules work under the session's own mode, which is
    // back in force after the query.
    db_->exec("SET @testbed_mode = @@SESSION.sql_mode, "
              "SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',PAD_CHAR_TO_FULL_LENGTH')");
    auto rows = db_->query(sql);
    db_->exec("SET SESSION sql_mode = @testbed_mode");
    return rows;
  } catch (const database::DatabaseError &e) {
    ADD_FAILURE() << engineName(engine_) << " refused: " << sql << "\n" << e.driverMessage();
    // After a failure the caller sees no rows, as for an empty result.
    return {};
  }
}

std::string Database::scalar(std::string_view sql) {
  auto rows = query(sql);
  // No row, no column or NULL all give an empty string.
  if (rows.empty() || rows[0].empty() || !rows[0][0])
    return "";
  return *rows[0][0];
}

long Database::count(std::string_view table, std::string_view where) {
  std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
  if (!where.empty())
    sql += " WHERE " + std::string(where);
  // std::stol throws std::invalid_argument when scalar returns an empty string, e.g. after a
  // refused query.
  return std::stol(scalar(sql));
}

bool Database::autocommit() {
  odbcfault::Bypass bypass;
  return db_->autocommit();
}

// Copies the codes and the database's handles into the fields that are passed to modules, so db
// must outlive the session.
Session::Session(const Database &db, std::string_view companyCode, std::string_view unitCode, std::string_view dbms) {
  company.set(companyCode);
  unit.set(unitCode);
  dbmsName.set(dbms);
  environment.set(db.env());
  connection.set(db.conn());
}

Journal::Journal() {
  path_ = (scratchDirectory() / ("journal_" + uniqueSuffix() + ".log")).string();
  // Creates the file empty, so lines() returns nothing before any module writes to it.
  std::ofstream(path_).flush();
  setenv(standins::environment::kJournal, path_.c_str(), 1);
}

Journal::~Journal() {
  unsetenv(standins::environment::kJournal);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::vector<std::string> Journal::lines() const {
  std::vector<std::string> result;
  std::ifstream in(path_);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

std::vector<std::string> Journal::linesOf(std::string_view module) const {
  std::vector<std::string> result;
  for (auto &line : lines())
    if (line.compare(0, module.size(), module) == 0 && (line.size() == module.size() || line[module.size()] == '|'))
      result.push_back(line);
  return result;
}

std::vector<std::string> Journal::modules() const {
  std::vector<std::string> result;
  for (auto &line : lines())
    result.push_back(line.substr(0, line.find('|')));
  return result;
}

void Journal::clear() { std::ofstream(path_, std::ios::trunc).flush(); }

std::string dayFromToday(int days, const char *format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // mktime normalises the overflowing day, so January 31 plus 1 becomes February 1. Setting the
  // time to noon keeps a daylight-saving shift from moving the date.
  local.tm_mday += days;
  local.tm_hour = 12;
  std::mktime(&local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, format, &local);
  return buffer;
}

ModuleRootWithout::ModuleRootWithout(std::initializer_list<std::string> missing) {
  const std::filesystem::path real(TESTBED_MODULE_ROOT);
  const auto isMissing = [&](const std::filesystem::path &file) {
    return std::find(missing.begin(), missing.end(), file.stem().string()) != missing.end();
  };
  const auto root = scratchDirectory() / ("module-root-" + uniqueSuffix());
  root_ = root.string();
  // Mirrors the build tree with symlinks to every .so except those whose stem is listed, then
  // points MODULE_ROOT at the mirror.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(real)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".so")
      continue;
    if (isMissing(entry.path())) {
      // RTLD_NOLOAD only asks whether the library is already loaded. If it is, hiding it from the
      // root cannot take effect in this process.
      if (dlopen(entry.path().c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
        alreadyLoaded_ = true;
      continue;
    }
    const auto link = root / std::filesystem::relative(entry.path(), real);
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::create_symlink(entry.path(), link);
  }
  setenv("MODULE_ROOT", root_.c_str(), 1);
}

ModuleRootWithout::~ModuleRootWithout() {
  // Restores the build root, not whatever value MODULE_ROOT held before.
  setenv("MODULE_ROOT", TESTBED_MODULE_ROOT, 1);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

DiagnosticsResult::DiagnosticsResult(int result) {
  // Publishes the result for the process to read while this object lives.
  setenv(standins::environment::kDiagnosticsResult, std::to_string(result).c_str(), 1);
}
DiagnosticsResult::~DiagnosticsResult() { unsetenv(standins::environment::kDiagnosticsResult); }

void EngineTest::SetUp() {
  odbcfault::reset();
  journal_ = std::make_unique<Journal>();
  // The journal's environment variable is set before the database and modules exist.
  db_ = std::make_unique<Database>(GetParam());
  session_ = std::make_unique<Session>(*db_);
}

bool EngineTest::hideModules(std::initializer_list<std::string> modules) {
  hidden_ = std::make_unique<ModuleRootWithout>(modules);
  if (!hidden_->alreadyLoaded())
    return true;
  hidden_.reset();
  std::string names;
  for (const auto &module : modules)
    names += (names.empty() ? "" : ", ") + module;
  // GTEST_SKIP returns from the function it is written in, which must return void, so it sits in a
  // lambda. The caller must return when this function gives false.
  [&] {
    GTEST_SKIP() << "a module of " << names << " is already loaded in this process; run this test on its own "
                 << "(as ctest does)";
  }();
  return false;
}

void EngineTest::TearDown() {
  // The hidden root goes first, which restores MODULE_ROOT. The session is released before the
  // database whose handles it holds, and the journal is released last.
  hidden_.reset();
  odbcfault::reset();
  session_.reset();
  db_.reset();
  journal_.reset();
}

} // namespace testbed
