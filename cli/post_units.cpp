// ledger post with several units (-u repeated, or --all-units): each unit is
// posted by a `ledger post` of its own, in its own process, on its own
// connection and under its own run lock (the modules keep their state per
// process), up to --jobs at a time. A unit that fails does not stop the
// others. The result lists every unit's outcome and the totals; its exit code
// is the worst unit's.
#include "commands.hpp"
#include "secrets.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char **environ;

namespace ledger {

namespace {

// A unit's own `ledger post`, its output in two private files.
struct UnitRun {
  std::string unit;
  pid_t pid = -1;
  std::string outPath, errPath;
  int exit = 0;
  std::string failure; // why it could not be started or did not end normally
};

std::string privateFile(const std::string &unit, const char *what) {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ledger-post-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw Failure{kExitDatabase, std::string("cannot create a file for the ") + what + " of unit " + unit};
  close(fd);
  return path;
}

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The arguments of one unit's run: the global options that reach the
// database and the modules, then the post options with that unit.
std::vector<std::string> unitArguments(const App &app, const PostOptions &o, const std::string &unit) {
  const GlobalOptions &g = app.options();
  std::vector<std::string> args = {"ledger"};
  // The connection string goes through the environment (unitEnvironment),
  // never the arguments, which every user of the machine can read.
  if (!g.connectGiven)
    args.insert(args.end(), {"--db", g.databaseFile});
  if (!g.moduleRoot.empty())
    args.insert(args.end(), {"--module-root", g.moduleRoot});
  args.insert(args.end(), {"--json", "post", "-c", o.company, "-u", unit, "--to", o.to, "--batch", o.batch});
  if (!o.from.empty())
    args.insert(args.end(), {"--from", o.from});
  const std::pair<const char *, const std::optional<std::string> *> payables[] = {
      {"--ipi-payable", &o.ipi},    {"--icms-payable", &o.icms}, {"--dif-payable", &o.dif},
      {"--iss-payable", &o.iss},    {"--pis-payable", &o.pis},   {"--cofins-payable", &o.cofins},
      {"--subst-payable", &o.subst}};
  for (const auto &[name, value] : payables)
    if (*value)
      args.insert(args.end(), {name, **value});
  if (o.allowPartial)
    args.emplace_back("--allow-partial");
  return args;
}

// The environment of one unit's run: this process's, with the connection
// string of a server database in LEDGER_CONNECT (readable by this user
// alone, unlike the arguments).
std::vector<std::string> unitEnvironment(const App &app) {
  const std::string variable = std::string(kConnectVariable) + "=";
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e)
    if (!std::string_view(*e).starts_with(variable))
      environment.emplace_back(*e);
  if (app.options().connectGiven)
    environment.push_back(variable + app.options().connect);
  return environment;
}

void start(const App &app, const PostOptions &o, UnitRun &run) {
  run.outPath = privateFile(run.unit, "report");
  run.errPath = privateFile(run.unit, "messages");
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, run.outPath.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, run.errPath.c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<std::string> args = unitArguments(app, o, run.unit);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = unitEnvironment(app);
  std::vector<char *> envp;
  for (std::string &e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const int error = posix_spawn(&run.pid, "/proc/self/exe", &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    run.pid = -1;
    run.exit = kExitDatabase;
    run.failure = std::string("the unit's run could not be started: ") + std::strerror(error);
  }
}

void finished(UnitRun &run, int status) {
  run.pid = -1;
  if (WIFEXITED(status)) {
    run.exit = WEXITSTATUS(status);
  } else {
    run.exit = kExitDatabase;
    run.failure = "the unit's run ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")";
  }
}

// Runs every unit, at most `jobs` at once.
void runAll(const App &app, const PostOptions &o, std::vector<UnitRun> &runs, unsigned jobs) {
  std::map<pid_t, UnitRun *> running;
  std::size_t next = 0;
  while (next < runs.size() || !running.empty()) {
    while (next < runs.size() && running.size() < jobs) {
      UnitRun &run = runs[next++];
      start(app, o, run);
      if (run.pid > 0)
        running[run.pid] = &run;
    }
    if (running.empty())
      continue;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    const auto found = running.find(pid);
    if (found == running.end())
      continue;
    finished(*found->second, status);
    running.erase(found);
  }
}

// The units of the company: every unit with fiscal codes, item sales
// parameters or invoices, as the unit check knows them.
std::vector<std::string> unitsOf(Connection &db, const std::string &company) {
  std::vector<std::string> units;
  for (const auto &row :
       db.query("SELECT ACOFI_UNIDADE FROM GRLACOFI WHERE ACOFI_EMPRESA = ? UNION SELECT AVITM_UNIDADE FROM VNDAVITM "
                "WHERE AVITM_EMPRESA = ? UNION SELECT ANFCD_UNIDADE FROM VNDANFCD WHERE ANFCD_EMPRESA = ?",
                {text(company, 2), text(company, 2), text(company, 2)}))
    if (row[0] && !trimmed(*row[0]).empty())
      units.push_back(trimmed(*row[0]));
  std::sort(units.begin(), units.end());
  units.erase(std::unique(units.begin(), units.end()), units.end());
  return units;
}

long long number(const Json &report, const char *key) {
  const auto found = report.find(key);
  return found != report.end() && found->is_number_integer() ? found->get<long long>() : 0;
}

long long cents(const Json &report, const char *key) {
  const auto found = report.find(key);
  if (found == report.end() || !found->is_string())
    return 0;
  const std::string s = found->get<std::string>();
  const auto point = s.find('.');
  const long long whole = std::atoll(s.substr(0, point).c_str());
  const long long fraction =
      point == std::string::npos ? 0 : std::atoll((s.substr(point + 1) + "00").substr(0, 2).c_str());
  return s.starts_with("-") ? whole * 100 - fraction : whole * 100 + fraction;
}

} // namespace

