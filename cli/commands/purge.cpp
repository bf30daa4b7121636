// ledger purge item|fiscal-code|product: removes a sales item, a fiscal code
// or a product with what depends on it, and reports per table how many rows
// went (counted before and after the call).
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/trail.hpp"

namespace ledger {

namespace {

constexpr const char *kItemPurgeModule = "PGMS\\DEL\\SALEPURG.DLL";
constexpr const char *kFiscalPurgeModule = "PGMS\\DEL\\TAXCPURG.DLL";
constexpr const char *kProductPurgeModule = "PGMS\\DEL\\PRODPURG.DLL";
constexpr const char *kDeleteModule = "PGMS\\DEL\\ACMAPDEL.DLL";

// The rows of one table that a purge touches.
struct Counted {
  std::string table, words, sql;
  std::vector<Param> params;
  bool written = false; // the purge adds rows here (the host's removal log)
  long long before = 0, after = 0;
};

void checkInput(const PurgeOptions &o, const char *label, std::size_t width, bool needCompanyUnit = true) {
  checkCode("company", o.company, 2, needCompanyUnit);
  checkCode("unit", o.unit, 8, needCompanyUnit);
  checkCode(label, o.code, width);
}

// Counts the rows before the purge. When there is nothing to remove, the
// purge is not made at all: nothing is written, not even an audit record.
void countBefore(Connection &db, std::vector<Counted> &counts, const std::string &what) {
  long long found = 0;
  for (auto &c : counts) {
    c.before = db.count(c.sql, c.params);
    if (!c.written)
      found += c.before;
  }
  if (found == 0)
    throw Failure{kExitNotDone, "nothing to remove: there are no rows of " + what};
}

// Counts again after the purge, inside its transaction: the removed (and
// written) rows keyed by table, as the audit trail records them.
Json countAfter(Connection &db, std::vector<Counted> &counts) {
  Json changes = {{"removed", Json::object()}};
  for (auto &c : counts) {
    c.after = db.count(c.sql, c.params);
    if (c.written)
      changes["written"][c.table] = c.after - c.before;
    else
      changes["removed"][c.table] = c.before - c.after;
  }
  return changes;
}

Result report(const PurgeOptions &o, const std::string &what, const std::vector<Counted> &counts) {
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit)).field("code", "", value(o.code));
  r.line("Purged " + what + ":");
  long long total = 0;
  for (const auto &c : counts) {
    const long long after = c.after;
    if (c.written) {
      r.field(c.table, c.words, shown(value(after - c.before), std::to_string(after - c.before) + " written"),
              "written");
      continue;
    }
    const long long removed = c.before - after;
    total += removed;
    r.field(c.table, c.words,
            shown(value(removed),
                  std::to_string(removed) + " removed" + (after > 0 ? ", " + std::to_string(after) + " remain" : "")),
            "removed");
  }
  if (total == 0)
    r.line("  nothing was found to remove");
  return r;
}

// Calls a purge module in its mode 1 ("remove") with its own fields, then
// the session fields, as one transaction of its own (`what`, in words) that
// ends with its audit trail record; the counts after it are taken inside it.
template <typename... Fields>
void callPurge(App &app, const std::string &what, std::string_view company, std::string_view unit,
               std::vector<Counted> &counts, const char *module, Fields *...fields) {
  frame::HostSession s = app.session(company, unit);
  frame::Text<1> mode;
  mode.set("1");
  atomically(
      app.db(), what, [&](ModuleCalls &calls) { calls.call(module, s.context(), &mode, fields...); },
      [&] { trail::append(app, company, unit, countAfter(app.db(), counts)); });
}

} // namespace

Result purgeItem(App &app, const PurgeOptions &o) {
  // The item goes in every company and unit: none is asked for, and the
  // module is given blank ones.
  checkInput(o, "item", 16, false);
  Connection &db = app.open(false, Access::Write);
  requireModules({kItemPurgeModule, kDeleteModule, frame::kDiagnosticsModule});
  const std::vector<Param> item = {text(o.code, 16)};
  std::vector<Counted> counts = {{"VNDAVITM", "sales parameter rows (VNDAVITM, every company and unit)",
                                  "SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = ?", item},
                                 {"VNDAITCE", "item-account rows (VNDAITCE, every company and unit)",
                                  "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_COD_ITEM = ?", item}};
  countBefore(db, counts, "sales item " + o.code + " in any company or unit");
  const std::string places =
      placesInWords(db,
                    "SELECT AVITM_EMPRESA, AVITM_UNIDADE FROM VNDAVITM WHERE AVITM_COD_ITEM = ? UNION "
                    "SELECT AITCE_EMPRESA, AITCE_UNIDADE FROM VNDAITCE WHERE AITCE_COD_ITEM = ?",
                    {text(o.code, 16), text(o.code, 16)});

  frame::Text<16> itemField;
  itemField.set(o.code);
  callPurge(app, "the purge of sales item " + o.code, "", "", counts, kItemPurgeModule, &itemField);
  Result r = report(o, "sales item " + o.code + " in every company and unit", counts);
  r.line("  companies and units touched: " + places);
  r.field("places", "", value(places));
  return r;
}

