// The commands of the ledger program. Each one checks its input, does its
// work and builds its Result; main() parses the command line and prints the
// result.
//
// A command's file also declares its options and its handler in one function
// that adds it to the parser; kCommands lists them all. A new command is its
// own file and one line in that table.
#pragma once

#include "app.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
} // namespace CLI

namespace ledger {

// The work of the command a command line chose.
using Handler = std::function<Result(App &)>;
// Adds a command, its options and its subcommands to the parser; once the
// command line is parsed, the callback of the chosen one has set `chosen`.
using Registration = void (*)(CLI::App &cli, Handler &chosen);

Result loadDemo(App &app);
Result initDatabase(App &app);

struct PostOptions {
  std::string company, unit, from, to, batch = "00001";
  bool allowPartial = false; // post invoices even when some of their lines cannot be posted
  std::optional<std::string> ipi, icms, dif, iss, pis, cofins, subst;
};
Result runPost(App &app, const PostOptions &options);

// Several units of the company at once (-u repeated, or --all-units), each in
// a `ledger post` process of its own.
struct UnitsOptions {
  std::vector<std::string> units;
  bool allUnits = false;
  unsigned jobs = 0; // 0: the cores on a server database, 1 on the embedded one
};
Result runPostUnits(App &app, const PostOptions &options, const UnitsOptions &units);

// The ten accounts of an item-account row, in the order of the row: option
// names, JSON keys and words.
inline constexpr const char *kAccountOptions[10] = {
    "--ledger",      "--revenue",     "--returns",     "--ipi-expense",    "--icms-expense",
    "--dif-expense", "--iss-expense", "--pis-expense", "--cofins-expense", "--subst-expense"};
inline constexpr const char *kAccountKeys[10] = {"ledger",        "revenue",     "returns",    "ipiExpense",
                                                 "icmsExpense",   "difExpense",  "issExpense", "pisExpense",
                                                 "cofinsExpense", "substExpense"};
inline constexpr const char *kAccountWords[10] = {"ledger account",         "revenue account",
                                                  "sales-returns account",  "IPI expense account",
                                                  "ICMS expense account",   "ICMS rate-difference expense account",
                                                  "ISS expense account",    "PIS expense account",
                                                  "COFINS expense account", "tax-substitution expense account"};

struct ItemAccountOptions {
  std::string company, unit, item, fiscalCode, date;
  // The ten accounts in the order of the item-account row; unset ones keep
  // the stored value on change and are blank on add.
  std::optional<std::string> accounts[10];
  bool everywhere = false;  // remove: every row of the item in every company and unit
  bool revenueOnly = false; // show: the revenue account alone
};
Result addItemAccount(App &app, const ItemAccountOptions &options);
Result changeItemAccount(App &app, const ItemAccountOptions &options);
Result removeItemAccount(App &app, const ItemAccountOptions &options);
Result showItemAccount(App &app, const ItemAccountOptions &options);

Result checkAccountInUse(App &app, const std::string &company, const std::string &account);

struct PurgeOptions {
  std::string company, unit, code, text, passCode;
};
Result purgeItem(App &app, const PurgeOptions &options);
Result purgeFiscalCode(App &app, const PurgeOptions &options);
Result purgeProduct(App &app, const PurgeOptions &options);

// The ledger after posting.
struct EntriesOptions {
  std::string company, unit, invoice, account, from, to;
  bool byPostingDate = false; // --from/--to compare the posting date, not the emission date
  std::string workbook;       // --xlsx FILE
};
Result listEntries(App &app, const EntriesOptions &options);

struct BalanceOptions {
  std::string company, unit, from, to;
  bool allUnits = false; // the company across all its units
  std::string workbook;  // --xlsx FILE
};
Result showBalance(App &app, const BalanceOptions &options);

// The general ledger, account by account.
struct AccountLedgerOptions {
  std::string company, unit, account, accountFrom, accountTo, from, to;
  bool allUnits = false;      // the company across its units (no -u)
  bool byPostingDate = false; // --from/--to and the order by the posting date, not the emission date
  std::string workbook;       // --xlsx FILE
};
Result showAccountLedger(App &app, const AccountLedgerOptions &options);

struct UnpostOptions {
  std::string company, unit, invoice, from, to;
};
Result unpostInvoices(App &app, const UnpostOptions &options);

// Closed periods of a company and unit (closing.hpp).
struct CloseOptions {
  std::string company, unit, to, reason;
  bool allowUnposted = false; // close although invoices on or before the date are still to post
};
Result closePeriod(App &app, const CloseOptions &options);
Result reopenPeriod(App &app, const CloseOptions &options);
struct StatusOptions {
  std::string company, unit;
};
Result showStatus(App &app, const StatusOptions &options);

// The audit trail (trail.hpp), narrowed by unit, dates and command.
struct AuditOptions {
  std::string company, unit, from, to, command;
};
Result listAudit(App &app, const AuditOptions &options);

// The books checked against the trail (books.hpp): the trail's chain, and
// every posted invoice's entries against the record that posted them.
struct VerifyOptions {
  std::string company, unit;
};
Result runVerify(App &app, const VerifyOptions &options);

void addInitCommand(CLI::App &cli, Handler &chosen);
void addDemoCommand(CLI::App &cli, Handler &chosen);
void addPostCommand(CLI::App &cli, Handler &chosen);
void addItemAccountCommand(CLI::App &cli, Handler &chosen);
void addAccountInUseCommand(CLI::App &cli, Handler &chosen);
void addPurgeCommand(CLI::App &cli, Handler &chosen);
void addEntriesCommand(CLI::App &cli, Handler &chosen);
void addBalanceCommand(CLI::App &cli, Handler &chosen);
void addAccountLedgerCommand(CLI::App &cli, Handler &chosen);
void addUnpostCommand(CLI::App &cli, Handler &chosen);
void addCloseCommand(CLI::App &cli, Handler &chosen);
void addReopenCommand(CLI::App &cli, Handler &chosen);
void addStatusCommand(CLI::App &cli, Handler &chosen);
void addAuditCommand(CLI::App &cli, Handler &chosen);
void addVerifyCommand(CLI::App &cli, Handler &chosen);

// Every command, in the order the help lists them.
inline constexpr Registration kCommands[] = {
    addInitCommand,  addDemoCommand,    addPostCommand,    addItemAccountCommand,   addAccountInUseCommand,
    addPurgeCommand, addEntriesCommand, addBalanceCommand, addAccountLedgerCommand, addUnpostCommand,
    addCloseCommand, addReopenCommand,  addStatusCommand,  addAuditCommand,         addVerifyCommand,
};

} // namespace ledger
