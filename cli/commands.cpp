// ledger item-account, account-in-use and purge: each checks its input, calls
// its module as the host does, and reports the outcome in words together with
// what changed in the database (counted before and after the call).
#include "app.hpp"

#include <map>

namespace ledger {

namespace {

using frame::Digits;
using frame::Text;

// Module paths, relative, named by the commands below; each command passes the ones it calls to
// app.requireModules before it opens a host session and calls frame::ModuleLoader::call.
constexpr const char *kInsertModule = "PGMS\\INS\\ACMAPINS.DLL";
constexpr const char *kUpdateModule = "PGMS\\UPD\\ACMAPUPD.DLL";
constexpr const char *kDeleteModule = "PGMS\\DEL\\ACMAPDEL.DLL";
constexpr const char *kLookupModule = "PGMS\\CRI\\ACMAPGET.DLL";
constexpr const char *kCheckModule = "PGMS\\CRI\\ACUSECHK.DLL";
constexpr const char *kItemPurgeModule = "PGMS\\DEL\\SALEPURG.DLL";
constexpr const char *kFiscalPurgeModule = "PGMS\\DEL\\TAXCPURG.DLL";
constexpr const char *kProductPurgeModule = "PGMS\\DEL\\PRODPURG.DLL";

// One item-account row as stored: the date (YYYYMMDD) and the ten accounts.
struct StoredRow {
  // The last-update column, trimmed; empty when the column is null, so readers check for 8
  // characters before converting it.
  std::string date;
  // In the order of frame::kItemAccountColumns, each trimmed, an empty string standing for a null
  // column.
  std::string accounts[10];
};

// Reads the row by its four-part key, each value given with its field width (2, 8, 16, 4). Callers
// use it before a module call, to refuse an add or find the row a change starts from, and after
// it, to see whether the module's write took effect.
std::optional<StoredRow> readRow(Connection &db, const ItemAccountOptions &o) {
  std::string sql = "SELECT AITCE_ULT_ATUALIZA";
  for (const char *column : frame::kItemAccountColumns)
    sql += std::string(", ") + column;
  // Column 0 is the date and columns 1 to 10 the accounts, which is why the loop below reads i +
  // 1.
  sql += " FROM VNDAITCE WHERE AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_ITEM = ? AND "
         "AITCE_COD_FISCAL = ?";
  const auto rows = db.query(sql, {text(o.company, 2), text(o.unit, 8), text(o.item, 16), text(o.fiscalCode, 4)});
  // No row for the key; only the first row is read otherwise.
  if (rows.empty())
    return std::nullopt;
  StoredRow row;
  row.date = trimmed(rows[0][0].value_or(""));
  for (std::size_t i = 0; i < 10; ++i)
    row.accounts[i] = trimmed(rows[0][i + 1].value_or(""));
  return row;
}

// Maps each trimmed account code of the company's chart to its trimmed name; if a code appears
// twice, the name read last wins.
std::map<std::string, std::string> accountNames(Connection &db, const std::string &company) {
  std::map<std::string, std::string> names;
  for (const auto &row :
       db.query("SELECT APLCT_CONTA, APLCT_NOME FROM CTBAPLCT WHERE APLCT_EMPRESA = ?", {text(company, 2)}))
    names[trimmed(row[0].value_or(""))] = trimmed(row[1].value_or(""));
  return names;
}

// Turns an account into words for the report: an empty account gives "(blank)", an unknown code
// gets a note, and a known one its name, e.g. "1101" named "Cash" gives "1101 Cash".
std::string withName(const std::map<std::string, std::string> &names, const std::string &account) {
  if (account.empty())
    return "(blank)";
  auto found = names.find(account);
  return found == names.end() ? account + " (not in the chart of accounts)" : account + " " + found->second;
}

// The key in words, used in every message of the item-account commands.
std::string keyText(const ItemAccountOptions &o) {
  return "company " + o.company + ", unit " + o.unit + ", item " + o.item + ", fiscal code " + o.fiscalCode;
}

// Checks each field against its stored width before any database or module call. needItem and
// needFiscalCode are false only for the remove modes that leave the item or the fiscal code out;
// the date is checked only when given, and an account only when its option was named.
void checkItemAccountInput(const ItemAccountOptions &o, bool needItem, bool needFiscalCode) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  checkCode("item", o.item, 16, needItem);
  checkCode("fiscal code", o.fiscalCode, 4, needFiscalCode);
  if (!o.date.empty())
    checkDate("--date", o.date);
  for (std::size_t i = 0; i < 10; ++i)
    if (o.accounts[i])
      checkCode(kAccountOptions[i], *o.accounts[i], 11, false);
}

// Prints the date through toParameterDate only when it has the eight characters of the column
// form, and as stored otherwise. Each JSON key is the account option's name without its first two
// characters.
void reportRow(App &app, const std::map<std::string, std::string> &names, const StoredRow &row) {
  app.line("  last update  " + (row.date.size() == 8 ? toParameterDate(row.date) : row.date));
  Json accounts = Json::object();
  for (std::size_t i = 0; i < 10; ++i) {
    app.line("  " + std::string(kAccountWords[i]) + ": " + withName(names, row.accounts[i]));
    accounts.set(kAccountOptions[i] + 2, row.accounts[i]);
  }
  app.json().set("date", row.date.size() == 8 ? toParameterDate(row.date) : row.date).set("accounts", accounts);
}

// The item-account fields a module call takes, in the order of the row.
struct AccountFields {
  // Ten Text<11> fields handed to the modules by address, one per account, in row order; 11 is the
  // width checkCode enforces for an account.
  Text<11> field[10];
};

} // namespace

