// What the subcommands of the ledger program share: the global options, the
// exit codes, input checking, the connection and the session fields that are
// handed to every module, and the report on stdout (text or JSON).
#pragma once

#include "db.hpp"
#include "json.hpp"

#include "frame/frame.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ledger {

// Exit codes.
inline constexpr int kExitDone = 0;     // the work was done
inline constexpr int kExitNotDone = 1;  // the module answered "not done" (refused, not found, in use)
inline constexpr int kExitBadInput = 2; // invalid arguments, unknown company or unit: nothing was written
inline constexpr int kExitDatabase = 3; // the database cannot be opened or refused the program's own work
inline constexpr int kExitNoModule = 4; // a module library cannot be loaded

// Ends a command with a message on stderr (and an error object in JSON mode).
struct Failure {
  int exitCode;
  std::string message;
  std::string sqlState = {};
  std::string driverMessage = {};
};

struct GlobalOptions {
  std::string databaseFile = "ledger.sqlite";
  std::string connect; // any ODBC connection string or DSN; empty: the embedded file
  std::string moduleRoot;
  bool json = false;
  bool quiet = false;
};

// Input checks, each throwing a Failure with kExitBadInput. A value longer
// than its field is refused, never cut.
void checkCode(std::string_view label, std::string_view value, std::size_t width, bool required = true);
// A valid calendar date written as DDMMYYYY (years 1900 to 9999).
void checkDate(std::string_view label, std::string_view value);
// DDMMYYYY <-> YYYYMMDD, and the day before a DDMMYYYY date.
std::string toColumnDate(std::string_view ddmmyyyy);
std::string toParameterDate(std::string_view yyyymmdd);
std::string dayBefore(std::string_view ddmmyyyy);
// Today's date as DDMMYYYY (local time).
std::string today();
// 12345 cents as "123.45"; with grouping "1,234.56".
std::string formatCents(long long cents, bool grouped = false);
// A fixed-width value without its trailing spaces.
std::string trimmed(std::string_view value);

// The five session fields as the host lays them out for every module call.
struct HostSession {
  frame::Text<2> company;
  frame::Text<8> unit;
  frame::Text<15> dbmsName;
  frame::Handle environment;
  frame::Handle connection;
};

class App {
public:
  explicit App(GlobalOptions options) : options_(std::move(options)) {}

  const GlobalOptions &options() const { return options_; }

  // Opens the database: the embedded SQLite file (created with every table on
  // first use, in WAL mode) or the --connect connection. With createTables,
  // missing tables are created on any connection (the demo does this).
  Connection &open(bool createTables = false);
  Connection &db() { return *db_; }
  bool createdTables() const { return createdTables_; }

  // The session for a company and unit that are checked to exist (see
  // checkCompanyUnit); the DBMS name and handles of the open connection.
  HostSession session(std::string_view company, std::string_view unit);
  // A company is known when it has its ledger account settings (GRLAPCTB); a
  // unit of it when the unit has fiscal codes (GRLACOFI), item sales
  // parameters (VNDAVITM) or invoices (VNDANFCD) in that company.
  void checkCompanyUnit(std::string_view company, std::optional<std::string_view> unit);
  // Fails with kExitNoModule when the module's library cannot be loaded (the
  // loader has already said why on stderr).
  void requireModule(std::string_view modulePath);
  // The module and every module it calls: a run that would stop halfway for a
  // missing library is not started.
  void requireModules(std::initializer_list<std::string_view> modulePaths);

  // The report: text lines for a person, or the JSON object.
  void line(const std::string &text);
  Json &json() { return json_; }
  void finish(int exitCode);

private:
  GlobalOptions options_;
  std::unique_ptr<Connection> db_;
  bool createdTables_ = false;
  Json json_ = Json::object();
  std::vector<std::string> lines_;
};

// The subcommands; each returns the exit code.
int runDemo(App &app);
struct PostOptions {
  std::string company, unit, from, to, batch = "00001";
  std::optional<std::string> ipi, icms, dif, iss, pis, cofins, subst;
};
int runPost(App &app, const PostOptions &options);

// The ten accounts of an item-account row: option names and words, in the
// order of the row.
inline constexpr const char *kAccountOptions[10] = {
    "--ledger",      "--revenue",     "--returns",     "--ipi-expense",    "--icms-expense",
    "--dif-expense", "--iss-expense", "--pis-expense", "--cofins-expense", "--subst-expense"};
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
int runItemAccountAdd(App &app, const ItemAccountOptions &options);
int runItemAccountChange(App &app, const ItemAccountOptions &options);
int runItemAccountRemove(App &app, const ItemAccountOptions &options);
int runItemAccountShow(App &app, const ItemAccountOptions &options);

int runAccountInUse(App &app, const std::string &company, const std::string &account);

struct PurgeOptions {
  std::string company, unit, code, text, passCode;
};
int runPurgeItem(App &app, const PurgeOptions &options);
int runPurgeFiscalCode(App &app, const PurgeOptions &options);
int runPurgeProduct(App &app, const PurgeOptions &options);

} // namespace ledger
