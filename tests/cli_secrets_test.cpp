// The connection's password stays out of the process list and out of
// everything the program prints: the connection comes from LEDGER_CONNECT or
// a private --connect-file, a multi-unit post hands it to its units through
// their environment, and a connection string that is echoed is masked.
#include "ledger_program.hpp"
#include "secrets.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

constexpr const char *kSecret = "s3cret-Pa55";

TEST(MaskSecrets, PasswordValuesAreMaskedWhereverAConnectionStringIsQuoted) {
  const std::pair<std::string, std::string> cases[] = {
      {"Driver=PostgreSQL ANSI;UID=ledger;PWD=s3cret;Server=db", "Driver=PostgreSQL ANSI;UID=ledger;PWD=***;Server=db"},
      {"DSN=x;Password = {a;b}}c};Port=1", "DSN=x;Password = ***;Port=1"},
      {"pwd=s3cret", "pwd=***"},
      {"argument not expected: Driver=X;password=s3cret and more", "argument not expected: Driver=X;password=***"},
      {"UID=pwd;MYPWD=visible;Database=pwd.sqlite", "UID=pwd;MYPWD=visible;Database=pwd.sqlite"},
      {"no connection string here", "no connection string here"},
  };
  for (const auto &[given, masked] : cases)
    EXPECT_EQ(ledger::maskSecrets(given), masked) << given;
}

class ConnectionSecrets : public LedgerProgram {
protected:
  void TearDown() override {
    LedgerProgram::TearDown();
    if (!user_.empty()) {
      ledger::Connection admin(serverBase(GetParam()));
      admin.exec("DROP USER IF EXISTS '" + user_ + "'@'%'");
    }
  }

  // The test's database, reached with a password that must never show. The
  // MariaDB test server checks it: there the connection is a user of the
  // test's own, which has this password from now on (the SQLite driver
  // ignores it; the PostgreSQL test cluster trusts its local users).
  std::string connectionWithPassword(const std::string &password = kSecret) {
    if (GetParam() == Engine::SQLite)
      return "Driver=SQLite3;Database=" + target_[1] + ";Timeout=10000;PWD=" + password + ";";
    std::string connection = target_[1];
    if (GetParam() == Engine::MariaDB) {
      ledger::Connection admin(serverBase(GetParam()));
      if (user_.empty()) {
        user_ = "secrets_" + database_.substr(4);
        admin.exec("CREATE USER '" + user_ + "'@'%' IDENTIFIED BY " + testbed::sqlLiteral(password));
        admin.exec("GRANT SELECT, INSERT, UPDATE, DELETE ON " + database_ + ".* TO '" + user_ + "'@'%'");
      } else {
        admin.exec("ALTER USER '" + user_ + "'@'%' IDENTIFIED BY " + testbed::sqlLiteral(password));
      }
      const auto at = connection.find("UID=");
      connection.replace(at, connection.find(';', at) - at, "UID=" + user_);
    }
    return withPassword(connection, password);
  }
  static std::string withPassword(std::string connection, const std::string &password) {
    const auto at = connection.find("PWD=");
    if (at == std::string::npos)
      return connection + ";PWD=" + password + ";";
    return connection.replace(at, connection.find(';', at) - at, "PWD=" + password);
  }

  std::string connectFile(mode_t mode) {
    const std::string path = (dir_ / "connection").string();
    std::ofstream(path) << connectionWithPassword() << "\n";
    chmod(path.c_str(), mode);
    return path;
  }

  void expectNoSecret(const Result &r) {
    EXPECT_THAT(r.out, Not(HasSubstr(kSecret)));
    EXPECT_THAT(r.err, Not(HasSubstr(kSecret)));
  }
  std::string user_; // MariaDB's user of the test
};