// Validates, refuses when the row already exists, calls the insert module, then rereads the row.
// The call itself reports nothing here, so success is judged only by the row being found
// afterwards.
int runItemAccountAdd(App &app, const ItemAccountOptions &o) {
  checkItemAccountInput(o, true, true);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.json().set("command", "item-account add").set("company", o.company).set("unit", o.unit);
  app.json().set("item", o.item).set("fiscalCode", o.fiscalCode);
  // Checked before requireModules and the session, so an existing row stops the command without
  // any module call.
  if (readRow(db, o))
    throw Failure{kExitNotDone, "an item-account row already exists for " + keyText(o) +
                                    "; use item-account change to replace its accounts"};
  app.requireModules({kInsertModule, frame::kDiagnosticsModule});

  HostSession s = app.session(o.company, o.unit);
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  AccountFields a;
  for (std::size_t i = 0; i < 10; ++i)
    a.field[i].set(o.accounts[i].value_or(""));
  Digits<8> date;
  // Without --date the row is stamped with today().
  date.set(o.date.empty() ? today() : o.date);
  // Argument order: item, fiscal code, the ten accounts, the date, then the five session fields.
  frame::ModuleLoader::call(kInsertModule, &item, &fiscal, &a.field[0], &a.field[1], &a.field[2], &a.field[3],
                            &a.field[4], &a.field[5], &a.field[6], &a.field[7], &a.field[8], &a.field[9], &date,
                            &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);

  // A missing row after the call means the insert did not happen; the module's own diagnostics are
  // assumed printed already.
  const auto row = readRow(db, o);
  if (!row)
    throw Failure{kExitNotDone, "the row for " + keyText(o) +
                                    " was not added: the database refused it (see the "
                                    "diagnostics above)"};
  app.line("Added the item-account row of " + keyText(o) + ":");
  reportRow(app, accountNames(db, o.company), *row);
  app.json().set("outcome", "added");
  return kExitDone;
}

