// The ledger program as a user runs it, for the end-to-end tests: the built
// program on a fresh SQLite file or a fresh server database per test, its
// output and exit code, and the database it leaves.
#pragma once

#include "store/db.hpp"
#include "testbed/testbed.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

extern char **environ;

namespace ledgertest {

using testbed::Engine;

struct Result {
  int exit = -1;
  std::string out, err;
};

inline std::string slurp(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A word for a shell command line, quoted.
inline std::string shellWord(const std::string &word) {
  std::string out = "'";
  for (char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using testbed::withDatabase;

// The test server of a server engine, as a connection string to a database
// that is always there.
inline std::string serverBase(Engine engine) {
  return engine == Engine::MariaDB ? testbed::mariadbConnectionString() : testbed::pgConnectionString();
}
inline std::string pgBase() { return testbed::pgConnectionString(); }

// A value as the modules store it: padded to its column's width, quoted.
inline std::string padded(std::string value, std::size_t width) {
  value.resize(width, ' ');
  return testbed::sqlLiteral(value);
}

// The words of a command line as a shell splits them (spaces, '...' and "...").
inline std::vector<std::string> shellWords(const std::string &line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord)
    words.push_back(word);
  return words;
}

// The demo's March for its unit MATRIZ, the period most tests post.
inline const std::vector<std::string> kMarch = {"post",   "-c",       "01",   "-u",       "MATRIZ",
                                                "--from", "01032024", "--to", "31032024", "--allow-partial"};

class LedgerProgram : public ::testing::TestWithParam<Engine> {
protected:
  void SetUp() override {
    std::random_device random;
    const std::string suffix = std::to_string(getpid()) + "_" + std::to_string(random() % 1000000);
    dir_ = std::filesystem::temp_directory_path() / ("ledger-cli-" + suffix);
    std::filesystem::create_directories(dir_);
    if (GetParam() == Engine::SQLite) {
      target_ = {"--db", (dir_ / "ledger.sqlite").string()};
    } else {
      database_ = "cli_" + suffix;
      ledger::Connection admin(serverBase(GetParam()));
      admin.exec("CREATE DATABASE " + database_);
      target_ = {"--connect", withDatabase(serverBase(GetParam()), database_)};
    }
  }

  void TearDown() override {
    db_.reset();
    if (!database_.empty()) {
      ledger::Connection admin(serverBase(GetParam()));
      // Sessions that a failed test left open (a run it did not wait for, a
      // lock it still holds) would hold up the drop: ended first on MariaDB,
      // as FORCE does on PostgreSQL.
      if (GetParam() == Engine::MariaDB)
        for (const auto &session : admin.query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = ?",
                                               {ledger::text(database_, database_.size())}))
          admin.succeeds("KILL " + session.at(0).value_or("0"));
      admin.exec("DROP DATABASE IF EXISTS " + database_ + (GetParam() == Engine::PostgreSQL ? " WITH (FORCE)" : ""));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A run of the program that has been started and not yet waited for.
  struct Started {
    pid_t pid = 0;
    std::string out, err;
  };

  // Starts the program with the test's database and the given arguments;
  // `tag` names its output files, so several runs can go at once. With
  // asNobody, the program runs as user nobody (the test runs as root in CI,
  // to whom every file is writable).
  Started start(std::vector<std::string> args, bool withTarget = true, const std::string &tag = "",
                bool asNobody = false) {
    std::vector<std::string> all = {program_};
    if (asNobody)
      all.insert(all.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    if (withTarget)
      all.insert(all.end(), target_.begin(), target_.end());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    Started started{0, (dir_ / ("stdout" + tag)).string(), (dir_ / ("stderr" + tag)).string()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, started.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (terminal_ >= 0)
      posix_spawn_file_actions_adddup2(&actions, terminal_, 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, started.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    // The program's environment is the test's, except that under
    // AddressSanitizer the program does not track dynamic TLS: the leak check
    // at exit can otherwise trip over a TLS block a driver left behind and
    // fail the run after the program's work is done.
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=intercept_tls_get_addr=0";
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("ASAN_OPTIONS="))
        asan = std::string(*e) + ":intercept_tls_get_addr=0";
      else if (!environment_.contains(std::string(entry.substr(0, entry.find('=')))))
        env.emplace_back(*e);
    }
    env.push_back(asan);
    for (const auto &[name, value] : environment_)
      if (value)
        env.push_back(name + "=" + *value);
    std::vector<char *> envp;
    for (auto &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&started.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
      started.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return started;
  }

  // Waits for a started run to end.
  Result finish(const Started &started) {
    Result r;
    if (started.pid != 0) {
      int status = 0;
      waitpid(started.pid, &status, 0);
      r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    r.out = slurp(started.out);
    r.err = terminal_ >= 0 ? "" : slurp(started.err);
    return r;
  }

  // Runs the program with the test's database and the given arguments.
  Result run(std::vector<std::string> args, bool withTarget = true, bool asNobody = false) {
    return finish(start(std::move(args), withTarget, "", asNobody));
  }

  // Runs the program with --json and returns the one object it printed (a
  // discarded value when it printed none, which fails the test); with `exit`,
  // the exit code the run must end with.
  nlohmann::json runJson(std::vector<std::string> args, std::optional<int> exit = std::nullopt) {
    args.insert(args.begin(), "--json");
    const Result r = run(args);
    if (exit) {
      EXPECT_EQ(r.exit, *exit) << r.out << r.err;
    }
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j;
  }

#ifdef XLSX_CELLS
  // What a workbook the program wrote (a file in the test's directory)
  // holds, as tests/xlsx_cells.py reads it.
  nlohmann::json workbook(const std::string &file) {
    const std::string out = (dir_ / "cells.json").string();
    const int status = std::system(
        ("/usr/bin/python3 " + shellWord(XLSX_CELLS) + " " + shellWord((dir_ / file).string()) + " > " + shellWord(out))
            .c_str());
    EXPECT_EQ(status, 0);
    return nlohmann::json::parse(slurp(out), nullptr, false);
  }
#endif

  // Runs the program with stderr on a terminal of its own; the result's err
  // is what the terminal showed.
  Result runOnTerminal(std::vector<std::string> args) {
    int master = -1;
    if (openpty(&master, &terminal_, nullptr, nullptr, nullptr) != 0)
      return {};
    Result r = run(std::move(args));
    close(terminal_);
    terminal_ = -1;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
      r.err.append(buffer, static_cast<std::size_t>(n));
    close(master);
    return r;
  }

  // A command line made of its words, a key and the words after it.
  static std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string> &key,
                                         const std::vector<std::string> &tail) {
    head.insert(head.end(), key.begin(), key.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  // An account of company 01's chart, written as the given bytes.
  void chartAccount(const std::string &account, const std::string &name) {
    db().exec("INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME) VALUES ('01', ?, ?)",
              {ledger::text(account, 11), ledger::text(name, 40)});
  }

  // An amount column in whole cents, in the test engine's SQL.
  std::string centsSql(const std::string &amount) const {
    return schema::cents(testbed::dialectOf(GetParam()), amount);
  }

  // The test's engine as the benchmark programs name it (--engine).
  std::string benchEngine() const {
    std::string name = testbed::engineName(GetParam());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name;
  }

  // The test's database as a connection string, for connections of the
  // test's own.
  std::string connection() const {
    return GetParam() == Engine::SQLite ? "Driver=SQLite3;Database=" + target_[1] + ";" : target_[1];
  }

  // The test's database, opened for checking what the program left.
  ledger::Connection &db() {
    if (!db_) {
      db_ = std::make_unique<ledger::Connection>(connection());
      // The tests' own statements join text with ||, as standard SQL does.
      if (GetParam() == Engine::MariaDB)
        db_->exec("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',PIPES_AS_CONCAT')");
    }
    return *db_;
  }
  long long count(const std::string &sql) { return db().count(sql); }

  // The server's sessions on the test's database (other tests on the same
  // server have their own): those waiting for a row of `table` that another
  // transaction holds, and all but the one db() checks with.
  long long sessionsWaitingForARowOf(const std::string &table) {
    if (GetParam() != Engine::MariaDB) {
      // The first waiter for a row holds the row's tuple lock while it waits
      // for the holder's transaction.
      std::string name = table;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      return count("SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE a.datname = "
                   "current_database() AND a.wait_event_type = 'Lock' AND l.locktype = 'tuple' AND l.granted AND "
                   "l.relation = to_regclass(" +
                   testbed::sqlLiteral(name) + ")");
    }
    // MariaDB: the storage engine's monitor, which is written when asked (its
    // lock tables in information_schema are a copy refreshed only once no
    // one has read them for 0.1 s, which tests polling side by side never
    // allow). A waiting transaction names the lock it waits for.
    const std::string monitor = db().query("SHOW ENGINE INNODB STATUS").at(0).at(2).value_or("");
    const std::string waitedRow = " of table `" + database_ + "`.`" + table + "` ";
    long long waiting = 0;
    for (std::size_t at = monitor.find("\n---TRANSACTION"); at != std::string::npos;) {
      const std::size_t next = monitor.find("\n---TRANSACTION", at + 1);
      const std::string transaction = monitor.substr(at, next == std::string::npos ? next : next - at);
      const std::size_t waits = transaction.find("FOR THIS LOCK TO BE GRANTED:");
      if (waits != std::string::npos && transaction.find(waitedRow, waits) != std::string::npos)
        ++waiting;
      at = next;
    }
    return waiting;
  }
  long long otherSessions() {
    return count(GetParam() == Engine::MariaDB
                     ? "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND ID <> "
                       "CONNECTION_ID()"
                     : "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                       "pg_backend_pid()");
  }

  // What a failed command must not change.
  std::string snapshot() {
    return db().scalar("SELECT COUNT(*) FROM CTBALCON") + "|" +
           db().scalar("SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_FLAG_CTB = 'S'") + "|" +
           db().scalar("SELECT COUNT(*) FROM VNDAITCE") + "|" + db().scalar("SELECT MAX(APERI_DATA) FROM CTBAPERI");
  }

  void demo() {
    const Result r = run({"demo"});
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
    // The next command it suggests names the same database.
    EXPECT_THAT(r.out, ::testing::HasSubstr(GetParam() == Engine::SQLite
                                                ? "Next: ledger --db " + target_[1] + " post "
                                                : std::string("Next: ledger --connect <the same connection> post ")));
  }

  // For a run as user nobody: the program and its module root where nobody
  // can reach them, in the test's own directory (linked where the file system
  // allows, copied where not), since the build tree may lie inside a
  // directory only its owner can enter (a private home or temporary
  // directory). Returns why nobody still cannot reach them, "" once they are
  // in place; every later run of the test uses the copy.
  std::string reachableByNobody() {
    namespace fs = std::filesystem;
    for (fs::path p = dir_.parent_path();; p = p.parent_path()) {
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        return "user nobody cannot enter " + p.string() + ", which holds the test's directory";
      if (p == p.root_path())
        break;
    }
    const fs::path copy = dir_ / "program";
    const char *root = std::getenv("MODULE_ROOT");
    const fs::path modules = root != nullptr && *root != '\0' ? root : TESTBED_MODULE_ROOT;
    auto place = [&](fs::copy_options how) {
      std::error_code error;
      fs::remove_all(copy, error);
      fs::create_directories(copy, error);
      if (!error)
        fs::copy(program_, copy / "ledger", how, error);
      if (!error)
        fs::copy(modules, copy / "modules", how | fs::copy_options::recursive, error);
      return !error;
    };
    if (!place(fs::copy_options::create_hard_links) && !place(fs::copy_options::none))
      return "the program cannot be copied into " + copy.string();
    program_ = (copy / "ledger").string();
    environment_["MODULE_ROOT"] = (copy / "modules").string();
    return "";
  }

  // The demo's database with its March posted.
  void demoPosted() {
    demo();
    const Result r = run(kMarch);
    ASSERT_EQ(r.exit, 0) << r.out << r.err;
  }

  std::filesystem::path dir_;
  std::string program_ = LEDGER_PROGRAM;
  // Variables the program's environment has instead of the test's (nullopt:
  // not set at all).
  std::map<std::string, std::optional<std::string>> environment_;
  std::vector<std::string> target_;
  std::string database_;
  std::unique_ptr<ledger::Connection> db_;
  int terminal_ = -1; // while it is not -1, the program's stderr goes to this terminal
};

} // namespace ledgertest
