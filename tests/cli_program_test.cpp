// The program as a whole, whatever the command: help and version, input
// refused before any module runs, one JSON object for every outcome, the
// module libraries it loads and when one is missing, and the README's
// examples run as printed.
#include "ledger_program.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using namespace ledgertest;

TEST_P(LedgerProgram, HelpAndVersionAnswerWithoutADatabase) {
  // Each case runs without demo() first; shows is a fragment expected somewhere in stdout, not the
  // whole output.
  const struct {
    std::vector<std::string> args;
    const char *shows;
  } cases[] = {
      {{"--help"}, "Exit codes:\n  0  done\n  1  the module answered"},
      {{"--version"}, "ledger "},
      {{"--json", "--version"}, "{\"version\":\"ledger "},
      {{"post", "--help"}, "--ipi-payable"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.args);
    // The label is the last argument, so "post --help" is reported as "--help"; stderr is appended
    // to help explain an unexpected exit.
    EXPECT_EQ(r.exit, 0) << c.args.back() << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.shows)) << c.args.back();
  }
}

// name labels the case in failure messages, and message is a fragment expected on stderr.
struct BadInput {
  const char *name;
  std::vector<std::string> args;
  const char *message;
};

// Each case must exit 2 with its message on stderr, and the snapshot taken after demo() must be
// unchanged afterwards, so none of the refused commands wrote anything.
TEST_P(LedgerProgram, BadInputIsRefusedBeforeAnyModuleRuns) {
  // The demo data gives company 01 and unit MATRIZ for the "unknown" checks to miss against, and
  // it makes the last case's second demo meet a filled database.
  demo();
  const std::string before = snapshot();
  // Worked cases: 31022024 fails because February has no 31st, and MATRIZ123 is 9 characters
  // against the limit of 8 that the message states.
  const std::vector<BadInput> cases = {
      {"impossible date",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31022024"},
       "--to '31022024' is not a valid date"},
      {"date not DDMMYYYY",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "2024-03-01", "--to", "31032024"},
       "--from '2024-03-01' is not a valid date"},
      {"period backwards",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "31032024", "--to", "01032024"},
       "the period ends"},
      {"unit too long",
       {"post", "-c", "01", "-u", "MATRIZ123", "--to", "31032024"},
       "unit 'MATRIZ123' is 9 characters long; it holds at most 8"},
      {"payable account too long",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--ipi-payable", "213010010001"},
       "--ipi-payable '213010010001' is 12 characters long"},
      {"item too long",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001-WITH-SUFFIX", "-f", "5102"},
       "item 'PROD-001-WITH-SUFFIX' is 20 characters long"},
      {"unknown company", {"post", "-c", "07", "-u", "MATRIZ", "--to", "31032024"}, "unknown company '07'"},
      {"unknown unit",
       {"item-account", "add", "-c", "01", "-u", "NOWHERE", "-i", "PROD-001", "-f", "5102"},
       "unknown unit 'NOWHERE'"},
      {"missing option", {"post", "-c", "01", "-u", "MATRIZ"}, "--to is required"},
      {"unknown command", {"frob"}, "unknown command 'frob'"},
      {"blank payable account",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--ipi-payable", ""},
       "--ipi-payable is blank; give an account of the chart of accounts of company 01"},
      {"payable account not in the chart",
       {"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024", "--icms-payable", "99999999"},
       "--icms-payable '99999999' is not in the chart of accounts of company 01"},
      {"fiscal code too short",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "61"},
       "fiscal code '61' has 2 characters; a fiscal code has exactly 4"},
      {"unknown fiscal code",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6109"},
       "fiscal code '6109' does not exist in company 01, unit MATRIZ (no GRLACOFI row); the unit's fiscal codes are "
       "5102, 5910, 5933, 5949, 6102"},
      {"item without sales parameters",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-099", "-f", "6102"},
       "item 'PROD-099' has no sales parameters in company 01, unit MATRIZ"},
      {"item account not in the chart",
       {"item-account", "change", "-c", "01", "-u", "MATRIZ", "-i", "PROD-002", "-f", "6102", "--revenue", "3110"},
       "--revenue '3110' is not in the chart of accounts"},
      {"blank item account",
       {"item-account", "add", "-c", "01", "-u", "MATRIZ", "-i", "PROD-001", "-f", "6102", "--ledger", " "},
       "--ledger is blank"},
      {"demo on a filled database", {"demo"}, "the database already holds company 01, so the demo was not written"},
  };
  for (const auto &c : cases) {
    const Result r = run(c.args);
    EXPECT_EQ(r.exit, 2) << c.name << "\n" << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.name;
  }
  // This comparison runs once, after every case, so a write by any case shows up here without
  // saying which case made it.
  EXPECT_EQ(snapshot(), before);
}

