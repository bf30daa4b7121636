// ledger account-ledger: the general ledger of a company and unit (or all its
// units), account by account. Each account's block opens with its balance from the entries
// dated before the range, lists the account's entries within it in date
// order, each with the balance it leaves, and closes with the movement of the
// range and the closing balance. Every account with entries before or within
// the range has its block, one account or a range of them when asked; across
// the units, each entry says its unit. The
// entries are read as they are printed, in one snapshot with the opening
// balances, so a ledger of any size takes the same memory. As in `entries`,
// an entry whose side is neither D nor C is listed, counted in neither
// column, and makes the command say the ledger is broken and exit 1.
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/account_sums.hpp"
#include "store/rows.hpp"
#include "store/stored_text.hpp"

#include <deque>
#include <memory>

namespace ledger {

namespace {

// The columns of the listing; the row's kind and the entry's number are for
// JSON, CSV and workbooks, where a reader filters by them. The unit is there
// only when the ledger covers every unit.
enum Column {
  Kind_,
  Account,
  Name,
  Entry,
  Unit,
  Day,
  Invoice,
  Line,
  History,
  Counterpart,
  Debit,
  Credit,
  Balance,
  Side
};
constexpr std::size_t kColumns = Side + 1;

// A row without the unit's column, when the ledger is of one unit.
TableRow withoutUnit(TableRow row, bool everyUnit) {
  if (!everyUnit)
    row.erase(row.begin() + Unit);
  return row;
}

// An amount column's empty cell, aligned with the amounts in a text table.
Value noAmount() { return Value{nullptr, "", true, Kind::Amount}; }

using Totals = ListingTotals;

// Reads the entries and makes each account's block around them.
class LedgerReader {
public:
  LedgerReader(Connection &db, const LedgerSelection &selection, const std::string &select, const Conditions &where,
               std::shared_ptr<StoredText> texts, std::shared_ptr<Totals> totals)
      : rows_(db, select, where.sql, where.values,
              Key{{"e.CONTA_CONTABIL", false}, {selection.dateColumn, false}, {"e.LANCAMENTO", true}},
              narrowed(selection)),
        texts_(std::move(texts)), totals_(std::move(totals)), from_(selection.dates.from), to_(selection.dates.to),
        everyUnit_(!selection.unit) {
    // In the snapshot of the rows: the opening balances and the accounts.
    accounts_ = accountSums(db, selection);
  }

  bool next(TableRow &out) {
    while (pending_.empty()) {
      if (rows_.next(row_)) {
        entry(row_);
      } else if (!ended_) {
        closeBlock();
        while (next_ < accounts_.size())
          blockWithoutEntries(accounts_[next_++]);
        ended_ = true;
      } else {
        return false;
      }
    }
    out = withoutUnit(std::move(pending_.front()), everyUnit_);
    pending_.pop_front();
    return true;
  }

private:
  // A ledger of some accounts or some days reads only their entries, through
  // an index of the account or the date, rather than walking every entry.
  static bool narrowed(const LedgerSelection &s) {
    return !s.accountFrom.empty() || !s.accountTo.empty() || !s.dates.from.empty() || !s.dates.to.empty();
  }

  TableRow row(const char *kind) {
    TableRow r(kColumns, Value{nullptr, ""});
    r[Kind_] = value(kind);
    r[Account] = value(trimmed(current_->account.value_or("")));
    r[Name] = name_;
    r[Debit] = r[Credit] = noAmount();
    return r;
  }

  void openBlock(const AccountSums &a) {
    current_ = &a;
    const AccountName name = accountName(a.account, a.chartName);
    name_ = name.name;
    wrong_ = name.wrong;
    balance_ = a.opening();
    debit_ = credit_ = 0;
    TableRow r = row("opening");
    r[Day] = date(from_);
    r[History] = value("opening balance");
    r[Balance] = balanceAmount(balance_);
    r[Side] = balanceSide(balance_);
    pending_.push_back(std::move(r));
  }

  void closeBlock() {
    if (current_ == nullptr)
      return;
    TableRow r = row("closing");
    r[Day] = date(to_);
    r[History] = value("movement and closing balance");
    r[Debit] = subtotalOf(amount(debit_));
    r[Credit] = subtotalOf(amount(credit_));
    r[Balance] = balanceAmount(balance_);
    r[Side] = balanceSide(balance_);
    pending_.push_back(std::move(r));
    current_ = nullptr;
  }

  // An account with an opening balance and no entry within the range.
  void blockWithoutEntries(const AccountSums &a) {
    openBlock(a);
    closeBlock();
  }