// Refuses when there is no row to change; the stored row read first supplies every account the
// command line does not name.
int runItemAccountChange(App &app, const ItemAccountOptions &o) {
  checkItemAccountInput(o, true, true);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.json().set("command", "item-account change").set("company", o.company).set("unit", o.unit);
  app.json().set("item", o.item).set("fiscalCode", o.fiscalCode);
  const auto before = readRow(db, o);
  if (!before)
    throw Failure{kExitNotDone, "there is no item-account row for " + keyText(o) + "; use item-account add"};
  app.requireModules({kUpdateModule, frame::kDiagnosticsModule});

  // The module writes the date and all ten accounts: the accounts not named
  // on the command line keep their stored values.
  HostSession s = app.session(o.company, o.unit);
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  AccountFields a;
  for (std::size_t i = 0; i < 10; ++i)
    a.field[i].set(o.accounts[i].value_or(before->accounts[i]));
  Digits<8> date;
  date.set(o.date.empty() ? today() : o.date);
  frame::ModuleLoader::call(kUpdateModule, &item, &fiscal, &a.field[0], &a.field[1], &a.field[2], &a.field[3],
                            &a.field[4], &a.field[5], &a.field[6], &a.field[7], &a.field[8], &a.field[9], &date,
                            &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);

  const auto after = readRow(db, o);
  // The change counts as applied only when the stored date equals the date sent (converted to
  // column form) and all ten stored accounts equal the trimmed fields sent; any mismatch is
  // reported as a refused update.
  bool applied = after.has_value() && after->date == toColumnDate(date.str());
  for (std::size_t i = 0; applied && i < 10; ++i)
    applied = after->accounts[i] == trimmed(a.field[i].view());
  if (!applied)
    throw Failure{kExitNotDone, "the row for " + keyText(o) +
                                    " was not changed: the database refused the update "
                                    "(see the diagnostics above)"};
  const auto names = accountNames(db, o.company);
  app.line("Changed the item-account row of " + keyText(o) + ":");
  Json changes = Json::array();
  // Only accounts whose stored value differs between before and after are listed and put in the
  // JSON changes.
  for (std::size_t i = 0; i < 10; ++i)
    if (before->accounts[i] != after->accounts[i]) {
      app.line("  " + std::string(kAccountWords[i]) + ": " + withName(names, before->accounts[i]) + " -> " +
               withName(names, after->accounts[i]));
      changes.push(Json::object()
                       .set("account", kAccountOptions[i] + 2)
                       .set("before", before->accounts[i])
                       .set("after", after->accounts[i]));
    }
  // A change that rewrote only the date still succeeds, with this line.
  if (changes.empty())
    app.line("  no account changed");
  // A stored date that is not eight characters is shown as the all-zero date rather than passed to
  // toParameterDate.
  app.line("  last update  " + toParameterDate(before->date.size() == 8 ? before->date : "00000000") + " -> " +
           date.str());
  app.json().set("outcome", "changed").set("changes", changes).set("date", date.str());
  return kExitDone;
}

// Mode selection, where any other combination is bad input: e.g. an item and a fiscal code with
// --everywhere, or an item alone without it. The same mode picks the SQL filter used to count rows
// and is passed to the delete module.
int runItemAccountRemove(App &app, const ItemAccountOptions &o) {
  // Which rows: item and fiscal code, one row ("1"); a fiscal code alone,
  // every item of it in the company and unit ("2"); an item --everywhere,
  // every row of the item in every company and unit ("3").
  const bool hasItem = !o.item.empty(), hasFiscal = !o.fiscalCode.empty();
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
  // Mode 2 does not require the item, mode 3 does not require the fiscal code; every other field
  // is still checked.
  checkItemAccountInput(o, mode != "2", mode != "3");
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);

  // The filter matches the rows the chosen mode covers; the same query and parameters count them
  // before and after the call.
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
  // Used in both messages; substr(4) drops the leading "the " for the "there are no ..." wording.
  const std::string what = mode == "1"   ? "the item-account row of " + keyText(o)
                           : mode == "2" ? "the item-account rows of fiscal code " + o.fiscalCode + " in company " +
                                               o.company + ", unit " + o.unit
                                         : "the item-account rows of item " + o.item + " in every company and unit";
  app.json()
      .set("command", "item-account remove")
      .set("company", o.company)
      .set("unit", o.unit)
      .set("mode", mode)
      .set("item", o.item)
      .set("fiscalCode", o.fiscalCode);
  // Nothing matches: the JSON records zero removed and the command stops before requiring or
  // calling the module.
  if (before == 0) {
    app.json().set("removed", 0);
    throw Failure{kExitNotDone, "nothing to remove: there are no " + what.substr(4)};
  }
  app.requireModules({kDeleteModule, frame::kDiagnosticsModule});

  HostSession s = app.session(o.company, o.unit);
  Text<1> modeField;
  modeField.set(mode);
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  frame::ModuleLoader::call(kDeleteModule, &modeField, &item, &fiscal, &s.company, &s.unit, &s.dbmsName, &s.environment,
                            &s.connection);

  // The rows still matching after the call; removed is the drop in the count. Any row left makes
  // the command fail, naming how many remain.
  const long long after = db.count(countSql, params);
  app.json().set("removed", before - after).set("remaining", after);
  if (after != 0)
    throw Failure{kExitNotDone, "the database refused to remove " + what + " (see the diagnostics above); " +
                                    std::to_string(after) + " row(s) remain"};
  app.line("Removed " + what + ": " + std::to_string(before) + " row(s).");
  return kExitDone;
}