// Every invocation with --json prints one JSON object: success, refusal,
// usage error and database error alike.
TEST_P(LedgerProgram, JsonIsOneObjectForEveryOutcome) {
  demo();
  // The test never creates this file; naming it with --db is the database-error case, expected to
  // exit 3.
  const std::string missing = (dir_ / "missing.sqlite").string();
  // The exit codes checked here are 0 for done, 1 for a refusal by the module, 2 for input or
  // usage errors, and 3 for a database error.
  const struct {
    const char *name;
    std::vector<std::string> args;
    // withTarget is false only where the arguments name their own database with --db.
    bool withTarget;
    int exit;
  } cases[] = {
      {"done",
       {"post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"},
       true,
       0},
      {"refused by the module",
       {"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024"},
       true,
       1},
      {"unknown company", {"post", "-c", "07", "-u", "MATRIZ", "--to", "31032024"}, true, 2},
      {"missing option", {"post", "-c", "01", "-u", "MATRIZ"}, true, 2},
      {"unknown option", {"post", "--frob"}, true, 2},
      {"unknown command", {"frob"}, true, 2},
      {"no command", {}, true, 2},
      {"invalid UTF-8 echoed", {"post", "-c", "01", "-u", "\xff\xfeMATRIZ1", "--to", "31032024"}, true, 2},
      {"database error", {"--db", missing, "post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"}, false, 3},
  };
  for (const auto &c : cases) {
    // --json goes before the command, so even the case with no command runs as just "--json".
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args, c.withTarget);
    EXPECT_EQ(r.exit, c.exit) << c.name << "\n" << r.out << r.err;
    // Exactly one newline means the object is printed on a single line and nothing else reaches
    // stdout. An ASSERT here returns from the whole test, so later cases go unchecked.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name << ": " << r.out;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << c.name << ": " << r.out;
    ASSERT_TRUE(j.is_object()) << c.name;
    EXPECT_EQ(j["exit"], c.exit) << c.name;
    // j.value("error", "") yields "" when the key is absent, so a failure without an error key
    // fails this check just as an empty message would.
    if (c.exit != 0)
      EXPECT_FALSE(j.value("error", "").empty()) << c.name << ": " << r.out;
    else
      EXPECT_FALSE(j.contains("error")) << c.name;
  }

  // Dates are ISO, amounts decimal strings; keys are camelCase, and purge
  // counts are keyed by table.
  Result r =
      run({"--json", "post", "-c", "01", "-u", "MATRIZ", "--from", "01032024", "--to", "31032024", "--allow-partial"});
  auto j = nlohmann::json::parse(r.out);
  // periodAfter is the day before --from 01032024, which is 29 February because 2024 is a leap
  // year; periodEnd is --to in ISO form.
  EXPECT_EQ(j["periodAfter"], "2024-02-29");
  EXPECT_EQ(j["periodEnd"], "2024-03-31");
  EXPECT_EQ(j["postedUpTo"], "2024-03-31");
  EXPECT_EQ(j["ledgerDebits"], "16492.38"); // with February's 472.00
  r = run({"--json", "purge", "fiscal-code", "-c", "01", "-u", "MATRIZ", "6102"});
  j = nlohmann::json::parse(r.out);
  // Purging fiscal code 6102 removes one row from each of two tables, and the counts sit under
  // "removed", keyed by table name.
  EXPECT_EQ(j["removed"], nlohmann::json::parse(R"({"GRLACOFI":1,"VNDAITCE":1})")) << r.out;
  r = run({"--json", "item-account", "show", "-c", "01", "-u", "MATRIZ", "-i", "PROD-003", "-f", "5102"});
  j = nlohmann::json::parse(r.out);
  // Each key under accounts must start with a lowercase letter and hold only letters, so
  // snake_case and digits are both rejected.
  for (const auto &[key, value] : j["accounts"].items())
    EXPECT_THAT(key, ::testing::MatchesRegex("[a-z][a-zA-Z]*")) << r.out;
}

