// The test bed: a fresh database per test on a real ODBC driver (SQLite
// through sqliteodbc, PostgreSQL through psqlODBC, MariaDB through its own
// driver), the session fields a host
// passes to a module, module calls through the real loader, and the journal
// of calls that the host stand-ins write.
#pragma once

#include "database/connection.hpp"
#include "frame/frame.hpp"
#include "schema/schema.hpp"
#include "testbed/odbcfault.hpp"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testbed {

enum class Engine { SQLite, PostgreSQL, MariaDB };
using Behaviour = database::OdbcBehaviour;

std::string engineName(Engine engine);
// The program's own engine value for a test engine.
schema::Engine dialectOf(Engine engine);

// How a test reaches the test servers: the connection string of the
// PostgreSQL cluster (PG_TEST_CONNECT, or the local test port) and of the
// MariaDB server (MARIADB_TEST_CONNECT, or its local test port), each naming
// a database that is always there.
std::string pgConnectionString();
std::string mariadbConnectionString();
// The connection string with its Database= set to `database`.
std::string withDatabase(std::string connection, const std::string &database);

using database::Row;

// A fresh database with every table of the schema, on its own connection.
// SQLite: a new database file in a temporary directory. PostgreSQL: a new
// schema on the test cluster, dropped at the end. MariaDB: a new database on
// the test server, dropped at the end.
class Database {
public:
  // `attributes` are added to the connection string (for example a driver
  // setting such as "Protocol=7.4-1;").
  explicit Database(Engine engine, Behaviour behaviour = Behaviour::Odbc3, std::string_view attributes = "");
  ~Database();
  Database(const Database &) = delete;
  Database &operator=(const Database &) = delete;

  Engine engine() const { return engine_; }
  SQLHENV env() const { return db_->env(); }
  SQLHDBC conn() const { return db_->conn(); }

  // Runs a statement; a failure fails the test with the driver's message.
  void exec(std::string_view sql);
  // Runs a statement and tells whether it succeeded (no test failure).
  bool tryExec(std::string_view sql);
  // All rows, every column as text (std::nullopt for NULL).
  std::vector<Row> query(std::string_view sql);
  // The first column of the first row ("" when there is none or it is NULL).
  std::string scalar(std::string_view sql);
  long count(std::string_view table, std::string_view where = "");

  // Autocommit state of the connection as the driver reports it.
  bool autocommit();

  // How another process reaches the same database: the connection string
  // this one connected with and, on PostgreSQL, the schema its tables are in
  // (empty on the other engines).
  const std::string &connectionString() const { return connectionString_; }
  const std::string &schema() const { return pgSchema_; }

private:
  void connect(const std::string &connectionString);

  Engine engine_;
  Behaviour behaviour_;
  std::unique_ptr<database::Connection> db_;
  std::string sqlitePath_;
  std::string pgSchema_;
  std::string mariadbDatabase_;
  std::string connectionString_;
};

// The caller's session fields, laid out as a host lays them out.
struct Session : frame::HostSession {
  Session(const Database &db, std::string_view companyCode = "01", std::string_view unitCode = "MATRIZ",
          std::string_view dbms = "SQLITE");
};

// A field of the given kind holding a value (padded to its width).
template <class Field> Field field(std::string_view value) {
  Field f;
  f.set(value);
  return f;
}
template <std::size_t N> frame::Text<N> text(std::string_view value) { return field<frame::Text<N>>(value); }
template <std::size_t N> frame::Digits<N> digits(std::string_view value) { return field<frame::Digits<N>>(value); }

// The statements that make the database refuse, with `message`, each row
// that `event` ("INSERT", "UPDATE" or "DELETE") brings to `table` where
// `condition` holds (an SQL condition on NEW or OLD; empty for every row):
// a trigger named `name`, in the engine's own dialect.
std::vector<std::string> refusingTrigger(Engine engine, const std::string &name, const std::string &event,
                                         const std::string &table, const std::string &condition,
                                         const std::string &message);

// A value as an SQL string literal, every single quote doubled (for the
// tests' own seeding and checking statements).
std::string sqlLiteral(std::string_view value);

// The day `days` from today by the system's clock, in a strftime format.
std::string dayFromToday(int days, const char *format = "%Y%m%d");

// Calls a module of the build's module root through the real loader.
template <class... Fields> frame::CallStatus callModule(std::string_view modulePath, Fields *...args) {
  return frame::ModuleLoader::call(modulePath, args...);
}

// The journal of host stand-in calls: MODULE_JOURNAL points at a fresh file
// for the life of this object. One line per call: the module name, then each
// argument after a "|": text and digit fields as their bytes (a byte outside
// printable ASCII, "|" and "\" as \xNN), handles as "#0" when zero and
// "#h" otherwise.
class Journal {
public:
  Journal();
  ~Journal();
  std::vector<std::string> lines() const;
  // Lines of the named module only.
  std::vector<std::string> linesOf(std::string_view module) const;
  // The module names in call order.
  std::vector<std::string> modules() const;
  void clear();

private:
  std::string path_;
};

// While it lives, MODULE_ROOT is a copy of the build's module root (links)
// without the named modules, so a call of one of those finds no library. The
// build's own root stays as it is, for tests running beside this one.
class ModuleRootWithout {
public:
  explicit ModuleRootWithout(std::initializer_list<std::string> missing);
  ~ModuleRootWithout();
  ModuleRootWithout(const ModuleRootWithout &) = delete;
  ModuleRootWithout &operator=(const ModuleRootWithout &) = delete;
  // A module this process has already loaded stays found: the loader keeps
  // every entry it has found for the life of the process. Such a test must
  // run in a process of its own (as CTest runs every test).
  bool alreadyLoaded() const { return alreadyLoaded_; }
  // The copy, for a program given its module root on the command line.
  const std::string &path() const { return root_; }

private:
  std::string root_;
  bool alreadyLoaded_ = false;
};

// Makes SQLERRDL return the given result while this object lives.
class DiagnosticsResult {
public:
  explicit DiagnosticsResult(int result);
  ~DiagnosticsResult();
};

// Whether the driver answers SQL_NO_DATA to an UPDATE or DELETE that touches
// no row: under ODBC 3 behaviour, except on MariaDB, whose driver answers
// SQL_SUCCESS under either behaviour.
inline bool noRowIsNoData(Engine engine, Behaviour behaviour) {
  return behaviour == Behaviour::Odbc3 && engine != Engine::MariaDB;
}

// Every engine, for parameterised tests.
inline const auto kEngines = ::testing::Values(Engine::SQLite, Engine::PostgreSQL, Engine::MariaDB);
std::string engineParamName(const ::testing::TestParamInfo<Engine> &info);

// A fixture with a fresh database per test on the parameter's engine, ODBC 3
// behaviour, a journal, and faults reset.
class EngineTest : public ::testing::TestWithParam<Engine> {
protected:
  void SetUp() override;
  void TearDown() override;
  Database &db() { return *db_; }
  Session &session() { return *session_; }
  Journal &journal() { return *journal_; }

  // Hides the named modules' libraries for the rest of the test (see
  // ModuleRootWithout). A module this process has already loaded cannot be
  // hidden: the test is then marked skipped and the answer is false, on which
  // the test returns.
  [[nodiscard]] bool hideModules(std::initializer_list<std::string> modules);

  std::unique_ptr<Database> db_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<ModuleRootWithout> hidden_;
};

} // namespace testbed