// Reads the row through the lookup module rather than by SQL, so the output shows what the module
// returns; mode "2" is sent for --revenue-only and "1" otherwise.
int runItemAccountShow(App &app, const ItemAccountOptions &o) {
  checkItemAccountInput(o, true, true);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.requireModules({kLookupModule, frame::kDiagnosticsModule});

  HostSession s = app.session(o.company, o.unit);
  Text<1> mode;
  mode.set(o.revenueOnly ? "2" : "1");
  Text<16> item;
  item.set(o.item);
  Text<4> fiscal;
  fiscal.set(o.fiscalCode);
  Digits<8> date;
  // The output fields are cleared before the call, so whatever they hold afterwards came from the
  // module.
  date.clear();
  AccountFields a;
  for (auto &f : a.field)
    f.clear();
  Digits<5> status;
  status.clear();
  frame::ModuleLoader::call(kLookupModule, &mode, &item, &fiscal, &date, &a.field[0], &a.field[1], &a.field[2],
                            &a.field[3], &a.field[4], &a.field[5], &a.field[6], &a.field[7], &a.field[8], &a.field[9],
                            &status, &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);

  app.json()
      .set("command", "item-account show")
      .set("company", o.company)
      .set("unit", o.unit)
      .set("item", o.item)
      .set("fiscalCode", o.fiscalCode)
      .set("status", status.str());
  // "00000" means found; "01027" is reported as a missing row and any other code by its number.
  // The status text goes into the JSON before the failure is thrown.
  if (status != "00000") {
    const std::string why = status == "01027" ? "there is no item-account row for " + keyText(o)
                                              : "the lookup answered status " + status.str();
    app.json().set("statusText", why);
    throw Failure{kExitNotDone, "status " + status.str() + ": " + why};
  }
  const auto names = accountNames(db, o.company);
  app.json().set("statusText", "found");
  app.line("Status 00000: found the item-account row of " + keyText(o) + ":");
  // With --revenue-only only the second account field is read and reported.
  if (o.revenueOnly) {
    const std::string revenue = trimmed(a.field[1].view());
    app.line("  revenue account: " + withName(names, revenue));
    app.json().set("accounts", Json::object().set("revenue", revenue));
    return kExitDone;
  }
  StoredRow row;
  // Converted to column form so reportRow can treat it like a row read by SQL.
  row.date = toColumnDate(date.str());
  for (std::size_t i = 0; i < 10; ++i)
    row.accounts[i] = trimmed(a.field[i].view());
  reportRow(app, names, row);
  return kExitDone;
}

