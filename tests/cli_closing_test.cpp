// Closed periods and the audit trail: a close refuses while invoices are
// still to post; nothing on or before the closed date is posted or undone
// until a reopen with a reason; every command that changes the database
// leaves one trail record (a failed one none, a post that fails part-way one
// with what it committed); a close and a post of one unit never overlap; on
// a server the program's own user cannot alter the trail.
#include "ledger_program.hpp"
#include "store/locks.hpp"

#include <nlohmann/json.hpp>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;
using nlohmann::json;

class Closing : public LedgerProgram {
protected:
  std::string closedDate() { return db().scalar("SELECT AFECH_DATA FROM CTBAFECH WHERE AFECH_UNIDADE = 'MATRIZ  '"); }
  long long records() { return count("SELECT COUNT(*) FROM GRLATRIL"); }
  // The trail of company 01 as `ledger audit` lists it.
  json trail() { return runJson({"audit", "-c", "01"})["records"]; }

  // Every invoice of the unit is posted whole (flag "S" with entries) or not
  // at all (a space, no entries).
  void expectLedgerInvariant() {
    EXPECT_EQ(count("SELECT COUNT(*) FROM VNDANFCD h WHERE h.ANFCD_UNIDADE = 'MATRIZ  ' AND (h.ANFCD_FLAG_CTB = 'S') "
                    "<> EXISTS (SELECT 1 FROM CTBALCON e WHERE e.UNIDADE = h.ANFCD_UNIDADE AND "
                    "e.NUM_NOTA = h.ANFCD_NUM_NOTA)"),
              0);
  }
};