TEST_P(LedgerProgram, MissingModuleLibraryStopsBeforeAnyWork) {
  demo();
  const std::string before = snapshot();
  // The expected error names INVPOSTG, the module this root is built without; exit 4 and an
  // unchanged snapshot show nothing ran before the load failed.
  const testbed::ModuleRootWithout root({"INVPOSTG"});
  const Result r = run({"--module-root", root.path(), "post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(r.exit, 4) << r.out << r.err;
  // The escaped backslash makes the expected text PGMS\INVPOSTG.DLL, the module's name as the
  // program spells it rather than a filesystem path.
  EXPECT_THAT(r.err, HasSubstr("the module PGMS\\INVPOSTG.DLL cannot be loaded"));
  EXPECT_EQ(snapshot(), before);
}

// The program loads only its own modules: a library planted in the current
// directory is not taken for an empty MODULE_ROOT, and an installed copy
// (bin/ledger and the module root installed with it) takes its own modules
// even while the build tree it was made in still exists.
TEST_P(LedgerProgram, ModuleRootIsTheProgramsOwn) {
  demo();
  // The planted file is plain text, so any attempt to load it as a library fails.
  const auto plant = [](const std::filesystem::path &file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "not a library";
  };
  plant(dir_ / "PGMS" / "CRI" / "ACUSECHK.so");
  // With MODULE_ROOT set but empty, a program that resolved modules against the current directory
  // would reach the planted file; exit 0 with no mention of ACUSECHK shows it did not.
  environment_["MODULE_ROOT"] = "";
  Result r = run({"account-in-use", "-c", "01", "99999999"});
  EXPECT_EQ(r.exit, 0) << r.out << r.err;
  EXPECT_THAT(r.err, Not(HasSubstr("ACUSECHK")));

  const auto prefix = dir_ / "installed";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::copy_file(LEDGER_PROGRAM, prefix / "bin" / "ledger");
  // The module root is placed at the path LEDGER_MODULES_FROM_BIN gives relative to bin,
  // normalised, which is where the installed copy looks for it.
  const auto modules = (prefix / "bin" / LEDGER_MODULES_FROM_BIN).lexically_normal();
  std::filesystem::create_directories(modules);
  std::filesystem::copy(TESTBED_MODULE_ROOT, modules, std::filesystem::copy_options::recursive);
  // From here on, run() starts the copied binary instead of the build tree's program.
  program_ = (prefix / "bin" / "ledger").string();
  // The copy is tried with MODULE_ROOT unset (an empty optional) and with it set but empty; both
  // must succeed.
  for (const auto &root : {std::optional<std::string>(), std::optional<std::string>("")}) {
    environment_["MODULE_ROOT"] = root;
    r = run({"account-in-use", "-c", "01", "99999999"});
    EXPECT_EQ(r.exit, 0) << r.out << r.err;
  }
  // The installed copy's own library is the one it loads.
  std::filesystem::remove(modules / "PGMS" / "CRI" / "ACUSECHK.so");
  // After the loop MODULE_ROOT is still "", so the installed copy picks its module root itself.
  // Exit 4 naming this path shows it loads the broken copy even though the build tree's working
  // module is still there.
  plant(modules / "PGMS" / "CRI" / "ACUSECHK.so");
  r = run({"account-in-use", "-c", "01", "99999999"});
  EXPECT_EQ(r.exit, 4) << r.out << r.err;
  EXPECT_THAT(r.err, HasSubstr((modules / "PGMS" / "CRI" / "ACUSECHK.so").string()));
}

// The README's examples: each indented block of "$ ledger ..." lines, run in
// order in an empty directory as printed. The lines after a command, up to
// the next, are its output as the README shows it; "# exit N" after a
// command gives its exit code (0 otherwise).
struct Example {
  // Parsed by shellWords from the text after "$ ledger ", with any "# exit N" suffix cut off
  // first.
  std::vector<std::string> args;
  int exit = 0;
  std::string output;
  // hasOutput separates a command with no lines after it, whose stdout is not compared, from one
  // whose expected output is a blank line.
  bool hasOutput = false;
};

std::vector<std::vector<Example>> readmeExamples() {
  std::istringstream readme(slurp(README_FILE));
  std::vector<std::vector<Example>> blocks;
  bool inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    // Any line without the four-space indent, blank lines included, ends the current block, so
    // prose between commands splits them into separate blocks, each run in its own directory.
    if (!line.starts_with("    ")) {
      inBlock = false;
      continue;
    }
    // Drops the four-space indent; getline has already removed the newline.
    const std::string text = line.substr(4);
    if (text.starts_with("$ ledger ")) {
      // Only the first command after a break opens a new block; indented lines before any command
      // are dropped because inBlock is still false.
      if (!inBlock)
        blocks.emplace_back();
      inBlock = true;
      Example e;
      // Removes the 9 characters of "$ ledger ".
      std::string command = text.substr(9);
      // "# exit " is 7 characters long, so "post -c 01 # exit 2" gives exit 2 and leaves the
      // command as the text before the marker.
      if (const auto at = command.find("# exit "); at != std::string::npos) {
        e.exit = std::stoi(command.substr(at + 7));
        command.resize(at);
      }
      e.args = shellWords(command);
      blocks.back().push_back(std::move(e));
    } else if (inBlock) {
      // The newline is put back because the comparison is against stdout exactly.
      blocks.back().back().output += text + "\n";
      blocks.back().back().hasOutput = true;
    }
  }
  return blocks;
}

// On a server engine each block runs in a fresh database, every command with
// its --connect; a command that names its own embedded file runs as printed,
// and the demo's output, which names the database, is not compared.
TEST_P(LedgerProgram, ReadmeExamplesRunAsPrinted) {
  const bool embedded = GetParam() == Engine::SQLite;
  const auto blocks = readmeExamples();
  // A README that yielded no blocks, or only one, fails here instead of passing vacuously.
  ASSERT_GE(blocks.size(), 2u);
  // dir_ is reassigned for each block (example-1, example-2, …) and restored at the end of the
  // test.
  const auto base = dir_;
  int n = 0;
  for (const auto &block : blocks) {
    dir_ = base / ("example-" + std::to_string(++n));
    std::filesystem::create_directories(dir_);
    if (!embedded) {
      // Releases the test's own connection before the database is dropped and created again.
      db_.reset();
      ledger::Connection admin(serverBase(GetParam()));
      // WITH (FORCE) lets PostgreSQL drop the database even while other sessions are still
      // connected to it.
      admin.exec("DROP DATABASE IF EXISTS " + database_ + (GetParam() == Engine::PostgreSQL ? " WITH (FORCE)" : ""));
      admin.exec("CREATE DATABASE " + database_);
    }
    for (const auto &e : block) {
      // A command that carries --db names its own embedded file, so no target is added to it.
      const bool ownFile = std::find(e.args.begin(), e.args.end(), "--db") != e.args.end();
      // On SQLite nothing is added, so every command runs exactly as the README prints it.
      const Result r = run(e.args, /*withTarget=*/!embedded && !ownFile);
      std::string shown;
      for (const auto &a : e.args)
        shown += " " + a;
      EXPECT_EQ(r.exit, e.exit) << "ledger" << shown << "\n" << r.out << r.err;
      // stdout is compared only where the README shows output, and on server engines never for
      // demo.
      if (e.hasOutput && (embedded || e.args.front() != "demo")) {
        EXPECT_EQ(r.out, e.output) << "ledger" << shown;
      }
    }
  }
  dir_ = base;
}

// Every test in this file runs once for each engine in kEngines.
INSTANTIATE_TEST_SUITE_P(Engines, LedgerProgram, testbed::kEngines, testbed::engineParamName);

} // namespace