TEST_P(ConnectionSecrets, ConnectionFromTheEnvironmentOrAPrivateFile) {
  demo();
  const std::vector<std::string> check = {"account-in-use", "-c", "01", "99999999"};

  environment_[ledger::kConnectVariable] = connectionWithPassword();
  Result r = run(check, false);
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  // --db names the embedded file: the variable does not override it.
  r = run({"--db", (dir_ / "other.sqlite").string(), "account-in-use", "-c", "01", "99999999"}, false);
  EXPECT_EQ(r.exit, 3) << r.out << r.err;
  environment_[ledger::kConnectVariable] = std::nullopt;

  for (const mode_t mode : {0644, 0640, 0604, 0660}) {
    r = run(joined({"--connect-file", connectFile(mode)}, check, {}), false);
    EXPECT_EQ(r.exit, 2) << std::oct << mode << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr("chmod 600"));
    expectNoSecret(r);
  }
  r = run(joined({"--json", "--connect-file", connectFile(0600)}, check, {}), false);
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  r = run(joined({"--connect-file", (dir_ / "missing").string()}, check, {}), false);
  EXPECT_EQ(r.exit, 2) << r.out << r.err;
}

// Each unit of a multi-unit post runs in a process of its own: the process
// list, sampled while the run goes on, never shows the password, though it
// shows the units' processes.
TEST_P(ConnectionSecrets, UnitProcessesGetTheConnectionOutsideTheirArguments) {
  demo();
  // A password of this test alone: other tests may show theirs meanwhile.
  const std::string password = kSecret + std::to_string(getpid()) + dir_.filename().string();
  environment_[ledger::kConnectVariable] = connectionWithPassword(password);
  const Started started = start(
      {"post", "-c", "01", "--all-units", "--from", "01032024", "--to", "31032024", "--allow-partial", "--jobs", "1"},
      false);
  ASSERT_NE(started.pid, 0);
  bool sawUnit = false, sawSecret = false;
  int status = 0;
  while (waitpid(started.pid, &status, WNOHANG) == 0) {
    FILE *ps = popen("ps -eo args=", "r");
    ASSERT_NE(ps, nullptr);
    char line[8192];
    while (fgets(line, sizeof line, ps) != nullptr) {
      const std::string_view process(line);
      sawSecret |= process.find(password) != std::string_view::npos;
      sawUnit |= process.find(" post -c 01 -u ") != std::string_view::npos;
    }
    pclose(ps);
  }
  EXPECT_FALSE(sawSecret) << "the password showed in the process list";
  EXPECT_TRUE(sawUnit) << "no unit's process was seen";
  Result r;
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(started.out);
  r.err = slurp(started.err);
  EXPECT_EQ(r.exit, 1) << r.out << r.err; // FILIAL01 is locked in the demo
  EXPECT_THAT(r.out, HasSubstr("unit MATRIZ: done"));
  expectNoSecret(r);
  // Nor does the trail of the run.
  EXPECT_GT(count("SELECT COUNT(*) FROM GRLATRIL WHERE RTRIM(ATRIL_COMANDO) = 'post'"), 0);
  EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM GRLATRIL WHERE ATRIL_ARGUMENTOS LIKE '%") + kSecret +
                  "%' OR ATRIL_ALTERACOES LIKE '%" + kSecret + "%'"),
            0);
}

// Every way a connection string can come back to the user masks its
// password: a usage error quoting an argument, in text and in JSON, and a
// connection the driver refuses.
TEST_P(ConnectionSecrets, EchoedConnectionStringsAreMasked) {
  for (const bool json : {false, true}) {
    std::vector<std::string> args = {"account-in-use", "-c", "01", "99999999", connectionWithPassword()};
    if (json)
      args.insert(args.begin(), "--json");
    const Result r = run(args, false);
    EXPECT_EQ(r.exit, 2) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr("PWD=***"));
    expectNoSecret(r);
  }
  // A driver that is not there, and (on MariaDB, which checks it) a wrong
  // password.
  std::vector<std::string> refused = {std::string("Driver=No Such Driver;UID=u;PWD=") + kSecret + ";"};
  if (GetParam() == Engine::MariaDB)
    refused.push_back(withPassword(connectionWithPassword(), std::string("not-") + kSecret));
  for (const auto &connection : refused) {
    environment_[ledger::kConnectVariable] = connection;
    const Result r = run({"--json", "account-in-use", "-c", "01", "99999999"}, false);
    EXPECT_EQ(r.exit, 3) << r.out << r.err;
    expectNoSecret(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, ConnectionSecrets, testbed::kEngines, testbed::engineParamName);

} // namespace