// March posted (1005 is left: its item has no sales parameters; 1006 has
// nothing to post): a close up to 31/03 lists 1005 and closes nothing until
// told --allow-unposted, which the trail records; later posts list it as in
// a closed period.
TEST_P(Closing, CloseRefusesWhileInvoicesAreStillToPost) {
  ASSERT_NO_FATAL_FAILURE(demoPosted());
  const long long before = records();
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char *message;
  };
  const Case refused[] = {
      {{"close", "-c", "01", "-u", "MATRIZ", "--to", "15042024"}, 2, "after the date unit MATRIZ is posted up to"},
      {{"close", "-c", "01", "-u", "MATRIZ", "--to", "29022024"}, 2, "closed up to and including 29/02/2024 already"},
      {{"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024"}, 1, "still to post"},
  };
  for (const auto &c : refused) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args[6] << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args[6];
    EXPECT_EQ(closedDate(), "20240229") << c.args[6];
  }
  const json listed = runJson({"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  ASSERT_EQ(listed["unposted"].size(), 1u) << listed.dump();
  EXPECT_EQ(listed["unposted"][0]["invoice"], "0000001005");
  EXPECT_EQ(records(), before);

  const json closed =
      runJson({"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-unposted", "--reason", "IVA março"});
  EXPECT_EQ(closed["exit"], 0) << closed.dump();
  EXPECT_EQ(closedDate(), "20240331");
  const json record = trail().back();
  EXPECT_EQ(record["command"], "close");
  EXPECT_EQ(record["changes"]["closedDate"], json::parse(R"({"before":"2024-02-29","after":"2024-03-31"})"));
  EXPECT_EQ(record["changes"]["reason"], "IVA março");
  EXPECT_EQ(record["changes"]["unposted"], json::parse(R"([{"invoice":"0000001005","date":"2024-03-20"}])"));

  const json status = runJson({"status", "-c", "01", "-u", "MATRIZ"});
  EXPECT_EQ(status["postedUpTo"], "2024-03-31");
  EXPECT_EQ(status["closedDate"], "2024-03-31");
  EXPECT_EQ(status["unpostedInClosedPeriod"], 1);

  const json april = runJson({"post", "-c", "01", "-u", "MATRIZ", "--to", "02042024"});
  EXPECT_EQ(april["exit"], 0) << april.dump();
  ASSERT_EQ(april["inClosedPeriod"].size(), 1u);
  EXPECT_EQ(april["inClosedPeriod"][0]["invoice"], "0000001005");
  EXPECT_THAT(april["inClosedPeriod"][0]["reason"].get<std::string>(), HasSubstr("in a closed period"));
  expectLedgerInvariant();
}

// Closed up to 05/03 (invoice 1001's day; 1002 moved to the day after): the
// day itself is neither posted nor undone, the day after is; a reopen needs
// a reason and then lets the day itself be undone.
TEST_P(Closing, NothingOnOrBeforeTheClosedDateIsPostedOrUndone) {
  demo();
  db().exec("UPDATE VNDANFCD SET ANFCD_DATA_EMISSAO = '20240306' WHERE ANFCD_NUM_NOTA = '0000001002'");
  ASSERT_EQ(run(kMarch).exit, 0);
  ASSERT_EQ(run({"close", "-c", "01", "-u", "MATRIZ", "--to", "05032024"}).exit, 0);
  const std::vector<std::string> unit = {"-c", "01", "-u", "MATRIZ"};
  struct Case {
    std::vector<std::string> args;
    int exit;
    const char *message;
  };
  const Case cases[] = {
      {{"unpost", "--invoice", "1001"}, 2, "invoice 0000001001 (emitted 05/03/2024) is in a closed period"},
      {{"unpost", "--invoice", "990"}, 2, "closed up to and including 05/03/2024"},
      {{"unpost", "--from", "01032024", "--to", "31032024"}, 2, "0000001001"},
      {{"post", "--from", "05032024", "--to", "31032024", "--allow-partial"},
       2,
       "--from 05032024 is in a closed period"},
      {{"unpost", "--invoice", "1002"}, 0, ""},
      {{"post", "--from", "06032024", "--to", "31032024", "--allow-partial"}, 0, ""},
      {{"reopen", "--to", "04032024"}, 2, "--reason is required"},
      {{"reopen", "--to", "04032024", "--reason", " "}, 2, "give the reason"},
      {{"reopen", "--to", "05032024", "--reason", "correction"}, 2, "moves the date back"},
      {{"reopen", "--to", "04032024", "--reason", "correction"}, 0, ""},
      {{"unpost", "--invoice", "1001"}, 0, ""},
  };
  for (const auto &c : cases) {
    const std::string before = snapshot() + closedDate();
    const Result r = run(joined({c.args[0]}, unit, {c.args.begin() + 1, c.args.end()}));
    std::string shown;
    for (const auto &a : c.args)
      shown += a + " ";
    EXPECT_EQ(r.exit, c.exit) << shown << r.out << r.err;
    if (c.exit != 0) {
      EXPECT_THAT(r.err, HasSubstr(c.message)) << shown;
      EXPECT_EQ(snapshot() + closedDate(), before) << shown;
    }
  }
  EXPECT_EQ(closedDate(), "20240304");
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001002'"), 22);
  EXPECT_EQ(count("SELECT COUNT(*) FROM CTBALCON WHERE NUM_NOTA = '0000001001'"), 0);
  const json reopened = runJson({"audit", "-c", "01", "-u", "MATRIZ", "--command", "reopen"})["records"];
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(reopened[0]["changes"]["reason"], "correction");
  expectLedgerInvariant();
}

// One record per command that changed the database, with what it changed;
// none for a command that only reads or is refused. The arguments never
// hold the global options (the connection string).
TEST_P(Closing, EveryCommandThatChangesTheDatabaseLeavesOneRecord) {
  demo();
  json all = trail();
  ASSERT_EQ(all.size(), 4u) << all.dump();
  EXPECT_EQ(all[0]["command"], "demo");
  EXPECT_EQ(all[0]["company"], nullptr);
  EXPECT_EQ(all[1]["command"], "post");
  EXPECT_EQ(all[1]["changes"]["run"], "started");
  EXPECT_EQ(all[2]["command"], "post");
  EXPECT_EQ(all[2]["changes"]["entriesWritten"], 4);
  EXPECT_EQ(all[3]["command"], "close");

  struct Case {
    std::vector<std::string> args;
    const char *command; // nullptr: no record
    const char *changes; // a part of what the record says changed
  };
  const Case cases[] = {
      {{"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102"},
       "item-account add",
       R"({"inserted":{"VNDAITCE":1}})"},
      {{"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102", "--revenue", "31101002"},
       "item-account change",
       R"({"updated":{"VNDAITCE":1}})"},
      {{"item-account", "remove", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102"},
       "item-account remove",
       R"({"removed":{"VNDAITCE":1}})"},
      {{"purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "5949"},
       "purge fiscal-code",
       R"({"removed":{"GRLACOFI":1,"VNDAITCE":0}})"},
      {{"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-003", "--text", "descontinuado"},
       "purge product",
       R"({"written":{"GRLAAUDT":1}})"},
      {kMarch, "post", R"({"status":"00000","invoicesPosted":5,"entriesWritten":62,"written":{"CTBALCON":62}})"},
      {{"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"},
       "post",
       R"({"status":"00001","invoicesPosted":0,"entriesWritten":0,"refused":true})"},
      {{"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"},
       "unpost",
       R"({"removed":{"CTBALCON":22},"updated":{"VNDANFCD":1}})"},
      {{"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"}, nullptr, ""},
      {{"balance", "-c", "01", "-u", "MATRIZ"}, nullptr, ""},
      {{"status", "-c", "01", "-u", "MATRIZ"}, nullptr, ""},
      {{"init"}, nullptr, ""},
  };
  for (const auto &c : cases) {
    const long long before = records();
    const Result r = run(c.args);
    if (c.command == nullptr) {
      EXPECT_EQ(records(), before) << c.args[0] << r.out << r.err;
      continue;
    }
    // A posting run records its start, then its outcome.
    ASSERT_EQ(records(), before + (c.args[0] == "post" ? 2 : 1)) << c.args[0] << " " << c.args[1] << r.out << r.err;
    const json record = trail().back();
    EXPECT_EQ(record["command"], c.command);
    EXPECT_THAT(record["arguments"].get<std::string>(),
                testing::AllOf(Not(HasSubstr("--db")), Not(HasSubstr("--connect")), Not(HasSubstr("Driver"))))
        << record.dump();
    const json expected = json::parse(c.changes);
    for (const auto &[key, value] : expected.items())
      EXPECT_EQ(record["changes"][key], value) << c.command << " " << key << ": " << record.dump();
  }
  json unpost = trail().back();
  EXPECT_EQ(unpost["arguments"], "-c 01 -u MATRIZ --invoice 1002");
  // With the digest of the entries removed (verify's).
  EXPECT_EQ(unpost["changes"]["invoices"][0]["digest"].get<std::string>().size(), 64u) << unpost.dump();
  unpost["changes"]["invoices"][0].erase("digest");
  EXPECT_EQ(unpost["changes"]["invoices"],
            json::parse(R"([{"invoice":"0000001002","emitted":"2024-03-08","entries":22,"debit":"6182.25",)"
                        R"("credit":"6182.25"}])"));
  EXPECT_EQ(unpost["unit"], "MATRIZ");
  EXPECT_FALSE(unpost["when"].get<std::string>().empty());
  EXPECT_FALSE(unpost["osUser"].get<std::string>().empty());
  EXPECT_EQ(unpost["databaseUser"].is_null(), GetParam() == Engine::SQLite);

  // The listing narrows by command group and by day, and prints CSV.
  EXPECT_EQ(runJson({"audit", "-c", "01", "--command", "purge"})["count"], 2);
  EXPECT_EQ(runJson({"audit", "-c", "01", "--to", "01012000"})["count"], 0);
  const Result csv = run({"--csv", "audit", "-c", "01", "-u", "MATRIZ", "--command", "unpost"});
  EXPECT_THAT(csv.out, HasSubstr("record,when,databaseUser,osUser,company,unit,command,arguments,changes\r\n"));
  // The arguments begin with "-": a spreadsheet must not read them as a formula.
  EXPECT_THAT(csv.out, HasSubstr(",unpost,\"'-c 01 -u MATRIZ --invoice 1002\","));
}

// A post that fails part-way (the database refuses the entries of invoice
// 1008) leaves its record with what it committed: the other four invoices.
TEST_P(Closing, PostThatFailsPartWayRecordsWhatItCommitted) {
  demo();
  for (const auto &statement : testbed::refusingTrigger(GetParam(), "refuse_1008", "INSERT", "CTBALCON",
                                                        "NEW.NUM_NOTA = '0000001008'", "entries of 1008 refused"))
    db().exec(statement);
  const Result r = run(kMarch);
  EXPECT_EQ(r.exit, 1) << r.out << r.err;
  const json record = trail().back();
  EXPECT_EQ(record["command"], "post");
  EXPECT_EQ(record["changes"]["status"], "00599");
  EXPECT_EQ(record["changes"]["invoicesPosted"], 4);
  EXPECT_EQ(record["changes"]["entriesWritten"], 52);
  EXPECT_EQ(record["changes"]["entriesWritten"],
            count("SELECT COUNT(*) FROM CTBALCON WHERE DATA_EMISSAO > '20240229'"));
  expectLedgerInvariant();
}

// A close waits for no posting run of its unit: while one holds the run
// lock, close and reopen are refused and change nothing. Started together,
// a close and a post never interleave: the close is refused, or comes after
// a whole post.
TEST_P(Closing, CloseAndPostOfOneUnitAreKeptApart) {
  demo();
  {
    ledger::Connection other(connection());
    auto held = ledger::tryRunLock(other, "01", "MATRIZ");
    ASSERT_TRUE(held);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"close", "-c", "01", "-u", "MATRIZ", "--to", "29022024"},
             {"reopen", "-c", "01", "-u", "MATRIZ", "--to", "31012024", "--reason", "x"}}) {
      const Result r = run(args);
      EXPECT_EQ(r.exit, 1) << args[0] << r.out << r.err;
      EXPECT_THAT(r.err, HasSubstr("another posting run of company 01 unit MATRIZ is in progress"));
      EXPECT_EQ(closedDate(), "20240229");
    }
  }
  const auto post = start(kMarch, true, "-post");
  const auto close =
      start({"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-unposted"}, true, "-close");
  const Result posted = finish(post), closed = finish(close);
  EXPECT_TRUE(posted.exit == 0 || posted.err.find("another posting run") != std::string::npos)
      << posted.out << posted.err;
  if (closed.exit == 0) {
    EXPECT_EQ(posted.exit, 0) << "a close up to 31/03 needs March posted first";
    EXPECT_EQ(closedDate(), "20240331");
  } else {
    EXPECT_THAT(closed.err, testing::AnyOf(HasSubstr("another posting run"), HasSubstr("posted up to"))) << closed.err;
    EXPECT_EQ(closedDate(), "20240229");
  }
  expectLedgerInvariant();
}

