// ledger: the command-line host of the sales ledger modules. It opens an ODBC
// connection (by default an embedded SQLite database file), calls the modules
// through the module loader by their module paths exactly as the host
// application does, and tells the user in words what happened.
//
// main() parses the command line, runs the chosen command and prints its
// Result; every outcome, a usage error included, ends in one Result.
#include "codepage.hpp"
#include "commands.hpp"
#include "trail.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace ledger;

namespace {

void addCompanyUnit(CLI::App *command, std::string &company, std::string &unit, bool required = true) {
  command->add_option("-c,--company", company, "company code (2 characters)")->required(required);
  command->add_option("-u,--unit", unit, "unit code (up to 8 characters)")->required(required);
}

// --from and --to of a command that reads the ledger by emission date.
void addEmissionRange(CLI::App *command, std::string &from, std::string &to) {
  command->add_option("--from", from, "entries of invoices emitted on or after this day, DDMMYYYY");
  command->add_option("--to", to, "entries of invoices emitted up to and including this day, DDMMYYYY");
}

void addAccounts(CLI::App *command, ItemAccountOptions &o) {
  for (std::size_t i = 0; i < 10; ++i)
    command
        ->add_option_function<std::string>(
            kAccountOptions[i], [&o, i](const std::string &value) { o.accounts[i] = value; },
            std::string(kAccountWords[i]) + " (up to 11 characters)")
        ->group("Accounts");
}

constexpr const char *kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the module answered \"not done\" (posting refused or incomplete, no such row,\n"
    "     account in use, nothing to remove)\n"
    "  2  invalid input, an unknown company or unit, or a usage error: nothing was written\n"
    "  3  the database cannot be opened or refused the program's own work, or refused\n"
    "     part of an item-account change or a purge, which was then rolled back whole\n"
    "  4  a module library cannot be loaded";

Result failed(const Failure &f) {
  Result r;
  r.fail(f.exitCode, f.message);
  r.sqlState = f.sqlState;
  r.driverMessage = f.driverMessage;
  return r;
}

// The output form asked for, read before parsing: a usage error is reported
// in that form too.
Format formatOf(int argc, char **argv) {
  Format format = Format::Text;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--")
      break;
    if (a == "--json")
      format = Format::Json;
    else if (a == "--csv" && format != Format::Json)
      format = Format::Csv;
  }
  return format;
}

// Every value given to a command is text for the stored fields: it is
// converted from the terminal's UTF-8 into their code page before any check,
// so a width counts characters, and a character the code page does not hold
// is a usage error. The global options (file names, connection strings) stay
// as they are.
void takeStoredText(CLI::App *command) {
  const CLI::Validator stored(
      [](std::string &value) {
        try {
          value = codepage::toStored(value);
          return std::string();
        } catch (const codepage::OutsideCodePage &e) {
          return std::string(e.what());
        }
      },
      "", "stored text");
  for (CLI::Option *option : command->get_options())
    if (option->get_type_size() != 0)
      option->transform(stored);
  for (CLI::App *sub : command->get_subcommands([](CLI::App *) { return true; }))
    takeStoredText(sub);
}

// A usage error in words: a word that is no command is named as such (the
// parser would only say that a command is required).
std::string usageError(const CLI::App &cli, const CLI::ParseError &e, int argc, char **argv) {
  if (!cli.get_subcommands().empty())
    return e.what();
  std::string known;
  for (const auto *command : cli.get_subcommands({}))
    known += (known.empty() ? "" : ", ") + command->get_name();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--db" || a == "--connect" || a == "--module-root") {
      ++i; // its value
      continue;
    }
    if (a.starts_with("-"))
      continue;
    return "unknown command '" + std::string(a) + "'; the commands are " + known;
  }
  if (e.get_name() == "RequiredError")
    return "no command given; the commands are " + known;
  return e.what();
}

