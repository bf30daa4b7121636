#include "posting/post_accounts.hpp"

#include "posting/contract.hpp"

#include <map>
#include <set>

namespace ledger {

namespace {

namespace selection = posting::selection;

// One account an entry of a line takes, in the order the posting writes the
// line's entries.
struct Role {
  const char *words;      // the account's role, in words
  const char *column;     // the item's account column, after AITCE_/AVITM_ (empty: the customer's account)
  const char *option;     // the item-account option that sets it
  const char *amount;     // the amount of the entry
  const char *whenPosted; // the condition under which the line has the entry
};
const Role kRoles[] = {
    {"customer account", "", "", "l.ANFLN_VALOR_LINHA", "h.ANFCD_TOT_DUPL <> 0"},
    {"revenue account", "CNT_RECEITA", "--revenue", "l.ANFLN_VALOR_LINHA", "h.ANFCD_TOT_DUPL <> 0"},
    {"IPI expense account", "CNT_DESP_IPI", "--ipi-expense", "l.ANFLN_VALOR_IPI", "l.ANFLN_VALOR_IPI <> 0"},
    {"ICMS expense account", "CNT_DESP_ICM", "--icms-expense", "l.ANFLN_VALOR_ICMS", "l.ANFLN_VALOR_ICMS <> 0"},
    {"ICMS rate-difference expense account", "CNT_DESP_DIF", "--dif-expense", "l.ANFLN_VALOR_DIF",
     "l.ANFLN_VALOR_DIF <> 0"},
    {"ISS expense account", "CNT_DESP_ISS", "--iss-expense", "l.ANFLN_VALOR_ISS", "l.ANFLN_VALOR_ISS <> 0"},
    {"tax-substitution expense account", "CNT_DESP_SUB", "--subst-expense", "l.ANFLN_VALOR_SUBST",
     "l.ANFLN_VALOR_SUBST <> 0"},
    {"PIS expense account", "CNT_DESP_PIS", "--pis-expense", "l.ANFLN_VALOR_PIS", "l.ANFLN_VALOR_PIS <> 0"},
    {"COFINS expense account", "CNT_DESP_COF", "--cofins-expense", "l.ANFLN_VALOR_COFINS", "l.ANFLN_VALOR_COFINS <> 0"},
};
constexpr std::size_t kRoleCount = std::size(kRoles);

// What the check finds of an entry's account.
enum Verdict { kGood = 0, kBlank = 1, kOutsideChart = 2 };

// The lines the run selects, each with its item's sales parameters `v`, its
// item-account row `i` where there is one (the posting's lookup takes all of
// that row's accounts) and its customer's partner row `c`.
const std::string kSelectedLines =
    " FROM VNDANFCD h JOIN VNDANFLN l ON " + std::string(selection::kLineOfInvoice) + " JOIN SUPAEMPR c ON " +
    std::string(selection::kCustomerOfInvoice) + " JOIN VNDAVITM v ON " + std::string(selection::kItemSalesParameters) +
    " LEFT JOIN VNDAITCE i ON i.AITCE_EMPRESA = l.ANFLN_EMPRESA AND i.AITCE_UNIDADE = l.ANFLN_UNIDADE AND "
    "i.AITCE_COD_ITEM = l.ANFLN_PRODUTO AND i.AITCE_COD_FISCAL = l.ANFLN_COD_FISCAL";
// The not yet posted invoices with something to post, after the caller's
// period conditions.
const std::string kToPost =
    " AND " + std::string(selection::kNotPosted) + " AND " + std::string(selection::kSomethingToPost);

// The account of a role on a line: the item-account row's where the line's
// item has one, else the item's sales parameters'; the customer's own.
std::string accountOf(const Role &role) {
  if (*role.column == '\0')
    return "c.AEMPR_CONTA";
  return std::string("CASE WHEN i.AITCE_EMPRESA IS NULL THEN v.AVITM_") + role.column + " ELSE i.AITCE_" + role.column +
         " END";
}

// An account as the entry insert looks it up in the chart: the field of 11
// characters, padded with blanks. The chart's key is compared bare, so its
// index serves the lookup; a CHAR comparison ignores trailing blanks on the
// server engines, while SQLite compares the stored text as it is.
std::string asChartKey(schema::Engine engine, const std::string &account) {
  if (engine != schema::Engine::SQLite)
    return account;
  return "SUBSTR(RTRIM(" + account + ") || '           ', 1, 11)";
}

// The chart's row of role r's account on the line, as `p<r>`.
std::string chartRow(schema::Engine engine, std::size_t r) {
  const std::string p = "p" + std::to_string(r);
  return " LEFT JOIN CTBAPLCT " + p + " ON " + p + ".APLCT_EMPRESA = h.ANFCD_EMPRESA AND " + p +
         ".APLCT_CONTA = " + asChartKey(engine, accountOf(kRoles[r]));
}

// The verdict on role r's account: good where the line has no such entry.
std::string verdictOf(std::size_t r) {
  const std::string account = accountOf(kRoles[r]);
  return "CASE WHEN " + std::string(kRoles[r].whenPosted) + " THEN CASE WHEN " + account + " IS NULL OR TRIM(" +
         account + ") = '' THEN " + std::to_string(kBlank) + " WHEN p" + std::to_string(r) +
         ".APLCT_EMPRESA IS NULL THEN " + std::to_string(kOutsideChart) + " ELSE " + std::to_string(kGood) +
         " END ELSE " + std::to_string(kGood) + " END";
}

// The columns of a line the report names, then per role its verdict,
// account and amount.
enum Column {
  kInvoice,
  kEmitted,
  kLine,
  kItem,
  kFiscalCode,
  kPartnerType,
  kCustomer,
  kHasItemAccountRow,
  kRoleColumns
};
enum RoleColumn { kVerdict, kAccount, kCents, kPerRole };

// One pass over the period's selected lines, the chart's row of each role's
// account joined by the chart's key: the lines with an entry whose account
// is blank or outside the chart, in the order the posting writes them.
std::string refusalQuery(schema::Engine engine, const std::string &periodWhere) {
  std::string columns = "h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, l.ANFLN_LINHA_NOTA, l.ANFLN_PRODUTO, "
                        "l.ANFLN_COD_FISCAL, h.ANFCD_TIPO_EMPR, h.ANFCD_CLIENTE, CASE WHEN i.AITCE_EMPRESA IS NULL "
                        "THEN 0 ELSE 1 END AS FROM_ITEM_ACCOUNT_ROW";
  std::string chart, refused;
  for (std::size_t r = 0; r < kRoleCount; ++r) {
    const std::string n = std::to_string(r);
    columns += ", " + verdictOf(r) + " AS VERDICT_" + n + ", " + accountOf(kRoles[r]) + " AS ACCOUNT_" + n + ", " +
               schema::cents(engine, kRoles[r].amount) + " AS CENTS_" + n;
    chart += chartRow(engine, r);
    refused += std::string(r == 0 ? "" : " OR ") + "VERDICT_" + n + " <> " + std::to_string(kGood);
  }
  return "SELECT * FROM (SELECT " + columns + kSelectedLines + chart + " WHERE " + periodWhere + kToPost +
         ") s WHERE " + refused + " ORDER BY ANFCD_NUM_NOTA, ANFLN_LINHA_NOTA";
}

// Where an entry's account comes from, and what to fix.
enum class Source { ItemAccountRow, SalesParameters, Customer };

struct Found {
  std::size_t role;
  std::string invoice, emitted, line, item, fiscalCode, partnerType, customer, account;
  long long cents = 0;
  Source source;
  bool blank;
};

// Every refused entry of the lines the query found, in the order of the
// lines and, within a line, of the roles.
std::vector<Found> refusedEntries(const std::vector<Row> &lines) {
  std::vector<Found> found;
  for (const Row &row : lines)
    for (std::size_t r = 0; r < kRoleCount; ++r) {
      auto roleColumn = [&](RoleColumn c) { return row[kRoleColumns + r * kPerRole + c].value_or(""); };
      const int verdict = std::stoi(roleColumn(kVerdict));
      if (verdict == kGood)
        continue;
      Found f;
      f.role = r;
      f.invoice = row[kInvoice].value_or("");
      f.emitted = row[kEmitted].value_or("");
      f.line = row[kLine].value_or("");
      f.item = trimmed(row[kItem].value_or(""));
      f.fiscalCode = trimmed(row[kFiscalCode].value_or(""));
      f.partnerType = trimmed(row[kPartnerType].value_or(""));
      f.customer = trimmed(row[kCustomer].value_or(""));
      f.cents = std::stoll(roleColumn(kCents));
      f.account = trimmed(roleColumn(kAccount));
      f.source = *kRoles[r].column == '\0'                      ? Source::Customer
                 : row[kHasItemAccountRow].value_or("0") == "1" ? Source::ItemAccountRow
                                                                : Source::SalesParameters;
      f.blank = verdict == kBlank;
      found.push_back(std::move(f));
    }
  return found;
}

std::string sourceWords(const Found &f, const PostOptions &o) {
  switch (f.source) {
  case Source::ItemAccountRow:
    return "the item-account row of item " + f.item + ", fiscal code " + f.fiscalCode + " (VNDAITCE)";
  case Source::SalesParameters:
    return "the sales parameters of item " + f.item + " in unit " + o.unit + " (VNDAVITM)";
  case Source::Customer:
    break;
  }
  return "the partner row of customer " + f.partnerType + " " + f.customer + " (SUPAEMPR)";
}

} // namespace

Table refusedAccounts(Connection &db, const GlobalOptions &global, const PostOptions &o, const std::string &periodWhere,
                      const std::vector<Param> &periodValues) {
  const std::vector<Found> found = refusedEntries(db.query(refusalQuery(db.engine(), periodWhere), periodValues));

  // One command per item and fiscal code sets every account of it that an
  // entry needs: a change of its item-account row, or a new row (whose other
  // accounts the item's sales parameters give).
  std::map<std::pair<std::string, std::string>, std::set<std::size_t>> rolesOfItem;
  for (const Found &f : found)
    if (f.source != Source::Customer)
      rolesOfItem[{f.item, f.fiscalCode}].insert(f.role);
  auto fix = [&](const Found &f) {
    if (f.source == Source::Customer)
      return "set the account of customer " + f.partnerType + " " + f.customer +
             " in its partner row (SUPAEMPR AEMPR_CONTA) to an account of the chart";
    std::string command = "ledger" + databaseWords(global) + " item-account " +
                          (f.source == Source::ItemAccountRow ? "change" : "add") + " -c " + shellWord(o.company) +
                          " -u " + shellWord(o.unit) + " -i " + shellWord(f.item) + " -f " + shellWord(f.fiscalCode);
    for (const std::size_t role : rolesOfItem.at({f.item, f.fiscalCode}))
      command += std::string(" ") + kRoles[role].option + " ACCOUNT";
    return command;
  };

  Table t{"refusedAccounts",
          "",
          {{"invoice", "invoice"},
           {"date", "emitted"},
           {"line", "line"},
           {"amount", "amount"},
           {"role", "account role"},
           {"account", "account"},
           {"source", "taken from"},
           {"fix", "to fix"}},
          {}};
  for (const Found &f : found)
    t.rows.push_back({value(f.invoice), date(f.emitted), value(f.line), amount(f.cents), value(kRoles[f.role].words),
                      shown(value(f.account), f.blank ? "(blank)" : f.account + " (not in the chart)"),
                      value(sourceWords(f, o)), value(fix(f))});
  if (!t.rows.empty())
    t.title = "Entries of the period that would go to a blank account or one outside the chart of accounts of "
              "company " +
              o.company + " (" + std::to_string(t.rows.size()) + "):";
  return t;
}

} // namespace ledger
