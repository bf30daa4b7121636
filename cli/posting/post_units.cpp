// ledger post with several units (-u repeated, or --all-units): each unit is
// posted by a `ledger post` of its own, in its own process, on its own
// connection and under its own run lock (the modules keep their state per
// process), up to --jobs at a time. A unit that fails does not stop the
// others. The result lists every unit's outcome and the totals. Exit code: 0
// when every unit was posted in full; 1 when some unit was not but something
// was written (a unit was posted in full or posted invoices); the worst
// unit's code (2, 3 or 4) only when nothing was written at all.
//
// The units' processes belong to this one: they are killed when it ends,
// however it ends, and an outcome that cannot be collected is a failed unit.
// What a unit whose process died had posted is read back from the database.
#include "codepage.hpp"
#include "commands/commands.hpp"
#include "posting/counted_progress.hpp"
#include "posting/run_files.hpp"
#include "secrets.hpp"

#include "posting/contract.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

extern char **environ;

namespace ledger {

namespace {

// A unit's own `ledger post`, its output in two private files.
struct UnitProcess {
  std::string unit;
  pid_t pid = -1;
  std::string outPath, errPath;
  int exit = kExitDatabase; // until the process's status is collected
  std::string failure;      // why it could not be started or did not end normally
  bool died = false;        // ended by a signal or without its status: what it posted is read back
};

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

// Starts the unit's run in a process that ends with this one: the kill
// signal on the parent's death is set in the child, and a parent that died
// before it took effect is noticed right after. A pipe closed on exec tells
// whether the program could be started.
void start(const App &app, const PostOptions &o, UnitProcess &process) {
  process.outPath = createRunFile("report of unit " + process.unit);
  process.errPath = createRunFile("messages of unit " + process.unit);
  std::vector<std::string> args = unitArguments(app, o, process.unit);
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = unitEnvironment(app);
  std::vector<char *> envp;
  for (std::string &e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    process.failure = std::string("the unit's run could not be started: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec from here on.
    int error = 0;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
      error = errno;
    else if (getppid() != parent)
      _exit(kExitDatabase);
    const int in = error ? -1 : open("/dev/null", O_RDONLY);
    const int out = in < 0 ? -1 : open(process.outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = out < 0 ? -1 : open(process.errPath.c_str(), O_WRONLY | O_TRUNC);
    if (!error && err < 0)
      error = errno;
    if (!error && (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0))
      error = errno;
    if (!error) {
      execve("/proc/self/exe", argv.data(), envp.data());
      error = errno;
    }
    const ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(kExitDatabase);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    process.failure = std::string("the unit's run could not be started: ") + std::strerror(errno);
    return;
  }
  process.pid = pid;
  int error = 0;
  ssize_t got;
  while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (got > 0)
    process.failure = std::string("the unit's run could not be started: ") + std::strerror(error);
}

void finished(UnitProcess &process, int status) {
  const pid_t pid = process.pid;
  process.pid = -1;
  if (WIFEXITED(status) && process.failure.empty()) {
    process.exit = WEXITSTATUS(status);
    return;
  }
  process.exit = kExitDatabase;
  if (process.failure.empty()) {
    process.died = true;
    process.failure = "the unit's run ended abnormally (signal " + std::to_string(WTERMSIG(status)) + ")";
  }
  // A killed run leaves its parameter file behind.
  removeRunFilesOf(pid);
}

// Runs every unit, at most `jobs` at once. A launcher that ignores SIGCHLD
// would have the children reaped unseen, so the default comes back first;
// should a status still not be collected, the units still running are
// stopped and count as failed, never as done.
void runAll(const App &app, const PostOptions &o, std::vector<UnitProcess> &processes, unsigned jobs) {
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  sigaction(SIGCHLD, &defaultAction, nullptr);

  std::map<pid_t, UnitProcess *> running;
  std::size_t next = 0;
  while (next < processes.size() || !running.empty()) {
    while (next < processes.size() && running.size() < jobs) {
      UnitProcess &process = processes[next++];
      start(app, o, process);
      if (process.pid > 0)
        running[process.pid] = &process;
    }
    if (running.empty())
      continue;
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR)
        continue;
      const std::string why = std::strerror(errno);
      for (auto &[child, process] : running) {
        kill(child, SIGKILL);
        process->pid = -1;
        process->exit = kExitDatabase;
        process->died = true;
        process->failure = "the unit's outcome could not be collected (" + why + "); its run was stopped";
      }
      running.clear();
      for (; next < processes.size(); ++next)
        processes[next].failure = "not started: the outcome of the units could not be collected (" + why + ")";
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

// Every string of a unit's report, which its process printed as UTF-8, in
// the stored code page like the rest of a result (it is printed once, as
// UTF-8, with it).
Json stored(const Json &j) { return withStrings(j, codepage::toStoredLossy); }

// A unit's issued sales invoices up to the period's end.
const std::string kUnitInvoices = posting::selection::ofUnit() + " AND " + posting::selection::emittedUpTo() + " AND " +
                                  posting::selection::issuedSalesInvoice();
const std::string kNotPosted = " AND " + std::string(posting::selection::kNotPosted);
const std::string kPosted = " AND " + std::string(posting::selection::kPosted);

// Before the units start: each unit's invoices up to the period's end that
// are not posted yet, and how many of them the posting would select (emitted
// after the unit's start boundary, with a line it can post and a known
// customer).
struct Pending {
  std::set<std::string> invoices;
  long long selectable = 0;
};
Pending pendingOf(Connection &db, const PostOptions &o, const std::string &unit) {
  std::string after;
  if (!o.from.empty())
    after = toColumnDate(dayBefore(o.from));
  else
    after = trimmed(db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND "
                              "APERI_ORIGEM = 'NF'",
                              {text(o.company, 2), text(unit, 8)}));
  Pending p;
  for (const auto &row : db.query(
           "SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, CASE WHEN EXISTS (SELECT 1 FROM SUPAEMPR WHERE " +
               std::string(posting::selection::kCustomerOfInvoice) +
               ") AND EXISTS (SELECT 1 FROM VNDANFLN, VNDAVITM WHERE " +
               std::string(posting::selection::kItemSalesParameters) + " AND " + posting::selection::linesToPost() +
               ") THEN 1 ELSE 0 END FROM VNDANFCD h WHERE " + kUnitInvoices + kNotPosted,
           {text(o.company, 2), text(unit, 8), text(toColumnDate(o.to), 8)})) {
    p.invoices.insert(row[0].value_or(""));
    if (after.size() == 8 && row[1].value_or("") > after && row[2].value_or("0") == "1")
      ++p.selectable;
  }
  return p;
}

// What a unit whose process died posted: the invoices that were pending
// before the run and are flagged as posted now, with their entries.
void readBack(Connection &db, const PostOptions &o, const std::string &unit, const Pending &pending, Json &report) {
  const std::vector<Param> invoiceParams = {text(o.company, 2), text(unit, 8), text(toColumnDate(o.to), 8)};
  std::set<std::string> posted;
  for (const auto &row :
       db.query("SELECT h.ANFCD_NUM_NOTA FROM VNDANFCD h WHERE " + kUnitInvoices + kPosted, invoiceParams))
    if (pending.invoices.count(row[0].value_or("")))
      posted.insert(row[0].value_or(""));
  const std::string cents = schema::cents(db.engine(), "VALOR");
  std::vector<Param> params = {text(o.company, 2), text(unit, 8)};
  params.insert(params.end(), invoiceParams.begin(), invoiceParams.end());
  long long lines = 0, entries = 0, debits = 0, credits = 0;
  for (const auto &row : db.query(
           "SELECT NUM_NOTA, COUNT(DISTINCT LINHA_NOTA), COUNT(*), SUM(CASE WHEN DEB_CRED = 'D' THEN " + cents +
               " ELSE 0 END), SUM(CASE WHEN DEB_CRED = 'C' THEN " + cents +
               " ELSE 0 END) FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND TIPO_NOTA = 'S' AND NUM_NOTA IN "
               "(SELECT h.ANFCD_NUM_NOTA FROM VNDANFCD h WHERE " +
               kUnitInvoices + kPosted + ") GROUP BY NUM_NOTA",
           params)) {
    if (!posted.count(row[0].value_or("")))
      continue;
    lines += std::stoll(row[1].value_or("0"));
    entries += std::stoll(row[2].value_or("0"));
    debits += std::stoll(row[3].value_or("0"));
    credits += std::stoll(row[4].value_or("0"));
  }
  report["invoicesPosted"] = static_cast<long long>(posted.size());
  report["linesPosted"] = lines;
  report["entriesWritten"] = entries;
  report["debits"] = amount(debits).json;
  report["credits"] = amount(credits).json;
  report["readBack"] = true;
}

// One progress line for all the units on a terminal: the invoices of those
// units flagged as posted since the start, counted on a connection of its
// own, against those the runs would select.
std::unique_ptr<Progress> watch(App &app, const PostOptions &o, const std::vector<UnitProcess> &processes,
                                long long total) {
  std::string sql = "SELECT COUNT(*) FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND " +
                    std::string(posting::selection::kSalesInvoice) + kPosted + " AND " +
                    posting::selection::emittedUpTo() + " AND ANFCD_UNIDADE IN (";
  std::vector<Param> params = {text(o.company, 2), text(toColumnDate(o.to), 8)};
  for (std::size_t i = 0; i < processes.size(); ++i) {
    sql += i == 0 ? "?" : ", ?";
    params.push_back(text(processes[i].unit, 8));
  }
  return countedProgress(app, total, "invoices", sql + ")", std::move(params));
}

// The units to post, each with what it has pending, and how many run at once.
struct UnitsPlan {
  Connection *db = nullptr;
  std::vector<UnitProcess> processes;
  std::map<std::string, Pending> pending;
  long long selectable = 0;
  unsigned jobs = 1;
};

// The input, the units (a unit code is a field filled with spaces: "MATRIZ"
// and "MATRIZ " are one unit, posted once) and the number of jobs.
UnitsPlan checkUnits(App &app, const PostOptions &o, const UnitsOptions &units) {
  checkCode("company", o.company, 2);
  checkDate("--to", o.to);
  if (!o.from.empty())
    checkDate("--from", o.from);
  UnitsPlan plan;
  plan.db = &app.openFor(o.company, std::nullopt);
  std::vector<std::string> chosen = units.units;
  if (units.allUnits) {
    chosen = unitsOf(*plan.db, o.company);
    if (chosen.empty())
      throw Failure{kExitBadInput, "company '" + o.company + "' has no units to post"};
  }
  for (const std::string &unit : chosen)
    checkCode("unit", unit, 8);
  for (const std::string &named : chosen) {
    const std::string unit = trimmed(named);
    if (std::none_of(plan.processes.begin(), plan.processes.end(),
                     [&](const UnitProcess &p) { return p.unit == unit; }))
      plan.processes.emplace_back().unit = unit;
  }
  // Writers of the embedded database take turns: more at once only wait.
  plan.jobs = units.jobs;
  if (plan.jobs == 0)
    plan.jobs = plan.db->engine() == schema::Engine::SQLite ? 1 : std::max(1u, std::thread::hardware_concurrency());
  return plan;
}

// What each unit has pending before its run; each unit's own run plans its
// period in day ranges.
void planUnits(const PostOptions &o, UnitsPlan &plan) {
  for (const UnitProcess &process : plan.processes) {
    plan.pending[process.unit] = pendingOf(*plan.db, o, process.unit);
    plan.selectable += plan.pending[process.unit].selectable;
  }
}

// Every unit's run, --jobs at a time, under one progress line.
void runUnits(App &app, const PostOptions &o, UnitsPlan &plan) {
  removeFilesOfEndedRuns();
  const auto progress = watch(app, o, plan.processes, plan.selectable);
  runAll(app, o, plan.processes, plan.jobs);
}

// A unit's report as its run printed it, or read back from the database when
// it gave none; its messages go on to stderr, each marked with its unit.
Json unitReport(Connection &db, const PostOptions &o, UnitProcess &process, const Pending &pending) {
  Json report;
  const std::string out = readFile(process.outPath);
  const std::string err = readFile(process.errPath);
  std::remove(process.outPath.c_str());
  std::remove(process.errPath.c_str());
  try {
    report = Json::parse(out);
  } catch (const Json::exception &) {
    report = Json::object();
  }
  if (!report.is_object())
    report = Json::object();
  report = stored(report);
  report.erase("command");
  report["unit"] = process.unit;
  const bool reported = report.contains("invoicesPosted");
  if (process.exit == kExitDone && !reported) {
    process.exit = kExitDatabase;
    process.failure = "the unit's run gave no report";
  }
  report["exit"] = process.exit;
  if (!process.failure.empty())
    report["error"] = process.failure;
  else if (process.exit != 0 && !report.contains("error"))
    report["error"] = "the unit's run gave no report";
  // Whatever a unit without its own count posted (its process died, or it
  // failed before it could count) is in the database.
  if (!reported)
    readBack(db, o, process.unit, pending, report);
  std::istringstream messages(err);
  for (std::string message; std::getline(messages, message);)
    std::fprintf(stderr, "unit %s: %s\n", codepage::toUtf8(process.unit).c_str(), message.c_str());
  return report;
}

Result reportUnits(const PostOptions &o, UnitsPlan &plan) {
  std::vector<UnitProcess> &processes = plan.processes;
  Result r;
  r.field("company", "", value(o.company));
  r.line("Posting company " + o.company + ": " + std::to_string(processes.size()) + " units, up to " +
         std::to_string(plan.jobs) + " at a time");
  Json reports = Json::array();
  long long done = 0, invoices = 0, lines = 0, entries = 0, debits = 0, credits = 0;
  int worst = kExitDone;
  for (UnitProcess &process : processes) {
    Json report = unitReport(*plan.db, o, process, plan.pending[process.unit]);
    const bool readBackFromDatabase =
        report.value("readBack", false) && (process.died || number(report, "invoicesPosted") > 0);
    worst = std::max(worst, process.exit);
    done += process.exit == kExitDone ? 1 : 0;
    invoices += number(report, "invoicesPosted");
    lines += number(report, "linesPosted");
    entries += number(report, "entriesWritten");
    debits += cents(report, "debits");
    credits += cents(report, "credits");
    std::string outcome;
    if (process.exit == kExitDone)
      outcome = "done";
    else
      outcome = "exit " + std::to_string(process.exit) + ": " + report.value("error", std::string());
    if (readBackFromDatabase)
      outcome += "; what it posted was read back from the database";
    r.line("  unit " + process.unit + ": " + outcome + " (" + std::to_string(number(report, "invoicesPosted")) +
           " invoices, " + std::to_string(number(report, "linesPosted")) + " lines, " +
           std::to_string(number(report, "entriesWritten")) + " entries)");
    reports.push_back(std::move(report));
  }
  r.field("units", "", Value{std::move(reports), ""});
  r.field("unitsDone", "units done",
          shown(value(done), std::to_string(done) + " of " + std::to_string(processes.size())), "totals");
  r.field("invoicesPosted", "invoices posted", value(invoices), "totals");
  r.field("linesPosted", "lines posted", value(lines), "totals");
  r.field("entriesWritten", "entries written", value(entries), "totals");
  r.field("debits", "", amount(debits), "totals").field("credits", "", amount(credits), "totals");
  r.field("balanced", "this run",
          shown(value(debits == credits), "debits " + amount(debits).text + (debits == credits ? " = " : " <> ") +
                                              "credits " + amount(credits).text),
          "totals");
  if (worst == kExitDone)
    return r;
  // Something was written when a unit was posted in full or any unit posted
  // invoices: the exit code then never says that nothing was.
  const bool wrote = done > 0 || invoices > 0;
  const std::string notPosted = std::to_string(processes.size() - static_cast<std::size_t>(done)) + " of " +
                                std::to_string(processes.size()) + " units were not posted in full";
  if (wrote)
    return r.fail(kExitNotDone, notPosted + ": see each unit's outcome");
  return r.fail(worst, notPosted + " and nothing was written: see each unit's outcome");
}

} // namespace

Result runPostUnits(App &app, const PostOptions &o, const UnitsOptions &units) {
  UnitsPlan plan = checkUnits(app, o, units);
  planUnits(o, plan);
  runUnits(app, o, plan);
  return reportUnits(o, plan);
}

} // namespace ledger