// The chosen command's name: "post", "item-account add", ...
std::string commandName(const CLI::App &cli) {
  std::string name;
  for (const CLI::App *at = &cli; at != nullptr;) {
    const auto chosen = at->get_subcommands();
    at = chosen.empty() ? nullptr : chosen.front();
    if (at != nullptr)
      name += (name.empty() ? "" : " ") + at->get_name();
  }
  return name;
}

// The modules of this copy of the program: for an installed copy
// (<prefix>/bin/ledger), the modules/ directory installed beside its bin/;
// otherwise the module root of the build it comes from.
std::string defaultModuleRoot() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error && program.parent_path().filename() == "bin") {
    const fs::path installed = program.parent_path().parent_path() / "modules";
    if (fs::is_directory(installed, error))
      return installed.string();
  }
  return LEDGER_MODULE_ROOT;
}

} // namespace

int main(int argc, char **argv) {
  CLI::App cli{"ledger: posts sales invoices to the ledger and maintains item accounts, through the ledger "
               "modules.\nThe modules are loaded from MODULE_ROOT (default: the modules/ directory installed beside "
               "bin/, or for a program in its build tree " LEDGER_MODULE_ROOT ")."};
  cli.require_subcommand(1);
  // Global options may also follow the subcommand.
  cli.fallthrough();
  GlobalOptions global;
  cli.add_option("--db", global.databaseFile,
                 "embedded SQLite database file (init and demo create it; other commands need it to exist)")
      ->capture_default_str();
  auto *connect =
      cli.add_option("--connect", global.connect, "ODBC connection string or DSN instead of the embedded file");
  connect->excludes(cli.get_option("--db"));
  cli.add_option("--module-root", global.moduleRoot, "directory of the module libraries (overrides MODULE_ROOT)");
  bool json = false, csv = false;
  cli.add_flag("--json", json, "one JSON object on stdout, also for errors");
  cli.add_flag("--csv", csv, "the command's table as CSV on stdout");
  cli.add_flag("-q,--quiet", global.quiet, "no report and no progress display; the exit code tells the outcome");

  cli.set_version_flag("--version", LEDGER_VERSION);
  cli.footer(kExitCodes);
  std::function<Result(App &)> run;

  auto *init = cli.add_subcommand("init", "create the ledger tables that the database lacks (and nothing else)");
  init->callback([&] { run = runInit; });
  auto *demo = cli.add_subcommand("demo", "create the database with every table and a demo period (March 2024)");
  demo->callback([&] { run = runDemo; });

  PostOptions post;
  UnitsOptions postUnits;
  auto *postCmd = cli.add_subcommand("post", "post the unposted sales invoices of a period to the ledger");
  postCmd->add_option("-c,--company", post.company, "company code (2 characters)")->required();
  auto *unitsOption = postCmd->add_option("-u,--unit", postUnits.units,
                                          "unit code (up to 8 characters); repeated: each unit in a run of its own");
  auto *allUnits =
      postCmd->add_flag("--all-units", postUnits.allUnits, "every unit of the company, each in a run of its own");
  unitsOption->excludes(allUnits);
  postCmd
      ->add_option("--jobs", postUnits.jobs,
                   "units posted at the same time (default: the cores on a server database, 1 on the embedded one)")
      ->check(CLI::PositiveNumber);
  postCmd->add_option("--from", post.from,
                      "first day of the period, DDMMYYYY (default: the day after the date the unit is posted up to)");
  postCmd->add_option("--to", post.to, "last day of the period, DDMMYYYY")->required();
  postCmd->add_option("--batch", post.batch, "batch code carried into every entry (up to 5 characters)")
      ->capture_default_str();
  const std::pair<const char *, std::optional<std::string> *> payables[] = {
      {"--ipi-payable", &post.ipi},    {"--icms-payable", &post.icms}, {"--dif-payable", &post.dif},
      {"--iss-payable", &post.iss},    {"--pis-payable", &post.pis},   {"--cofins-payable", &post.cofins},
      {"--subst-payable", &post.subst}};
  for (const auto &[name, target] : payables)
    postCmd
        ->add_option_function<std::string>(
            name, [target = target](const std::string &value) { *target = value; },
            "payable account (default: the company's setting in GRLAPCTB)")
        ->group("Payable accounts");
  postCmd->add_flag("--allow-partial", post.allowPartial,
                    "post invoices even when some of their lines cannot be posted (they are listed)");
  postCmd->callback([&] {
    if (postUnits.units.empty() && !postUnits.allUnits)
      throw CLI::RequiredError("post: give the unit with -u (repeat it for several) or --all-units");
    run = [&](App &app) {
      if (postUnits.units.size() == 1 && !postUnits.allUnits) {
        post.unit = postUnits.units.front();
        return runPost(app, post);
      }
      return runPostUnits(app, post, postUnits);
    };
  });

  ItemAccountOptions itemAccount;
  auto *itemAccountCmd = cli.add_subcommand("item-account", "maintain the accounts of an item per fiscal code");
  itemAccountCmd->require_subcommand(1);
  auto *add = itemAccountCmd->add_subcommand("add", "add the row of an item and fiscal code");
  auto *change = itemAccountCmd->add_subcommand("change", "change accounts of a row (the others keep their value)");
  auto *remove = itemAccountCmd->add_subcommand(
      "remove", "remove one row (item and fiscal code), every row of a fiscal code in the unit (fiscal code alone), "
                "or every row of an item in every company and unit (item and --everywhere; no company or unit needed)");
  auto *show = itemAccountCmd->add_subcommand("show", "show the row of an item and fiscal code");
  for (auto *command : {add, change, remove, show}) {
    // A removal of an item everywhere uses no company or unit.
    addCompanyUnit(command, itemAccount.company, itemAccount.unit, command != remove);
    auto *itemOption = command->add_option("-i,--item", itemAccount.item, "item code (up to 16 characters)");
    auto *fiscalOption = command->add_option("-f,--fiscal-code", itemAccount.fiscalCode, "fiscal code (4 characters)");
    if (command != remove) {
      itemOption->required();
      fiscalOption->required();
    }
  }
  for (auto *command : {add, change}) {
    command->add_option("--date", itemAccount.date, "date of the change, DDMMYYYY (default: today)");
    addAccounts(command, itemAccount);
  }
  remove->add_flag("--everywhere", itemAccount.everywhere, "every row of the item in every company and unit");
  show->add_flag("--revenue-only", itemAccount.revenueOnly, "look up the revenue account alone");
  add->callback([&] { run = [&](App &app) { return runItemAccountAdd(app, itemAccount); }; });
  change->callback([&] { run = [&](App &app) { return runItemAccountChange(app, itemAccount); }; });
  remove->callback([&] { run = [&](App &app) { return runItemAccountRemove(app, itemAccount); }; });
  show->callback([&] { run = [&](App &app) { return runItemAccountShow(app, itemAccount); }; });

  std::string checkCompany, checkAccount;
  auto *inUse = cli.add_subcommand("account-in-use", "tell whether a ledger account is still referenced");
  inUse->add_option("-c,--company", checkCompany, "company code (2 characters)")->required();
  inUse->add_option("account", checkAccount, "ledger account code (up to 11 characters)")->required();
  inUse->callback([&] { run = [&](App &app) { return runAccountInUse(app, checkCompany, checkAccount); }; });

  PurgeOptions purge;
  auto *purgeCmd = cli.add_subcommand("purge", "remove an item, a fiscal code or a product with what depends on it");
  purgeCmd->require_subcommand(1);
  auto *purgeItem = purgeCmd->add_subcommand("item", "remove a sales item: its sales parameters and item accounts, "
                                                     "in every company and unit (no company or unit needed)");
  auto *purgeFiscal = purgeCmd->add_subcommand("fiscal-code", "remove a fiscal code of the company and unit, with "
                                                              "its item accounts");
  auto *purgeProduct = purgeCmd->add_subcommand("product", "remove an engineering item and everything that depends "
                                                           "on it (writes an audit trail record)");
  for (auto *command : {purgeItem, purgeFiscal, purgeProduct}) {
    // A sales item is removed in every company and unit: it needs neither.
    addCompanyUnit(command, purge.company, purge.unit, command != purgeItem);
    command
        ->add_option("code", purge.code,
                     command == purgeFiscal ? "fiscal code (4 characters)" : "item code (up to 16 characters)")
        ->required();
  }
  purgeProduct->add_option("--text", purge.text, "text for the audit trail (up to 15 characters)");
  purgeProduct->add_option("--code", purge.passCode, "code for the audit trail (1 character)");
  purgeItem->callback([&] { run = [&](App &app) { return runPurgeItem(app, purge); }; });
  purgeFiscal->callback([&] { run = [&](App &app) { return runPurgeFiscalCode(app, purge); }; });
  purgeProduct->callback([&] { run = [&](App &app) { return runPurgeProduct(app, purge); }; });

  EntriesOptions entries;
  auto *entriesCmd = cli.add_subcommand("entries", "list the ledger entries of a company and unit, oldest first");
  addCompanyUnit(entriesCmd, entries.company, entries.unit);
  entriesCmd->add_option("--invoice", entries.invoice, "entries of one invoice (its number, up to 10 digits)");
  entriesCmd->add_option("--account", entries.account, "entries of one ledger account");
  addEmissionRange(entriesCmd, entries.from, entries.to);
  entriesCmd->add_flag("--by-posting-date", entries.byPostingDate,
                       "--from and --to select by the day the entries were posted instead");
  entriesCmd->callback([&] { run = [&](App &app) { return runEntries(app, entries); }; });

  BalanceOptions balance;
  auto *balanceCmd = cli.add_subcommand("balance", "trial balance of a company and unit: debits, credits and "
                                                   "balance per account, and the totals");
  addCompanyUnit(balanceCmd, balance.company, balance.unit);
  addEmissionRange(balanceCmd, balance.from, balance.to);
  balanceCmd->callback([&] { run = [&](App &app) { return runBalance(app, balance); }; });

  UnpostOptions unpost;
  auto *unpostCmd = cli.add_subcommand("unpost", "undo the posting of an invoice, or of every invoice emitted in a "
                                                 "range: remove its entries and clear its posted flag");
  addCompanyUnit(unpostCmd, unpost.company, unpost.unit);
  unpostCmd->add_option("--invoice", unpost.invoice, "the invoice to undo (its number, up to 10 digits)");
  unpostCmd->add_option("--from", unpost.from, "undo every posted invoice emitted from this day, DDMMYYYY");
  unpostCmd->add_option("--to", unpost.to, "... up to and including this day, DDMMYYYY");
  unpostCmd->callback([&] { run = [&](App &app) { return runUnpost(app, unpost); }; });

  CloseOptions closing;
  auto *closeCmd = cli.add_subcommand("close", "close the period of a company and unit up to a day: nothing "
                                               "emitted on or before it is posted or unposted any more");
  auto *reopenCmd = cli.add_subcommand("reopen", "move the closed date of a company and unit back (the reason is "
                                                 "recorded in the audit trail)");
  for (auto *command : {closeCmd, reopenCmd})
    addCompanyUnit(command, closing.company, closing.unit);
  closeCmd->add_option("--to", closing.to, "the last day of the closed period, DDMMYYYY")->required();
  closeCmd->add_option("--reason", closing.reason, "why, for the audit trail (up to 200 characters)");
  closeCmd->add_flag("--allow-unposted", closing.allowUnposted,
                     "close although invoices on or before the day are still to post (the trail lists them)");
  reopenCmd->add_option("--to", closing.to, "the new last day of the closed period, DDMMYYYY")->required();
  reopenCmd->add_option("--reason", closing.reason, "why, for the audit trail (up to 200 characters)")->required();
  closeCmd->callback([&] { run = [&](App &app) { return runClose(app, closing); }; });
  reopenCmd->callback([&] { run = [&](App &app) { return runReopen(app, closing); }; });

  StatusOptions status;
  auto *statusCmd = cli.add_subcommand("status", "the date a company and unit is posted up to, its closed date, "
                                                 "and the invoices still to post on or before each");
  addCompanyUnit(statusCmd, status.company, status.unit);
  statusCmd->callback([&] { run = [&](App &app) { return runStatus(app, status); }; });

  AuditOptions audit;
  auto *auditCmd = cli.add_subcommand("audit", "the audit trail of a company: every command that changed the "
                                               "database, oldest first");
  auditCmd->add_option("-c,--company", audit.company, "company code (2 characters)")->required();
  auditCmd->add_option("-u,--unit", audit.unit, "records of one unit (and of the whole database)");
  auditCmd->add_option("--from", audit.from, "records made on or after this day (UTC), DDMMYYYY");
  auditCmd->add_option("--to", audit.to, "records made up to and including this day (UTC), DDMMYYYY");
  auditCmd->add_option("--command", audit.command,
                       "records of one command (post, close, \"item-account add\"...) "
                       "or of a group (purge, item-account)");
  auditCmd->callback([&] { run = [&](App &app) { return runAudit(app, audit); }; });

  for (CLI::App *command : cli.get_subcommands([](CLI::App *) { return true; }))
    takeStoredText(command);

  global.format = formatOf(argc, argv);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // Help and version are answers, not errors; in JSON they are one object too.
    if (e.get_exit_code() == 0 && global.format == Format::Json) {
      Json answer = Json::object();
      answer[e.get_name() == "CallForVersion" ? "version" : "help"] =
          e.get_name() == "CallForVersion" ? std::string(e.what()) : cli.help();
      answer["exit"] = 0;
      std::printf("%s\n", answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
      return kExitDone;
    }
    if (e.get_exit_code() == 0)
      return cli.exit(e);
    if (global.format == Format::Text) {
      std::fprintf(stderr, "ledger: %s\nRun with --help for more information.\n",
                   usageError(cli, e, argc, argv).c_str());
      return kExitBadInput;
    }
    Result r = failed(Failure{kExitBadInput, codepage::toStoredLossy(usageError(cli, e, argc, argv))});
    r.command = commandName(cli);
    render(r, global.format, global.quiet);
    return kExitBadInput;
  }

  global.command = commandName(cli);
  global.arguments = trail::argumentsOf(argc, argv, global.command);
  global.connectGiven = cli.count("--connect") > 0;
  global.databaseGiven = cli.count("--db") > 0;

  // The modules are found under --module-root, else MODULE_ROOT, else the
  // program's own (see defaultModuleRoot). An empty MODULE_ROOT counts as
  // unset: it must not make the loader look in the current directory.
  const char *environmentRoot = std::getenv("MODULE_ROOT");
  if (!global.moduleRoot.empty())
    setenv("MODULE_ROOT", global.moduleRoot.c_str(), 1);
  else if (environmentRoot == nullptr || *environmentRoot == '\0')
    setenv("MODULE_ROOT", defaultModuleRoot().c_str(), 1);

  App app(global);
  Result result;
  try {
    result = run(app);
  } catch (const Failure &f) {
    result = failed(f);
  } catch (const DatabaseError &e) {
    result = failed(Failure{kExitDatabase, e.what(), e.sqlState(), e.driverMessage()});
  }
  result.command = commandName(cli);
  render(result, global.format, global.quiet);
  return result.exit;
}