Result purgeFiscalCode(App &app, const PurgeOptions &o) {
  checkInput(o, "fiscal code", 4);
  checkFiscalCodeForm(o.code);
  // Not while a posting run of the unit reads what the purge removes.
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  requireModules({kFiscalPurgeModule, "PGMS\\DEL\\TAXDEL01.DLL", "PGMS\\DEL\\TAXDEL02.DLL", kDeleteModule,
                  frame::kDiagnosticsModule});
  const std::vector<Param> key = {text(o.company, 2), text(o.unit, 8), text(o.code, 4)};
  std::vector<Counted> counts = {
      {"GRLACOFI", "fiscal code rows (GRLACOFI)",
       "SELECT COUNT(*) FROM GRLACOFI WHERE ACOFI_EMPRESA = ? AND ACOFI_UNIDADE = ? AND ACOFI_CODIGO = ?", key},
      {"VNDAITCE", "item-account rows (VNDAITCE)",
       "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_FISCAL = ?", key}};
  countBefore(db, counts, "fiscal code " + o.code + " in company " + o.company + ", unit " + o.unit);

  frame::Text<4> fiscal;
  fiscal.set(o.code);
  callPurge(app, "the purge of fiscal code " + o.code, o.company, o.unit, counts, kFiscalPurgeModule, &fiscal);
  return report(o, "fiscal code " + o.code + " of company " + o.company + ", unit " + o.unit, counts);
}

Result purgeProduct(App &app, const PurgeOptions &o) {
  checkInput(o, "item", 16);
  checkCode("--text", o.text, 15, false);
  checkCode("--code", o.passCode, 1, false);
  // Not while a posting run of the unit reads what the purge removes.
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  requireModules({kProductPurgeModule, "PGMS\\INS\\AUDTRAIL.DLL", "PGMS\\UPD\\PRDMSTUP.DLL", kItemPurgeModule,
                  kDeleteModule, frame::kDiagnosticsModule});
  for (int n = 1; n <= 28; ++n) {
    char path[32];
    std::snprintf(path, sizeof path, "PGMS\\DEL\\DEPDEL%02d.DLL", n);
    requireModule(path);
  }
  const std::vector<Param> item = {text(o.code, 16)};
  std::vector<Counted> counts = {
      {"ENGAITCD", "item master rows (ENGAITCD)", "SELECT COUNT(*) FROM ENGAITCD WHERE AITCD_COD_ITEM = ?", item},
      {"VNDAVITM", "sales parameter rows (VNDAVITM, every company and unit)",
       "SELECT COUNT(*) FROM VNDAVITM WHERE AVITM_COD_ITEM = ?", item},
      {"VNDAITCE", "item-account rows (VNDAITCE, every company and unit)",
       "SELECT COUNT(*) FROM VNDAITCE WHERE AITCE_COD_ITEM = ?", item},
      {"GRLAAUDT", "audit trail records (GRLAAUDT)", "SELECT COUNT(*) FROM GRLAAUDT WHERE AAUDT_COD_ITEM = ?", item,
       true}};
  countBefore(db, counts, "product " + o.code + " (item master, sales parameters or item accounts)");

  frame::Text<16> itemField;
  itemField.set(o.code);
  frame::Text<15> passText;
  passText.set(o.text);
  frame::Text<1> passCode;
  passCode.set(o.passCode);
  callPurge(app, "the purge of product " + o.code, o.company, o.unit, counts, kProductPurgeModule, &itemField,
            &passText, &passCode);
  return report(o, "product " + o.code, counts);
}

void addPurgeCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<PurgeOptions>();
  auto *purge = cli.add_subcommand("purge", "remove an item, a fiscal code or a product with what depends on it");
  purge->require_subcommand(1);
  auto *item = purge->add_subcommand("item", "remove a sales item: its sales parameters and item accounts, "
                                             "in every company and unit (no company or unit needed)");
  auto *fiscal = purge->add_subcommand("fiscal-code", "remove a fiscal code of the company and unit, with "
                                                      "its item accounts");
  auto *product = purge->add_subcommand("product", "remove an engineering item and everything that depends "
                                                   "on it (writes an audit trail record)");
  for (auto *command : {item, fiscal, product}) {
    // A sales item is removed in every company and unit: it needs neither.
    addCompanyUnit(command, o->company, o->unit, command != item);
    command
        ->add_option("code", o->code,
                     command == fiscal ? "fiscal code (4 characters)" : "item code (up to 16 characters)")
        ->required();
  }
  product->add_option("--text", o->text, "text for the audit trail (up to 15 characters)");
  product->add_option("--code", o->passCode, "code for the audit trail (1 character)");
  const std::pair<CLI::App *, Result (*)(App &, const PurgeOptions &)> handlers[] = {
      {item, purgeItem}, {fiscal, purgeFiscalCode}, {product, purgeProduct}};
  for (const auto &[command, handle] : handlers)
    command->callback([o, handle = handle, &chosen] { chosen = [o, handle](App &app) { return handle(app, *o); }; });
}

} // namespace ledger