// Asks the check module whether an account is referenced. The session has an empty unit, matching
// checkCompanyUnit being given no unit.
int runAccountInUse(App &app, const std::string &company, const std::string &account) {
  checkCode("company", company, 2);
  checkCode("account", account, 11);
  app.open();
  app.checkCompanyUnit(company, std::nullopt);
  app.requireModules({kCheckModule, frame::kDiagnosticsModule});

  HostSession s = app.session(company, "");
  Text<1> mode;
  mode.set("1");
  Text<11> accountField;
  accountField.set(account);
  Digits<5> result;
  // Cleared so the code read back is what the module wrote.
  result.clear();
  frame::ModuleLoader::call(kCheckModule, &mode, &accountField, &result, &s.company, &s.unit, &s.dbmsName,
                            &s.environment, &s.connection);

  // The code names the family of tables in which the first reference was found.
  static const std::map<std::string, std::string> families = {
      {"00772", "item tables: item costs (CSTADCIT), item sales parameters (VNDAVITM) or item accounts (VNDAITCE)"},
      {"00779", "ledger entries (CTBALCON)"},
      {"00778", "documents (GRLADOCU)"},
      {"00777", "partners, in any company (SUPAEMPR)"},
      {"00774", "table SUPAOCIT"},
      {"00773", "table SUPARCCD"},
      {"02060", "tax books (LVFAREIT or LVFARSIT)"},
      {"00775", "table GRLAPLCO"},
      {"00655", "the company's ledger account settings (GRLAPCTB)"},
  };
  // "00000" reads as not in use; a code in the map names its family of tables, and any other code
  // is still reported as in use with the bare code.
  const std::string code = result.str();
  std::string words;
  if (code == "00000")
    words = "not in use: no table of company " + company + " refers to account " + account;
  else if (auto found = families.find(code); found != families.end())
    words = "in use: account " + account + " is referenced by " + found->second;
  else
    words = "in use (code " + code + ")";
  app.line("Result " + code + ": " + words);
  app.json()
      .set("command", "account-in-use")
      .set("company", company)
      .set("account", account)
      .set("result", code)
      .set("inUse", code != "00000")
      .set("resultText", words);
  // Any code other than "00000" exits with kExitNotDone, so scripts can branch on the exit status.
  return code == "00000" ? kExitDone : kExitNotDone;
}

namespace {

// One table counted around a purge: label is both the report line and the JSON key, and before is
// filled in before the module call.
struct Counted {
  std::string label, sql;
  std::vector<Param> params;
  long long before = 0;
};

// Counts rows before and after a purge and reports the difference.
int reportPurge(App &app, const std::string &what, std::vector<Counted> &counts, const char *auditLabel = nullptr) {
  // The connection the caller opened, whose counts were taken before the call.
  Connection &db = app.db();
  Json changes = Json::object();
  long long total = 0;
  app.line("Purged " + what + ":");
  for (auto &c : counts) {
    const long long after = db.count(c.sql, c.params);
    // A positive delta is rows removed. For the audit label rows are added, so -delta counts rows
    // written, e.g. before 3 and after 5 reports "2 written"; those rows are left out of total.
    const long long delta = c.before - after;
    if (auditLabel != nullptr && c.label == auditLabel) {
      app.line("  " + c.label + ": " + std::to_string(-delta) + " written");
      changes.set(c.label, -delta);
      continue;
    }
    total += delta;
    app.line("  " + c.label + ": " + std::to_string(delta) + " removed" +
             (after > 0 ? ", " + std::to_string(after) + " remain" : ""));
    changes.set(c.label, delta);
  }
  app.json().set("removed", changes);
  // The purge still exits done when nothing was removed.
  if (total == 0)
    app.line("  nothing was found to remove");
  return kExitDone;
}

// Checks company, unit and the purged code at its field width (16 for an item, 4 for a fiscal
// code).
void checkPurgeInput(const PurgeOptions &o, const char *label, std::size_t width) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  checkCode(label, o.code, width);
}

} // namespace

// Counts the item's rows across every company and unit, since the filters name only the item,
// although the session is opened for one company and unit.
int runPurgeItem(App &app, const PurgeOptions &o) {
  checkPurgeInput(o, "item", 16);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.requireModules({kItemPurgeModule, kDeleteModule, frame::kDiagnosticsModule});
  std::vector<Counted> counts = {{"sales parameter rows (VNDAVITM, every company and unit)",
                                  "SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = ?",
                                  {text(o.code, 16)}},
                                 {"item-account rows (VNDAITCE, every company and unit)",
                                  "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_COD_ITEM = ?",
                                  {text(o.code, 16)}}};
  // Counted before the module runs so reportPurge can compute what it removed.
  for (auto &c : counts)
    c.before = db.count(c.sql, c.params);

  HostSession s = app.session(o.company, o.unit);
  Text<1> mode;
  mode.set("1");
  Text<16> item;
  item.set(o.code);
  frame::ModuleLoader::call(kItemPurgeModule, &mode, &item, &s.company, &s.unit, &s.dbmsName, &s.environment,
                            &s.connection);
  app.json().set("command", "purge item").set("company", o.company).set("unit", o.unit).set("item", o.code);
  return reportPurge(app, "sales item " + o.code, counts);
}