  void entry(const Row &e) {
    if (current_ == nullptr || e[0] != current_->account) {
      closeBlock();
      while (next_ < accounts_.size() && accounts_[next_].account != e[0])
        blockWithoutEntries(accounts_[next_++]);
      if (next_ == accounts_.size())
        throw Failure{kExitDatabase, "the ledger changed while it was read; run the command again"};
      openBlock(accounts_[next_++]);
    }
    const std::string number = e[2].value_or("0");
    const std::string side = trimmed(e[7].value_or(""));
    const long long cents = std::stoll(e[8].value_or("0"));
    std::string history = texts_->read(e[5], "CTBALCON entry", number);
    TableRow r = row("entry");
    r[Entry] = value(std::stoll(number));
    r[Day] = date(e[1].value_or(""));
    r[Invoice] = value(trimmed(e[3].value_or("")));
    r[Line] = value(trimmed(e[4].value_or("")));
    r[Unit] = value(trimmed(e[9].value_or("")));
    // The counterpart, where the entry names another account.
    const std::string counterpart = trimmed(e[6].value_or(""));
    if (!counterpart.empty() && counterpart != trimmed(e[0].value_or("")))
      r[Counterpart] = value(counterpart);
    ++totals_->count;
    if (wrong_)
      ++totals_->wrongAccounts;
    if (side == "D") {
      debit_ += cents;
      totals_->debit += cents;
      balance_ += cents;
      r[Debit] = amount(cents);
    } else if (side == "C") {
      credit_ += cents;
      totals_->credit += cents;
      balance_ -= cents;
      r[Credit] = amount(cents);
    } else {
      // Shown as stored, counted in neither column.
      ++totals_->otherSides;
      history = "[side '" + side + "', " + amount(cents).text + "] " + history;
    }
    r[History] = value(history);
    r[Balance] = balanceAmount(balance_);
    r[Side] = balanceSide(balance_);
    pending_.push_back(std::move(r));
  }

