// ledger item-account add|change|remove|show: the ten accounts of an item per
// fiscal code. Each checks its input, calls its module as the host does and
// reads the row back from the database to show what is stored now.
#include "commands/closing.hpp"
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/trail.hpp"

#include "itemaccount/item_account.hpp"
#include "sales_ledger_status.h"

#include <array>
#include <map>

namespace ledger {

namespace {

using frame::Digits;
using frame::Text;

// The host modules of the four subcommands. Before calling one, a subcommand passes it with the
// diagnostics module to requireModules.
constexpr const char *kInsertModule = "PGMS\\INS\\ACMAPINS.DLL";
constexpr const char *kUpdateModule = "PGMS\\UPD\\ACMAPUPD.DLL";
constexpr const char *kDeleteModule = "PGMS\\DEL\\ACMAPDEL.DLL";
constexpr const char *kLookupModule = "PGMS\\CRI\\ACMAPGET.DLL";

// One item-account row as stored: the date (YYYYMMDD) and the ten accounts.
struct StoredRow {
  // The date as the column holds it, trimmed, and empty when the column is null.
  std::string date;
  // Index i follows the order of itemaccount::kItemAccountColumns, and the code pairs it with
  // kAccountKeys[i], kAccountWords[i], kAccountOptions[i] and the module's i-th account field.
  std::string accounts[10];
};

// Reads the one row of the four-column key, or nullopt when there is none. Add and change call it
// twice: before the module call to test that the row is absent or present, and afterwards to learn
// what the module actually stored.
std::optional<StoredRow> readRow(Connection &db, const ItemAccountOptions &o) {
  // Column 0 is the date and columns 1 to 10 are the accounts, which is why the loop below reads
  // index i + 1.
  std::string sql = "SELECT AITCE_ULT_ATUALIZA";
  for (const char *column : itemaccount::kItemAccountColumns)
    sql += std::string(", ") + column;
  sql += " FROM VNDAITCE WHERE AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_ITEM = ? AND "
         "AITCE_COD_FISCAL = ?";
  // Each key value goes through text with the width of its field: 2 for company, 8 for unit, 16
  // for item and 4 for fiscal code.
  const auto rows = db.query(sql, {text(o.company, 2), text(o.unit, 8), text(o.item, 16), text(o.fiscalCode, 4)});
  if (rows.empty())
    return std::nullopt;
  StoredRow row;
  row.date = trimmed(rows[0][0].value_or(""));
  // A null column reads as an empty account, the same as a blank one.
  for (std::size_t i = 0; i < 10; ++i)
    row.accounts[i] = trimmed(rows[0][i + 1].value_or(""));
  return row;
}

using Chart = std::map<std::string, std::string>;

// Loads the company's whole chart of accounts into a map from code to name. Codes are trimmed so
// that they match the trimmed accounts of StoredRow; if a code appears twice, the later row wins.
Chart accountNames(Connection &db, const std::string &company) {
  Chart names;
  for (const auto &row :
       db.query("SELECT APLCT_CONTA, APLCT_NOME FROM CTBAPLCT WHERE APLCT_EMPRESA = ?", {text(company, 2)}))
    names[trimmed(row[0].value_or(""))] = trimmed(row[1].value_or(""));
  return names;
}

// An account as JSON gives it, and for a person with its name from the chart.
Value account(const Chart &names, const std::string &code) {
  // A blank account shows as "(blank)". An account with a chart entry shows as code, a space and
  // the name, so code 3101 named Sales shows "3101 Sales". Any other code is shown with a note
  // that it is not in the chart.
  if (code.empty())
    return shown(value(code), "(blank)");
  auto found = names.find(code);
  return shown(value(code),
               found == names.end() ? code + " (not in the chart of accounts)" : code + " " + found->second);
}

// The key in words, used in every message about a row.
std::string keyText(const ItemAccountOptions &o) {
  return "company " + o.company + ", unit " + o.unit + ", item " + o.item + ", fiscal code " + o.fiscalCode;
}

// needItem, needFiscalCode and needCompanyUnit go to checkCode as the last argument for their
// code. Remove passes false for whichever codes its mode does not use.
void checkInput(const ItemAccountOptions &o, bool needItem, bool needFiscalCode, bool needCompanyUnit = true) {
  checkCode("company", o.company, 2, needCompanyUnit);
  checkCode("unit", o.unit, 8, needCompanyUnit);
  checkCode("item", o.item, 16, needItem);
  checkCode("fiscal code", o.fiscalCode, 4, needFiscalCode);
  // The form of the fiscal code is checked only when the mode uses one.
  if (needFiscalCode)
    checkFiscalCodeForm(o.fiscalCode);
  if (!o.date.empty())
    checkDate("--date", o.date);
  // Only the accounts named on the command line are checked, each against 11 characters; an
  // account left unnamed is skipped here.
  for (std::size_t i = 0; i < 10; ++i)
    if (o.accounts[i])
      checkCode(kAccountOptions[i], *o.accounts[i], 11, false);
}

// What a row that is written needs: a date after the unit's closed period
// (like every change dated in it), the fiscal code and the item's sales
// parameters in the unit, and every account named on the command line in
// the company's chart of accounts.
void checkWritable(Connection &db, const ItemAccountOptions &o) {
  // The day compared is the --date given, or today when there is none, turned into column form so
  // it can be compared as a string with the closed date.
  const std::string day = toColumnDate(o.date.empty() ? today() : o.date);
  // An empty closed date means the unit has no closed period. A day equal to the closed date is
  // refused as well, because the test is <=.
  if (const std::string closed = closing::closedDate(db, o.company, o.unit); !closed.empty() && day <= closed)
    throw Failure{kExitBadInput, "--date " + toParameterDate(day) + " is in a closed period: company " + o.company +
                                     " unit " + o.unit + " is closed up to and including " + date(closed).text +
                                     "; nothing was changed. Give a later date, or reopen the period first (ledger "
                                     "reopen --reason TEXT)"};
  checkFiscalCode(db, o.company, o.unit, o.fiscalCode);
  checkItemSold(db, o.company, o.unit, o.item);
  // Accounts are checked against the chart only when named on the command line. The defaulted or
  // kept accounts are not checked here.
  for (std::size_t i = 0; i < 10; ++i)
    if (o.accounts[i])
      checkAccount(db, o.company, kAccountOptions[i], *o.accounts[i]);
}

// The item's own accounts in its sales parameters (VNDAVITM), in the order of
// the item-account row: what the posting uses when the item has no row.
std::array<std::string, 10> salesParameterAccounts(Connection &db, const ItemAccountOptions &o) {
  // The ten columns are selected in the order of the item-account row, so accounts[i] can stand in
  // for o.accounts[i].
  const auto rows = db.query("SELECT AVITM_CNT_CONTABIL, AVITM_CNT_RECEITA, AVITM_CNT_DEVOLVE, AVITM_CNT_DESP_IPI, "
                             "AVITM_CNT_DESP_ICM, AVITM_CNT_DESP_DIF, AVITM_CNT_DESP_ISS, AVITM_CNT_DESP_PIS, "
                             "AVITM_CNT_DESP_COF, AVITM_CNT_DESP_SUB FROM VNDAVITM WHERE AVITM_EMPRESA = ? AND "
                             "AVITM_UNIDADE = ? AND AVITM_COD_ITEM = ?",
                             {text(o.company, 2), text(o.unit, 8), text(o.item, 16)});
  std::array<std::string, 10> accounts;
  // When the item has no VNDAVITM row in the unit, the loop does not run and all ten accounts stay
  // empty.
  for (std::size_t i = 0; i < 10 && !rows.empty(); ++i)
    accounts[i] = trimmed(rows[0][i].value_or(""));
  return accounts;
}

// Every subcommand starts its result from these four key fields, so a failure also reports which
// row it concerned.
Result keyed(const ItemAccountOptions &o) {
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  r.field("item", "", value(o.item)).field("fiscalCode", "", value(o.fiscalCode));
  return r;
}

// Shows a row as read, with the date followed by the ten accounts named from the chart and grouped
// under "accounts".
void addRow(Result &r, const Chart &names, const StoredRow &row) {
  r.field("date", "last update", date(row.date));
  for (std::size_t i = 0; i < 10; ++i)
    r.field(kAccountKeys[i], kAccountWords[i], account(names, row.accounts[i]), "accounts");
}

// The item-account fields a module call takes, in the order of the row.
struct AccountFields {
  // Eleven characters per field, the same width that checkInput allows for an account.
  Text<11> field[10];
};

// Calls the insert or update module, both of which take the same fields, as
// a transaction of its own (`what` says what it does, in words).
// The trail records the row's key and what became of it ("inserted" or
// "updated").
void callWriter(App &app, const std::string &what, const char *module, const ItemAccountOptions &o,
                const AccountFields &a, const Digits<8> &date, const char *change) {
  // The host session for the company and unit gives the context that the module call runs in.
  frame::HostSession s = app.session(o.company, o.unit);
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  // The module call and the trail append are handed to atomically together, under the description
  // `what`.
  atomically(
      app.db(), what,
      [&](ModuleCalls &calls) {
        // Insert and update take the same arguments in the same order: the context, item, fiscal
        // code, ten accounts, then the date.
        calls.call(module, s.context(), &item, &fiscal, &a.field[0], &a.field[1], &a.field[2], &a.field[3], &a.field[4],
                   &a.field[5], &a.field[6], &a.field[7], &a.field[8], &a.field[9], &date);
      },
      [&] {
        // The trail records one VNDAITCE row under the name of the change, together with the item
        // and the fiscal code.
        trail::append(app, o.company, o.unit,
                      {{change, {{"VNDAITCE", 1}}}, {"item", o.item}, {"fiscalCode", o.fiscalCode}});
      });
}

} // namespace

// The steps run in order: check the input, open the database for writing, check that the row may
// be written, refuse if a row exists, require the modules, fill in the accounts, call the module,
// and read the row back.
Result addItemAccount(App &app, const ItemAccountOptions &o) {
  checkInput(o, true, true);
  Connection &db = app.openFor(o.company, o.unit, Access::Write);
  checkWritable(db, o);
  Result r = keyed(o);
  // An existing row ends the command with kExitNotDone before any module is required or called.
  if (readRow(db, o))
    return r.fail(kExitNotDone, "an item-account row already exists for " + keyText(o) +
                                    "; use item-account change to replace its accounts");
  requireModules({kInsertModule, frame::kDiagnosticsModule});

  // An account not named on the command line is the item's own account from
  // its sales parameters in the unit, so a new row never posts to an account
  // the item would not have used without it.
  const auto defaults = salesParameterAccounts(db, o);
  AccountFields a;
  std::vector<std::size_t> defaulted;
  for (std::size_t i = 0; i < 10; ++i) {
    // A named account wins. If only the revenue account is named, the other nine come from
    // defaults, and each of those is empty when VNDAVITM has no row for the item.
    a.field[i].set(o.accounts[i].value_or(defaults[i]));
    if (!o.accounts[i])
      defaulted.push_back(i);
  }
  Digits<8> day;
  // This is the same day that checkWritable tested against the closed period.
  day.set(o.date.empty() ? today() : o.date);
  callWriter(app, "adding the item-account row of " + keyText(o), kInsertModule, o, a, day, "inserted");

  // Whether the insert succeeded is judged only by reading the row back; no row means the insert
  // was refused.
  const auto row = readRow(db, o);
  if (!row)
    return r.fail(kExitNotDone,
                  "the row for " + keyText(o) + " was not added: the database refused it (see the diagnostics above)");
  r.line("Added the item-account row of " + keyText(o) + ":");
  addRow(r, accountNames(db, o.company), *row);
  // The array is reported even when it is empty, that is, when every account was named.
  Json fromSalesParameters = Json::array();
  std::string words;
  for (const auto i : defaulted) {
    fromSalesParameters.push_back(kAccountKeys[i]);
    words += (words.empty() ? "" : ", ") + std::string(kAccountWords[i]);
  }
  if (!defaulted.empty())
    r.line("Taken from the item's sales parameters in the unit (not named on the command line): " + words + ".");
  r.field("fromSalesParameters", "", Value{fromSalesParameters, ""});
  r.field("outcome", "", value("added"));
  return r;
}

Result changeItemAccount(App &app, const ItemAccountOptions &o) {
  checkInput(o, true, true);
  Connection &db = app.openFor(o.company, o.unit, Access::Write);
  checkWritable(db, o);
  Result r = keyed(o);
  const auto before = readRow(db, o);
  if (!before)
    return r.fail(kExitNotDone, "there is no item-account row for " + keyText(o) + "; use item-account add");
  requireModules({kUpdateModule, frame::kDiagnosticsModule});

  // The module writes the date and all ten accounts: the accounts not named
  // on the command line keep their stored values.
  AccountFields a;
  // The update writes all ten fields, so an account that is not named must be sent with its stored
  // value, or that value would be replaced.
  for (std::size_t i = 0; i < 10; ++i)
    a.field[i].set(o.accounts[i].value_or(before->accounts[i]));
  Digits<8> day;
  day.set(o.date.empty() ? today() : o.date);
  callWriter(app, "changing the item-account row of " + keyText(o), kUpdateModule, o, a, day, "updated");

  const auto after = readRow(db, o);
  // The change counts as applied only if the stored date equals the day that was sent and every
  // stored account equals its trimmed field. A difference in any one of them reports a refusal.
  bool applied = after.has_value() && after->date == toColumnDate(day.str());
  for (std::size_t i = 0; applied && i < 10; ++i)
    applied = after->accounts[i] == trimmed(a.field[i].view());
  if (!applied)
    return r.fail(kExitNotDone, "the row for " + keyText(o) +
                                    " was not changed: the database refused the update (see the diagnostics above)");
  const auto names = accountNames(db, o.company);
  r.line("Changed the item-account row of " + keyText(o) + ":");
  Table changes{"changes", "", {{"account", "account"}, {"before", "before"}, {"after", "after"}}, {}};
  // Only accounts whose stored value differs are listed. An update that resends the same accounts
  // still succeeds, with its new date, and prints "no account changed".
  for (std::size_t i = 0; i < 10; ++i)
    if (before->accounts[i] != after->accounts[i])
      changes.rows.push_back({shown(value(kAccountKeys[i]), kAccountWords[i]), account(names, before->accounts[i]),
                              account(names, after->accounts[i])});
  if (changes.rows.empty())
    r.line("  no account changed");
  r.table(std::move(changes));
  r.field("previousDate", "last update before", date(before->date)).field("date", "last update", date(after->date));
  r.field("outcome", "", value("changed"));
  return r;
}

Result removeItemAccount(App &app, const ItemAccountOptions &o) {
  // Which rows: item and fiscal code, one row ("1"); a fiscal code alone,
  // every item of it in the company and unit ("2"); an item --everywhere,
  // every row of the item in every company and unit ("3").
  const bool hasItem = !o.item.empty(), hasFiscal = !o.fiscalCode.empty();
  // Any other combination is refused, for example an item alone without --everywhere, or
  // --everywhere together with a fiscal code.
  std::string mode;
  if (o.everywhere && hasItem && !hasFiscal)
    mode = "3";
  else if (!o.everywhere && hasItem && hasFiscal)
    mode = "1";
  else if (!o.everywhere && !hasItem && hasFiscal)
    mode = "2";
  else
    throw Failure{kExitBadInput, "name an item and a fiscal code (one row), a fiscal code alone (every item of "
                                 "it in the unit), or an item with --everywhere (every row of the item)"};
  // Every row of an item, everywhere: no company or unit is used.
  const bool everywhere = mode == "3";
  // Mode 2 needs no item, mode 3 needs no fiscal code, and mode 3 needs no company or unit.
  checkInput(o, mode != "2", mode != "3", !everywhere);
  // Rows of one company and unit are not removed while a posting run of that
  // unit looks them up: the remove takes the run's lock.
  Connection &db = everywhere ? app.open(false, Access::Write) : app.openFor(o.company, o.unit, Access::Posting);

  // The same where clause and parameters serve the count before the removal, the places, the count
  // inside the transaction and the count afterwards.
  std::string where;
  std::vector<Param> params;
  if (mode == "1") {
    where = "AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_ITEM = ? AND AITCE_COD_FISCAL = ?";
    params = {text(o.company, 2), text(o.unit, 8), text(o.item, 16), text(o.fiscalCode, 4)};
  } else if (mode == "2") {
    where = "AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_FISCAL = ?";
    params = {text(o.company, 2), text(o.unit, 8), text(o.fiscalCode, 4)};
  } else {
    where = "AITCE_COD_ITEM = ?";
    params = {text(o.item, 16)};
  }
  const std::string countSql = "SELECT COUNT(*) FROM VNDAITCE WHERE " + where;
  const long long before = db.count(countSql, params);
  // The places are read before the removal, because the rows they come from are gone afterwards.
  const std::string places =
      placesInWords(db, "SELECT AITCE_EMPRESA, AITCE_UNIDADE FROM VNDAITCE WHERE " + where, params);
  const std::string what = mode == "1"   ? "the item-account row of " + keyText(o)
                           : mode == "2" ? "the item-account rows of fiscal code " + o.fiscalCode + " in company " +
                                               o.company + ", unit " + o.unit
                                         : "the item-account rows of item " + o.item + " in every company and unit";
  Result r = keyed(o);
  r.field("mode", "", value(mode));
  if (before == 0) {
    r.field("removed", "", value(0LL));
    // substr(4) drops the leading "the ", so the message reads, for example, "there are no
    // item-account rows of fiscal code ...".
    return r.fail(kExitNotDone, "nothing to remove: there are no " + what.substr(4));
  }
  requireModules({kDeleteModule, frame::kDiagnosticsModule});

  // In mode 3 the session gets an empty company and unit, matching the database opened without
  // them.
  frame::HostSession s = app.session(everywhere ? "" : o.company, everywhere ? "" : o.unit);
  Text<1> modeField;
  modeField.set(mode);
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  atomically(
      app.db(), "removing " + what,
      [&](ModuleCalls &calls) { calls.call(kDeleteModule, s.context(), &modeField, &item, &fiscal); },
      [&] {
        // The removed count is taken inside the transaction callback, as before minus the rows
        // still counted at that point.
        trail::append(app, everywhere ? "" : o.company, everywhere ? "" : o.unit,
                      {{"removed", {{"VNDAITCE", before - db.count(countSql, params)}}},
                       {"item", o.item},
                       {"fiscalCode", o.fiscalCode},
                       {"places", places}});
      });

  // Any row still left after the module call is reported as a refusal, with the number that
  // remain.
  const long long after = db.count(countSql, params);
  r.field("removed", "", value(before - after)).field("remaining", "", value(after));
  if (after != 0)
    return r.fail(kExitNotDone, "the database refused to remove " + what + " (see the diagnostics above); " +
                                    std::to_string(after) + " row(s) remain");
  r.line("Removed " + what + ": " + std::to_string(before) + " row(s), in " + places + ".");
  r.field("places", "", value(places));
  return r;
}

// Show asks the lookup module for the row instead of reading the table, and reports the module's
// status.
Result showItemAccount(App &app, const ItemAccountOptions &o) {
  checkInput(o, true, true);
  Connection &db = app.openFor(o.company, o.unit);
  requireModules({kLookupModule, frame::kDiagnosticsModule});

  frame::HostSession s = app.session(o.company, o.unit);
  Text<1> mode;
  // Mode "2" looks up the revenue account alone, and "1" looks up the whole row.
  mode.set(o.revenueOnly ? "2" : "1");
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  // The output fields are cleared before the call; the module fills in the day, the ten accounts
  // and the status.
  Digits<8> day;
  day.clear();
  AccountFields a;
  for (auto &f : a.field)
    f.clear();
  Digits<5> status;
  status.clear();
  frame::ModuleLoader::callWithSession(kLookupModule, s.context(), &mode, &item, &fiscal, &day, &a.field[0],
                                       &a.field[1], &a.field[2], &a.field[3], &a.field[4], &a.field[5], &a.field[6],
                                       &a.field[7], &a.field[8], &a.field[9], &status);

  Result r = keyed(o);
  r.field("status", "", value(status.str()));
  // Any status other than SL_ACMAPGET_DONE fails. SL_ACMAPGET_NO_ROW gets words of its own, and
  // any other status is shown as returned.
  if (status != SL_ACMAPGET_DONE) {
    const std::string why = status == SL_ACMAPGET_NO_ROW ? "there is no item-account row for " + keyText(o)
                                                         : "the lookup answered status " + status.str();
    r.field("statusText", "", value(why));
    return r.fail(kExitNotDone, "status " + status.str() + ": " + why);
  }
  const auto names = accountNames(db, o.company);
  r.field("statusText", "", value("found"));
  r.line("Status 00000: found the item-account row of " + keyText(o) + ":");
  if (o.revenueOnly) {
    // With --revenue-only, only field 1, the revenue account, is reported.
    r.field("revenue", kAccountWords[1], account(names, trimmed(a.field[1].view())), "accounts");
    return r;
  }
  StoredRow row;
  // The returned day is turned into column form, so that addRow shows it the same way as a stored
  // date.
  row.date = toColumnDate(day.str());
  for (std::size_t i = 0; i < 10; ++i)
    row.accounts[i] = trimmed(a.field[i].view());
  addRow(r, names, row);
  return r;
}

// One options object is shared by the four subcommands. The parser runs the callback of the
// subcommand that was given, and that callback stores its handler in `chosen`.
// require_subcommand(1) makes one of the four mandatory.
void addItemAccountCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<ItemAccountOptions>();
  auto *itemAccount = cli.add_subcommand("item-account", "maintain the accounts of an item per fiscal code");
  itemAccount->require_subcommand(1);
  auto *add = itemAccount->add_subcommand("add", "add the row of an item and fiscal code");
  auto *change = itemAccount->add_subcommand("change", "change accounts of a row (the others keep their value)");
  auto *remove = itemAccount->add_subcommand(
      "remove", "remove one row (item and fiscal code), every row of a fiscal code in the unit (fiscal code alone), "
                "or every row of an item in every company and unit (item and --everywhere; no company or unit needed)");
  auto *show = itemAccount->add_subcommand("show", "show the row of an item and fiscal code");
  for (auto *command : {add, change, remove, show}) {
    // A removal of an item everywhere uses no company or unit.
    addCompanyUnit(command, o->company, o->unit, command != remove);
    auto *itemOption = command->add_option("-i,--item", o->item, "item code (up to 16 characters)");
    auto *fiscalOption = command->add_option("-f,--fiscal-code", o->fiscalCode, "fiscal code (4 characters)");
    // For remove, the item and fiscal code are optional; removeItemAccount chooses the mode from
    // which of them are present.
    if (command != remove) {
      itemOption->required();
      fiscalOption->required();
    }
  }
  for (auto *command : {add, change}) {
    command->add_option("--date", o->date,
                        "the row's last-update stamp, DDMMYYYY (default: today); it re-posts nothing, and a day in "
                        "the unit's closed period is refused");
    // Giving an option sets the optional, so an account that is not named stays nullopt and is
    // then defaulted by add or kept by change.
    for (std::size_t i = 0; i < 10; ++i)
      command
          ->add_option_function<std::string>(
              kAccountOptions[i], [o, i](const std::string &value) { o->accounts[i] = value; },
              std::string(kAccountWords[i]) + " (up to 11 characters)")
          ->group("Accounts");
  }
  remove->add_flag("--everywhere", o->everywhere, "every row of the item in every company and unit");
  show->add_flag("--revenue-only", o->revenueOnly, "look up the revenue account alone");
  const std::pair<CLI::App *, Result (*)(App &, const ItemAccountOptions &)> handlers[] = {
      {add, addItemAccount}, {change, changeItemAccount}, {remove, removeItemAccount}, {show, showItemAccount}};
  for (const auto &[command, handle] : handlers)
    command->callback([o, handle = handle, &chosen] { chosen = [o, handle](App &app) { return handle(app, *o); }; });
}

} // namespace ledger