// The counts use company, unit and fiscal code, so only that unit's rows are compared.
int runPurgeFiscalCode(App &app, const PurgeOptions &o) {
  checkPurgeInput(o, "fiscal code", 4);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  // Besides the purge module, also requires the other module paths listed here.
  app.requireModules({kFiscalPurgeModule, "PGMS\\DEL\\TAXDEL01.DLL", "PGMS\\DEL\\TAXDEL02.DLL", kDeleteModule,
                      frame::kDiagnosticsModule});
  const std::vector<Param> key = {text(o.company, 2), text(o.unit, 8), text(o.code, 4)};
  std::vector<Counted> counts = {
      {"fiscal code rows (GRLACOFI)",
       "SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ? AND ACOFI_CODIGO = ?", key},
      {"item-account rows (VNDAITCE)",
       "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_FISCAL = ?", key}};
  for (auto &c : counts)
    c.before = db.count(c.sql, c.params);

  HostSession s = app.session(o.company, o.unit);
  Text<1> mode;
  mode.set("1");
  Text<4> fiscal;
  fiscal.set(o.code);
  frame::ModuleLoader::call(kFiscalPurgeModule, &mode, &fiscal, &s.company, &s.unit, &s.dbmsName, &s.environment,
                            &s.connection);
  app.json()
      .set("command", "purge fiscal-code")
      .set("company", o.company)
      .set("unit", o.unit)
      .set("fiscalCode", o.code);
  return reportPurge(app, "fiscal code " + o.code + " of company " + o.company + ", unit " + o.unit, counts);
}

// The item is required; --text (up to 15 characters) and --code (one character) may be empty and
// are passed to the module as given.
int runPurgeProduct(App &app, const PurgeOptions &o) {
  checkPurgeInput(o, "item", 16);
  checkCode("--text", o.text, 15, false);
  checkCode("--code", o.passCode, 1, false);
  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.requireModules({kProductPurgeModule, "PGMS\\INS\\AUDTRAIL.DLL", "PGMS\\UPD\\PRDMSTUP.DLL", kItemPurgeModule,
                      kDeleteModule, frame::kDiagnosticsModule});
  // Also requires DEPDEL01 to DEPDEL28, e.g. n = 7 gives "PGMS\DEL\DEPDEL07.DLL", 21 characters,
  // which fits the 32-byte buffer.
  for (int n = 1; n <= 28; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "PGMS\\DEL\\DEPDEL%02d.DLL", n);
    app.requireModule(path);
  }
  const std::vector<Param> item16 = {text(o.code, 16)};
  std::vector<Counted> counts = {
      {"item master rows (ENGAITCD)", "SELECT COUNT(*) FROM ENGAITCD WHERE AITCD_COD_ITEM = ?", item16},
      {"sales parameter rows (VNDAVITM, every company and unit)",
       "SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = ?", item16},
      {"item-account rows (VNDAITCE, every company and unit)", "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_COD_ITEM = ?",
       item16},
      {"audit trail records (GRLAAUDT)", "SELECT COUNT(*) FROM GRLAAUDT WHERE AAUDT_COD_ITEM = ?", item16}};
  for (auto &c : counts)
    c.before = db.count(c.sql, c.params);

  HostSession s = app.session(o.company, o.unit);
  Text<1> mode;
  mode.set("1");
  Text<16> item;
  item.set(o.code);
  Text<15> passText;
  passText.set(o.text);
  Text<1> passCode;
  passCode.set(o.passCode);
  frame::ModuleLoader::call(kProductPurgeModule, &mode, &item, &passText, &passCode, &s.company, &s.unit, &s.dbmsName,
                            &s.environment, &s.connection);
  app.json().set("command", "purge product").set("company", o.company).set("unit", o.unit).set("item", o.code);
  // The audit trail label makes reportPurge report those rows as written rather than removed.
  return reportPurge(app, "product " + o.code, counts, "audit trail records (GRLAAUDT)");
}

} // namespace ledger