  Rows rows_;
  std::shared_ptr<StoredText> texts_;
  std::shared_ptr<Totals> totals_;
  std::string from_, to_;
  std::vector<AccountSums> accounts_;
  std::size_t next_ = 0; // the next account to open
  const AccountSums *current_ = nullptr;
  Value name_;
  bool wrong_ = false;
  long long balance_ = 0, debit_ = 0, credit_ = 0;
  std::deque<TableRow> pending_;
  Row row_;
  bool ended_ = false;
  bool everyUnit_;
};

} // namespace

Result showAccountLedger(App &app, const AccountLedgerOptions &o) {
  checkCode("company", o.company, 2);
  if (!o.allUnits)
    checkCode("unit", o.unit, 8);
  checkCode("--account", o.account, 11, false);
  checkCode("--account-from", o.accountFrom, 11, false);
  checkCode("--account-to", o.accountTo, 11, false);
  if (!o.accountFrom.empty() && !o.accountTo.empty() && o.accountTo < o.accountFrom)
    throw Failure{kExitBadInput, "the range of accounts ends (--account-to " + o.accountTo +
                                     ") before it begins (--account-from " + o.accountFrom + ")"};
  const DateRange range = checkDateRange(o.from, o.to);
  Connection &db = app.openFor(o.company, o.allUnits ? std::nullopt : std::optional<std::string_view>(o.unit));

  LedgerSelection selection;
  selection.company = o.company;
  if (!o.allUnits)
    selection.unit = o.unit;
  selection.accountFrom = o.account.empty() ? o.accountFrom : o.account;
  selection.accountTo = o.account.empty() ? o.accountTo : o.account;
  selection.dates = range;
  selection.dateColumn = o.byPostingDate ? "e.DATA_LANCTO" : "e.DATA_EMISSAO";
  if (!o.account.empty())
    noteAccountOutsideChart(db, o.company, o.account);
  else if (!o.accountFrom.empty() || !o.accountTo.empty())
    noteRangeOutsideChart(db, o.company, o.accountFrom, o.accountTo);

  // The entries within the range, account by account, in date order.
  Conditions where = selection.conditions();
  if (!range.from.empty())
    where.add(selection.dateColumn + " >= ?", {text(range.from, 8)});
  auto texts = std::make_shared<StoredText>(db);
  auto totals = std::make_shared<Totals>();
  const std::string select = "SELECT e.CONTA_CONTABIL, " + selection.dateColumn +
                             ", e.LANCAMENTO, e.NUM_NOTA, e.LINHA_NOTA, " + texts->select("e.HISTORICO") +
                             ", e.CT_CONTRA_PARTIDA, e.DEB_CRED, " + schema::cents(db.engine(), "e.VALOR") +
                             ", e.UNIDADE FROM CTBALCON e";
  auto reader = std::make_shared<LedgerReader>(db, selection, select, where, texts, totals);
  // The units covered, read in the snapshot of the rows.
  const std::vector<std::string> units = o.allUnits ? unitsCovered(db, selection) : std::vector<std::string>{};

  // The widths are those of the stored fields, so the text table lines up
  // from its first row.
  Table ledger{"ledger",
               "",
               {{"kind", "", 0, false, false},
                {"account", "account", 11, false, true, true},
                {"accountName", "name", 40, false, true, true},
                {"entry", "", 0, false, false},
                {"unit", "unit", 8},
                {"date", o.byPostingDate ? "posted" : "emitted", 10},
                {"invoice", "invoice", 10},
                {"line", "line", 4},
                {"history", "history", 55},
                {"counterpart", "counterpart", 11},
                {"debit", "debit", 17},
                {"credit", "credit", 17},
                {"balance", "balance", 17},
                {"balanceSide", "D/C", 3}},
               {}};
  if (!o.allUnits)
    ledger.columns.erase(ledger.columns.begin() + Unit);
  ledger.source = [reader](TableRow &row) { return reader->next(row); };
  ledger.totals = [totals, everyUnit = o.allUnits] {
    TableRow row(kColumns, Value{nullptr, ""});
    row[History] = value("total of the entries listed");
    row[Debit] = subtotalOf(amount(totals->debit));
    row[Credit] = subtotalOf(amount(totals->credit));
    return std::vector<TableRow>{withoutUnit(row, everyUnit)};
  };

  const std::string basis = selection.basis();
  Result r;
  r.title = "General ledger";
  r.heading = {capitalised(selection.placeInWords(units)), capitalised(selection.periodInWords())};
  r.field("company", "", value(o.company)).field("unit", "", o.allUnits ? Value{nullptr, ""} : value(o.unit));
  std::string unitWords;
  if (o.allUnits) {
    Json unitList = Json::array();
    for (const auto &u : units) {
      unitList.push_back(u);
      unitWords += (unitWords.empty() ? "" : ", ") + u;
    }
    r.field("units", "", Value{unitList, unitWords});
  }
  r.field("from", "", date(range.from)).field("to", "", date(range.to));
  r.line("General ledger of company " + o.company + (o.allUnits ? ", every unit" : ", unit " + o.unit) + ", " +
         selection.periodInWords());
  if (o.allUnits)
    r.line(units.empty() ? "No unit holds entries." : "Units covered: " + unitWords + ".");
  r.table(std::move(ledger));
  reportListingTotals(r, o.company, o.allUnits ? "" : o.unit, totals);

  r.workbook = o.workbook;
  r.asked = {
      {"command", "ledger account-ledger"}, {"company", o.company}, {"unit", o.allUnits ? "every unit" : o.unit}};
  if (!o.account.empty())
    r.asked.emplace_back("account", o.account);
  if (!o.accountFrom.empty())
    r.asked.emplace_back("accounts from", o.accountFrom);
  if (!o.accountTo.empty())
    r.asked.emplace_back("accounts up to", o.accountTo);
  if (!range.from.empty())
    r.asked.emplace_back(basis + " from", date(range.from).text);
  if (!range.to.empty())
    r.asked.emplace_back(basis + " up to", date(range.to).text);
  return r;
}

void addAccountLedgerCommand(CLI::App &cli, Handler &chosen) {
  auto o = std::make_shared<AccountLedgerOptions>();
  auto *command = cli.add_subcommand(
      "account-ledger",
      "general ledger of a company and unit (or all its units): per account the opening balance, the entries in date "
      "order with the running balance, the movement and the closing balance");
  addCompanyUnit(command, o->company, o->unit, false);
  command->get_option("-c")->required();
  command
      ->add_flag("--all-units", o->allUnits,
                 "the company across all its units, each entry with its unit (instead of -u)")
      ->excludes(command->get_option("-u"));
  auto *one = command->add_option("--account", o->account, "the ledger of one account")->check(kNotEmpty);
  command->add_option("--account-from", o->accountFrom, "the accounts from this one (by code)")
      ->check(kNotEmpty)
      ->excludes(one);
  command->add_option("--account-to", o->accountTo, "the accounts up to and including this one (by code)")
      ->check(kNotEmpty)
      ->excludes(one);
  command
      ->add_option("--from", o->from,
                   "entries of invoices emitted on or after this day, DDMMYYYY; those before it make the opening "
                   "balance (none without --from)")
      ->check(kNotEmpty);
  command->add_option("--to", o->to, "entries of invoices emitted up to and including this day, DDMMYYYY")
      ->check(kNotEmpty);
  command->add_flag("--by-posting-date", o->byPostingDate,
                    "--from and --to select, and the entries are ordered, by the day they were posted instead");
  command->add_option("--xlsx", o->workbook, "write the general ledger into this Excel workbook instead of the report");
  command->callback([o, &chosen] {
    if (o->unit.empty() && !o->allUnits)
      throw CLI::RequiredError("account-ledger: give the unit with -u, or --all-units for the whole company");
    chosen = [o](App &app) { return showAccountLedger(app, *o); };
  });
}

} // namespace ledger