INSTANTIATE_TEST_SUITE_P(Engines, Closing, testbed::kEngines, testbed::engineParamName);

// On a server the program runs under a user of its own, given its rights by
// the project's script for the engine, run with the engine's own client as
// README shows: the program's commands work and write their records, and
// the user can neither update, delete nor empty the trail, nor drop a guard.
class TrailRole : public Closing {
protected:
  void TearDown() override {
    Closing::TearDown();
    if (!role_.empty()) {
      ledger::Connection admin(serverBase(GetParam()));
      admin.exec(GetParam() == Engine::PostgreSQL ? "DROP ROLE IF EXISTS " + role_
                                                  : "DROP USER IF EXISTS '" + role_ + "'@'%'");
    }
  }

  // The value of an attribute of the test server's connection string.
  std::string server(const std::string &attribute) const {
    const std::string connection = serverBase(GetParam());
    const auto at = connection.find(attribute + "=");
    if (at == std::string::npos)
      return "";
    const auto from = at + attribute.size() + 1;
    return connection.substr(from, connection.find(';', from) - from);
  }

  // Runs the engine's role script for role_ in the test's database, as
  // README shows it; the administrator's password, if any, goes through the
  // client's environment.
  void giveTheProgramItsRights() {
    const std::string script =
        std::string(SCHEMA_DIR) +
        (GetParam() == Engine::PostgreSQL ? "/ledger-role-postgresql.sql" : "/ledger-role-mariadb.sql");
    std::string command;
    if (GetParam() == Engine::PostgreSQL) {
      setenv("PGPASSWORD", server("PWD").c_str(), 1);
      command = "psql -X -q -v ON_ERROR_STOP=1 -h " + shellWord(server("Server")) + " -p " + shellWord(server("Port")) +
                " -U " + shellWord(server("UID")) + " -v role=" + role_ + " -f " + shellWord(script) + " " + database_;
    } else {
      setenv("MYSQL_PWD", server("PWD").c_str(), 1);
      command = "mariadb --no-defaults --protocol=tcp -h " + shellWord(server("Server")) + " -P " +
                shellWord(server("Port")) + " -u " + shellWord(server("UID")) + " --init-command=\"SET @user = '" +
                role_ + "', @host = '%'\" " + database_ + " < " + shellWord(script);
    }
    const int status = std::system(command.c_str());
    unsetenv("PGPASSWORD");
    unsetenv("MYSQL_PWD");
    ASSERT_EQ(status, 0) << command;
  }
  std::string role_;
};