Result runPostUnits(App &app, const PostOptions &o, const UnitsOptions &units) {
  checkCode("company", o.company, 2);
  std::vector<std::string> chosen = units.units;
  unsigned jobs = units.jobs;
  {
    Connection &db = app.openFor(o.company, std::nullopt);
    if (units.allUnits) {
      chosen = unitsOf(db, o.company);
      if (chosen.empty())
        throw Failure{kExitBadInput, "company '" + o.company + "' has no units to post"};
    }
    // Writers of the embedded database take turns: more at once only wait.
    if (jobs == 0)
      jobs = db.engine() == schema::Engine::SQLite ? 1 : std::max(1u, std::thread::hardware_concurrency());
  }
  for (const std::string &unit : chosen)
    checkCode("unit", unit, 8);

  std::vector<UnitRun> runs;
  for (const std::string &unit : chosen)
    if (std::none_of(runs.begin(), runs.end(), [&](const UnitRun &r) { return r.unit == unit; }))
      runs.emplace_back().unit = unit;
  runAll(app, o, runs, jobs);

  Result r;
  r.command = "post";
  r.field("company", "", value(o.company));
  r.line("Posting company " + o.company + ": " + std::to_string(runs.size()) + " units, up to " + std::to_string(jobs) +
         " at a time");
  Json reports = Json::array();
  long long done = 0, invoices = 0, lines = 0, entries = 0, debits = 0, credits = 0;
  int worst = kExitDone;
  for (UnitRun &run : runs) {
    Json report;
    const std::string out = readFile(run.outPath);
    const std::string err = readFile(run.errPath);
    std::remove(run.outPath.c_str());
    std::remove(run.errPath.c_str());
    try {
      report = Json::parse(out);
    } catch (const Json::exception &) {
      report = Json::object();
    }
    if (!report.is_object())
      report = Json::object();
    report.erase("command");
    report["unit"] = run.unit;
    report["exit"] = run.exit;
    if (!run.failure.empty())
      report["error"] = run.failure;
    else if (run.exit != 0 && !report.contains("error"))
      report["error"] = "the unit's run gave no report";
    // The unit's own messages go on, each marked with its unit.
    std::istringstream messages(err);
    for (std::string message; std::getline(messages, message);)
      std::fprintf(stderr, "unit %s: %s\n", run.unit.c_str(), message.c_str());

    worst = std::max(worst, run.exit);
    done += run.exit == kExitDone ? 1 : 0;
    invoices += number(report, "invoicesPosted");
    lines += number(report, "linesPosted");
    entries += number(report, "entriesWritten");
    debits += cents(report, "debits");
    credits += cents(report, "credits");
    std::string outcome;
    if (run.exit == kExitDone)
      outcome = "done";
    else
      outcome = "exit " + std::to_string(run.exit) + ": " + report.value("error", std::string());
    r.line("  unit " + run.unit + ": " + outcome + " (" + std::to_string(number(report, "invoicesPosted")) +
           " invoices, " + std::to_string(number(report, "linesPosted")) + " lines, " +
           std::to_string(number(report, "entriesWritten")) + " entries)");
    reports.push_back(std::move(report));
  }
  r.field("units", "", Value{std::move(reports), ""});
  r.field("unitsDone", "units done", shown(value(done), std::to_string(done) + " of " + std::to_string(runs.size())),
          "totals");
  r.field("invoicesPosted", "invoices posted", value(invoices), "totals");
  r.field("linesPosted", "lines posted", value(lines), "totals");
  r.field("entriesWritten", "entries written", value(entries), "totals");
  r.field("debits", "", amount(debits), "totals").field("credits", "", amount(credits), "totals");
  r.field("balanced", "this run",
          shown(value(debits == credits), "debits " + amount(debits).text + (debits == credits ? " = " : " <> ") +
                                              "credits " + amount(credits).text),
          "totals");
  if (worst != kExitDone)
    r.fail(worst, std::to_string(runs.size() - static_cast<std::size_t>(done)) + " of " + std::to_string(runs.size()) +
                      " units were not posted in full: see each unit's outcome");
  return r;
}

} // namespace ledger