TEST_P(TrailRole, ProgramsRoleMayAppendButNotAlterTheTrail) {
  if (GetParam() == Engine::SQLite)
    GTEST_SKIP() << "the embedded file has no users";
  demo();
  role_ = "ledger_" + database_.substr(4);
  db().exec(GetParam() == Engine::PostgreSQL ? "CREATE ROLE " + role_ + " LOGIN" : "CREATE USER '" + role_ + "'@'%'");
  ASSERT_NO_FATAL_FAILURE(giveTheProgramItsRights());

  std::string connection = target_[1];
  const auto uid = connection.find("UID=");
  connection.replace(uid, connection.find(';', uid) - uid, "UID=" + role_);
  const auto asRole = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--connect", connection});
    return run(args, /*withTarget=*/false);
  };
  // What the program's commands do on a unit's books, each recorded.
  const std::vector<std::string> commands[] = {
      kMarch,
      {"unpost", "-c", "01", "-u", "MATRIZ", "--invoice", "1002"},
      {"post", "-c", "01", "-u", "MATRIZ", "--from", "08032024", "--to", "31032024", "--allow-partial"},
      {"close", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--allow-unposted"},
      {"reopen", "-c", "01", "-u", "MATRIZ", "--to", "29022024", "--reason", "audit"},
      {"item-account", "remove", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102"},
      {"purge", "product", "-c", "01", "-u", "MATRIZ", "PROD-003"},
      {"verify", "-c", "01"},
  };
  for (const auto &args : commands) {
    const long long before = records();
    const Result r = asRole(args);
    EXPECT_EQ(r.exit, 0) << args[0] << r.out << r.err;
    if (args[0] != "verify") {
      EXPECT_GT(records(), before) << args[0];
      EXPECT_EQ(trail().back()["databaseUser"], role_) << args[0];
    }
  }
  EXPECT_EQ(trail().back()["command"], "purge product");

  ledger::Connection program(connection);
  const long long before = records();
  const std::string dropGuard = GetParam() == Engine::PostgreSQL ? "DROP TRIGGER ledger_kept_rows ON GRLATRIL"
                                                                 : "DROP TRIGGER ledger_kept_GRLATRIL_delete";
  for (const std::string &alter :
       {std::string("UPDATE GRLATRIL SET ATRIL_COMANDO = 'x'"), std::string("DELETE FROM GRLATRIL"),
        std::string("TRUNCATE GRLATRIL"), std::string("DELETE FROM GRLAELOS"), dropGuard}) {
    EXPECT_THROW(program.exec(alter), ledger::DatabaseError) << alter;
    EXPECT_EQ(records(), before) << alter;
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, TrailRole, testbed::kEngines, testbed::engineParamName);

} // namespace
