// Month-end as an accountant does it: the general ledger account by account
// agrees with the trial balance for any range, a range's opening balance is
// the closing balance of the range before it, the company across its units is
// the sum of the units, and the Brazilian CSV reads as the same amounts.
#include "ledger_program.hpp"
#include "values.hpp"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <sstream>

using ::testing::HasSubstr;

namespace {

using namespace ledgertest;
using nlohmann::json;

// An amount as JSON writes it ("-150.00"), in cents.
long long cents(const json &amount) {
  if (amount.is_null())
    return 0;
  const std::string s = amount.get<std::string>();
  const bool negative = s.starts_with("-");
  const std::string digits = s.substr(negative ? 1 : 0);
  const auto point = digits.find('.');
  const long long value = std::stoll(digits.substr(0, point)) * 100 + std::stoll(digits.substr(point + 1));
  return negative ? -value : value;
}

// The balance side a signed amount has: "D", "C" or none for zero.
json sideOf(long long balance) { return balance == 0 ? json(nullptr) : json(balance > 0 ? "D" : "C"); }

struct Sums {
  long long opening = 0, debit = 0, credit = 0, closing = 0;
  bool operator==(const Sums &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Sums &s) {
  return out << "opening " << s.opening << " debit " << s.debit << " credit " << s.credit << " closing " << s.closing;
}
using PerAccount = std::map<std::string, Sums>;

class MonthEnd : public LedgerProgram {
protected:
  // A month of generated entries for units MATRIZ and FILIAL01: pairs of a
  // debit and a credit of the same amount on accounts of the chart, dated
  // from February to April, some pairs posted days after their emission,
  // more than a batch of rows per unit.
  void generateMonth() {
    const char *accounts[] = {"11201001", "21302001", "31101001", "33102001", "11201002", "21305001", "33105001"};
    std::string values;
    auto flush = [&] {
      if (values.empty())
        return;
      db().exec("INSERT INTO CTBALCON (CODIGOEMP, UNIDADE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, DEB_CRED, VALOR, "
                "DATA_LANCTO, DATA_EMISSAO, HISTORICO, TIPO_NOTA, NUM_NOTA, LINHA_NOTA) VALUES " +
                values);
      values.clear();
    };
    for (int i = 0; i < 2600; ++i) {
      const std::string unit = i % 3 == 0 ? "FILIAL01" : "MATRIZ";
      const int day = i % 28 + 1, month = 2 + i % 3;
      char emitted[9], posted[9], invoice[11];
      std::snprintf(emitted, sizeof emitted, "2024%02d%02d", month, day);
      std::snprintf(posted, sizeof posted, "2024%02d%02d", month, std::min(day + i % 4, 28));
      std::snprintf(invoice, sizeof invoice, "%010d", 5000 + i);
      const std::string debit = accounts[i % 7], credit = accounts[(i / 7 + i + 1) % 7];
      const std::string amount = std::to_string(10 + i % 97) + "." + std::to_string(10 + i % 89);
      for (int side = 0; side < 2; ++side) {
        values += std::string(values.empty() ? "" : ", ") + "('01', " + padded(unit, 8) + ", " +
                  padded(side == 0 ? debit : credit, 11) + ", " + padded(side == 0 ? credit : debit, 11) + ", '" +
                  (side == 0 ? "D" : "C") + "', " + amount + ", '" + posted + "', '" + emitted + "', " +
                  padded("Generated entry", 55) + ", 'S', '" + invoice + "', '01')";
      }
      if (i % 200 == 199)
        flush();
    }
    flush();
  }

  // The period's words on a command line.
  static std::vector<std::string> range(const std::string &from, const std::string &to) {
    std::vector<std::string> words;
    if (!from.empty())
      words.insert(words.end(), {"--from", from});
    if (!to.empty())
      words.insert(words.end(), {"--to", to});
    return words;
  }

  // The trial balance per account, each row's balances checked against their
  // sides and its closing against its opening and movement.
  PerAccount balance(const std::vector<std::string> &where, const std::string &from, const std::string &to) {
    const json trial = runJson(joined({"balance", "-c", "01"}, where, range(from, to)), 0);
    PerAccount sums;
    for (const json &a : trial["accounts"]) {
      const Sums s{cents(a["opening"]), cents(a["debit"]), cents(a["credit"]), cents(a["closing"])};
      EXPECT_EQ(s.opening + s.debit - s.credit, s.closing) << a.dump();
      EXPECT_EQ(a["openingSide"], sideOf(s.opening)) << a.dump();
      EXPECT_EQ(a["closingSide"], sideOf(s.closing)) << a.dump();
      EXPECT_EQ(cents(a["balance"]), s.debit - s.credit) << a.dump();
      sums[a["account"]] = s;
    }
    EXPECT_EQ(trial["debit"], trial["credit"]);
    return sums;
  }

  // The general ledger per account, each block read as an accountant checks
  // it: the running balance from the opening through every entry to the
  // closing balance, and the closing line's movement the sum of the entries.
  PerAccount generalLedger(const std::string &unit, const std::string &from, const std::string &to,
                           const std::vector<std::string> &more = {}) {
    const json ledger = runJson(joined({"account-ledger", "-c", "01", "-u", unit}, range(from, to), more), 0);
    PerAccount sums;
    Sums block;
    long long running = 0, count = 0;
    std::string lastDate;
    for (const json &row : ledger["ledger"]) {
      const std::string kind = row["kind"];
      const long long balance = cents(row["balance"]);
      EXPECT_EQ(row["balanceSide"], sideOf(balance)) << row.dump();
      if (kind == "opening") {
        block = Sums{balance, 0, 0, 0};
        running = balance;
        lastDate.clear();
      } else if (kind == "entry") {
        block.debit += cents(row["debit"]);
        block.credit += cents(row["credit"]);
        running += cents(row["debit"]) - cents(row["credit"]);
        EXPECT_EQ(balance, running) << row.dump();
        EXPECT_LE(lastDate, row["date"].get<std::string>()) << "entries in date order: " << row.dump();
        lastDate = row["date"];
        ++count;
      } else {
        EXPECT_EQ(kind, "closing");
        EXPECT_EQ(cents(row["debit"]), block.debit) << row.dump();
        EXPECT_EQ(cents(row["credit"]), block.credit) << row.dump();
        EXPECT_EQ(balance, running) << row.dump();
        block.closing = balance;
        EXPECT_TRUE(sums.emplace(row["account"], block).second) << "one block per account: " << row.dump();
      }
    }
    EXPECT_EQ(ledger["count"], count);
    return sums;
  }

  // For each period: the general ledger equals the trial balance, and the
  // trial balance opens with the closing balance of the range before it.
  void expectPeriodsAgree(const std::vector<std::pair<std::string, std::string>> &periods) {
    for (const auto &[from, to] : periods) {
      SCOPED_TRACE("period " + from + " - " + to);
      PerAccount units;
      for (const std::string unit : {"MATRIZ", "FILIAL01"}) {
        const PerAccount trial = balance({"-u", unit}, from, to);
        EXPECT_EQ(generalLedger(unit, from, to), trial) << unit;
        for (const auto &[account, sums] : trial) {
          Sums &total = units[account];
          total = Sums{total.opening + sums.opening, total.debit + sums.debit, total.credit + sums.credit,
                       total.closing + sums.closing};
        }
        if (!from.empty()) {
          const PerAccount before = balance({"-u", unit}, "", ledger::dayBefore(from));
          for (const auto &[account, sums] : trial)
            EXPECT_EQ(sums.opening, before.contains(account) ? before.at(account).closing : 0) << account;
        }
      }
      // The company across its units is the sum of the units.
      EXPECT_EQ(balance({"--all-units"}, from, to), units);
    }
  }
};

TEST_P(MonthEnd, GeneralLedgerAndTrialBalanceAgreeOverAnyPeriod) {
  demo();
  ASSERT_EQ(run(kMarch).exit, 0);
  // The branch's March, its posting lock lifted.
  db().exec("DELETE FROM CTBABLOQ");
  run({"post", "-c", "01", "-u", "FILIAL01", "--from", "01032024", "--to", "31032024", "--allow-partial"});
  ASSERT_GT(count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE = " + padded("FILIAL01", 8)), 0);
  expectPeriodsAgree({{"", ""}, {"15032024", "31032024"}});
  generateMonth();
  expectPeriodsAgree({{"01032024", "31032024"}, {"10032024", "10032024"}, {"29022024", "02032024"}, {"01042024", ""}});

  // One account, and a range of them, are their blocks of the whole ledger.
  const PerAccount all = generalLedger("MATRIZ", "01032024", "31032024");
  EXPECT_EQ(generalLedger("MATRIZ", "01032024", "31032024", {"--account", "21302001"}),
            (PerAccount{{"21302001", all.at("21302001")}}));
  const PerAccount some =
      generalLedger("MATRIZ", "01032024", "31032024", {"--account-from", "21302001", "--account-to", "31101001"});
  PerAccount within;
  for (const auto &[account, sums] : all)
    if (account >= "21302001" && account <= "31101001")
      within.emplace(account, sums);
  EXPECT_EQ(some, within);
  // By posting date the entries are ordered and selected by that day.
  generalLedger("MATRIZ", "05032024", "20032024", {"--by-posting-date"});
}

TEST_P(MonthEnd, EntriesWithoutADateOrAccountAreListedOnceAcrossBatches) {
  demo();
  generateMonth();
  // Broken entries: the ledger shows them, once each, wherever the batches
  // end (more than a batch without an account, some without a date). The
  // generated ones: the demo's February is closed, and the database keeps it.
  db().exec("UPDATE CTBALCON SET CONTA_CONTABIL = NULL WHERE NUM_NOTA >= '0000005000' AND NUM_NOTA < '0000006650'");
  db().exec("UPDATE CTBALCON SET DATA_EMISSAO = NULL WHERE NUM_NOTA > '0000007400'");
  const long long entries = count("SELECT COUNT(*) FROM CTBALCON WHERE UNIDADE = " + padded("MATRIZ", 8));
  const Result r = run({"--json", "account-ledger", "-c", "01", "-u", "MATRIZ"});
  EXPECT_EQ(r.exit, 0) << r.err;
  const json ledger = json::parse(r.out);
  EXPECT_EQ(ledger["count"], entries);
  std::set<long long> seen;
  for (const json &row : ledger["ledger"]) {
    if (row["kind"] == "entry") {
      EXPECT_TRUE(seen.insert(row["entry"].get<long long>()).second) << row.dump();
    }
  }
  EXPECT_EQ(static_cast<long long>(seen.size()), entries);
}

TEST_P(MonthEnd, BrazilianCsvReadsAsTheSameAmountsAndDates) {
  demoPosted();
  const json trial = runJson({"balance", "-c", "01", "-u", "MATRIZ", "--from", "15032024"}, 0);
  const Result csv = run({"--csv", "--csv-sep", ";", "balance", "-c", "01", "-u", "MATRIZ", "--from", "15032024"});
  ASSERT_EQ(csv.exit, 0) << csv.err;
  // Read as a spreadsheet set to Portuguese (Brazil) reads it: ';' between
  // cells, a decimal comma.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, ';');)
      cells.push_back(cell);
    rows.push_back(cells);
  }
  ASSERT_EQ(rows.size(), trial["accounts"].size() + 2); // the header, the accounts, the totals
  EXPECT_EQ(rows[0], (std::vector<std::string>{"account", "name", "opening", "openingSide", "debit", "credit",
                                               "balance", "closing", "closingSide"}));
  auto brazilian = [](const std::string &cell) {
    EXPECT_EQ(cell.find('.'), std::string::npos) << cell;
    std::string point = cell;
    std::replace(point.begin(), point.end(), ',', '.');
    return cents(json(point));
  };
  for (std::size_t i = 0; i < trial["accounts"].size(); ++i) {
    const json &a = trial["accounts"][i];
    EXPECT_EQ(rows[i + 1][0], a["account"]);
    for (const auto &[column, key] :
         std::vector<std::pair<int, const char *>>{{2, "opening"}, {4, "debit"}, {5, "credit"}, {7, "closing"}})
      EXPECT_EQ(brazilian(rows[i + 1][column]), cents(a[key])) << key << " of " << a["account"];
  }
  EXPECT_EQ(rows.back()[0], "total");
  EXPECT_EQ(brazilian(rows.back()[4]), cents(trial["debit"]));
  EXPECT_EQ(brazilian(rows.back()[5]), cents(trial["credit"]));

  // Dates as DD/MM/YYYY, codes keep their leading zeros; the ',' form is
  // what JSON holds.
  const Result entries = run({"--csv", "--csv-sep", ";", "entries", "-c", "01", "-u", "MATRIZ", "--invoice", "1008"});
  EXPECT_THAT(entries.out, HasSubstr(";\"=\"\"0000001008\"\"\";\"=\"\"01\"\"\";29/03/2024;"));
  EXPECT_THAT(entries.out, HasSubstr(";1200,00;"));
  const Result comma = run({"--csv", "entries", "-c", "01", "-u", "MATRIZ", "--invoice", "1008"});
  EXPECT_THAT(comma.out, HasSubstr(",0000001008,01,2024-03-29,"));
  EXPECT_THAT(comma.out, HasSubstr(",1200.00,"));
}

TEST_P(MonthEnd, MessagesSayWhatIsLeftAndWhereToFixIt) {
  demo();
  // The item without sales parameters: where they are kept.
  const Result refused = run({"post", "-c", "01", "-u", "MATRIZ", "--to", "31032024"});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_THAT(refused.out, HasSubstr("PROD-099  the item's sales parameters in the unit (table VNDAVITM, maintained by "
                                     "the host application)"));
  ASSERT_EQ(run(kMarch).exit, 0);

  // status lists the invoices it counts, with why.
  const json status = runJson({"status", "-c", "01", "-u", "MATRIZ"}, 0);
  EXPECT_EQ(status["unpostedUpToPosted"], 1);
  EXPECT_EQ(status["stillToPost"],
            json::parse(R"j([{"invoice":"0000001005","date":"2024-03-20","reason":"item PROD-099 has no sales )j"
                        R"j(parameters in the unit (table VNDAVITM, maintained by the host application)"}])j"));

  // An item-account row dated in the closed period is refused, nothing changed.
  const std::string where = " FROM VNDAITCE WHERE AITCE_COD_ITEM = " + padded("PROD-003", 16);
  auto row = [&] {
    return db().scalar("SELECT AITCE_ULT_ATUALIZA" + where) + db().scalar("SELECT AITCE_CNT_RECEITA" + where);
  };
  const std::string before = row();
  for (const char *command : {"change", "add"}) {
    const Result closedDay =
        run({"item-account", command, "-c", "01", "-u", "MATRIZ", "-i", "PROD-003", "-f",
             command == std::string("add") ? "6102" : "5102", "--date", "29022024", "--revenue", "31101002"});
    EXPECT_EQ(closedDay.exit, 2) << command;
    EXPECT_THAT(closedDay.err, HasSubstr("--date 29022024 is in a closed period")) << command;
  }
  EXPECT_EQ(row(), before);
  EXPECT_EQ(count("SELECT COUNT(*)" + where), 1);

  // An account outside the chart is said so, not taken for one without entries.
  for (const auto &listing :
       std::vector<std::vector<std::string>>{{"entries", "-c", "01", "-u", "MATRIZ", "--account", "99999999"},
                                             {"account-ledger", "-c", "01", "-u", "MATRIZ", "--account", "99999999"}}) {
    const Result r = run(listing);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.err, "ledger: note: account 99999999 is not in the chart of accounts of company 01\n") << listing[0];
  }

  // reopen says what is closed now and from when the period is open.
  const Result reopened = run({"reopen", "-c", "01", "-u", "MATRIZ", "--to", "31012024", "--reason", "late invoice"});
  EXPECT_EQ(reopened.exit, 0) << reopened.err;
  EXPECT_THAT(reopened.out, HasSubstr("closed up to 31/01/2024 (was up to 29/02/2024); open again from 01/02/2024"));
}

// A cell's name: column `column` (0 for A) of row `row` (0-based).
std::string cellName(std::size_t column, std::size_t row) {
  return std::string(1, static_cast<char>('A' + column)) + std::to_string(row + 1);
}

TEST_P(MonthEnd, WorkbooksPrintWithATitleAndTotalsThatFollowTheFilter) {
  demoPosted();
  const std::string user = getpwuid(geteuid())->pw_name;
  // Each report: its sheet, title block, and its totals by column with the
  // JSON key that holds them (the count of entries is a count, the rest sums).
  struct Case {
    std::vector<std::string> command;
    std::string sheet;
    std::vector<std::string> titleBlock;
    std::vector<std::pair<std::size_t, std::string>> totals;
  };
  const std::vector<Case> cases = {
      {{"entries", "-c", "01", "-u", "MATRIZ", "--from", "01032024"},
       "Entries",
       {"Ledger entries", "Company 01, unit MATRIZ", "Entries emitted from 01/03/2024"},
       {{0, "count"}, {10, "debit"}, {11, "credit"}}},
      {{"balance", "-c", "01", "-u", "MATRIZ", "--from", "15032024", "--to", "31032024"},
       "Accounts",
       {"Trial balance", "Company 01, unit MATRIZ",
        "Entries emitted from 15/03/2024 up to 31/03/2024; opening balances from the entries emitted before "
        "15/03/2024"},
       {{4, "debit"}, {5, "credit"}}},
      {{"account-ledger", "-c", "01", "-u", "MATRIZ", "--to", "31032024"},
       "Ledger",
       {"General ledger", "Company 01, unit MATRIZ", "Entries emitted up to 31/03/2024"},
       {{9, "debit"}, {10, "credit"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command[0]);
    const json report = runJson(c.command, 0);
    ASSERT_EQ(run(joined(c.command, {"--xlsx", "report.xlsx"}, {})).exit, 0);
    const json book = workbook("report.xlsx");
    const json &sheet = book[c.sheet];
    const json &cells = sheet["cells"];
    const std::size_t header = sheet["header"];
    ASSERT_EQ(header, c.titleBlock.size() + 2); // the title block, when and by whom, a blank row
    for (std::size_t i = 0; i < c.titleBlock.size(); ++i)
      EXPECT_EQ(cells[i][0], c.titleBlock[i]);
    EXPECT_THAT(cells[header - 2][0].get<std::string>(),
                ::testing::MatchesRegex("Issued on [0-9/]{10} at [0-9:]{5} by " + user));

    // Printed across one page wide, the header on every page, numbered.
    const std::string headerRow = std::to_string(header + 1);
    EXPECT_EQ(sheet["print"], json({{"orientation", "landscape"},
                                    {"fitToPage", true},
                                    {"fitToWidth", 1},
                                    {"fitToHeight", 0},
                                    {"titleRows", "$" + headerRow + ":$" + headerRow},
                                    {"footer", "Page &P of &N"}}));
    EXPECT_EQ(sheet["freeze"], cellName(0, header + 1));
    EXPECT_THAT(sheet["filter"].get<std::string>(), ::testing::StartsWith(cellName(0, header) + ":"));

    // The totals: SUBTOTAL over every row of the table, saved with the value
    // JSON gives.
    const std::size_t last = cells.size() - 1;
    for (const auto &[column, key] : c.totals) {
      const std::string function = key == "count" ? "102" : "109";
      EXPECT_EQ(sheet["formulas"][cellName(column, last)],
                "=SUBTOTAL(" + function + "," + cellName(column, header + 1) + ":" + cellName(column, last - 1) + ")")
          << key;
      EXPECT_EQ(key == "count" ? report[key].get<long long>() : cents(report[key]),
                key == "count" ? cells[last][column].get<long long>()
                               : std::llround(cells[last][column].get<double>() * 100))
          << key;
    }

    // The general ledger's blocks: each account's movement is the SUBTOTAL
    // of its block's rows, its value that of JSON.
    if (c.sheet == "Ledger") {
      std::size_t opening = 0, closings = 0;
      for (std::size_t i = 0; i < report["ledger"].size(); ++i) {
        const json &row = report["ledger"][i];
        const std::size_t at = header + 1 + i;
        if (row["kind"] == "opening")
          opening = at;
        if (row["kind"] != "closing")
          continue;
        ++closings;
        for (const auto &[column, key] :
             std::vector<std::pair<std::size_t, std::string>>{{9, "debit"}, {10, "credit"}}) {
          EXPECT_EQ(sheet["formulas"][cellName(column, at)],
                    "=SUBTOTAL(109," + cellName(column, opening) + ":" + cellName(column, at - 1) + ")");
          EXPECT_EQ(std::llround(cells[at][column].get<double>() * 100), cents(row[key])) << row.dump();
        }
      }
      EXPECT_GT(closings, 5u);
    }
  }
}

TEST_P(MonthEnd, GeneralLedgerOfEveryUnitSaysWhichAndEachEntrysUnit) {
  demo();
  ASSERT_EQ(run(kMarch).exit, 0);
  generateMonth();
  const json all = runJson({"account-ledger", "-c", "01", "--all-units", "--from", "01032024", "--to", "31032024"}, 0);
  EXPECT_EQ(all["units"], json::array({"FILIAL01", "MATRIZ"}));
  EXPECT_EQ(all["unit"], nullptr);
  // Each entry is one of a unit's ledger, and together they are every one.
  std::map<std::string, long long> entries;
  PerAccount sums;
  for (const json &row : all["ledger"])
    if (row["kind"] == "entry")
      ++entries[row["unit"]];
    else if (row["kind"] == "closing")
      sums[row["account"]] = Sums{0, cents(row["debit"]), cents(row["credit"]), 0};
  for (const std::string unit : {"FILIAL01", "MATRIZ"}) {
    const json one = runJson({"account-ledger", "-c", "01", "-u", unit, "--from", "01032024", "--to", "31032024"}, 0);
    EXPECT_EQ(entries[unit], one["count"].get<long long>()) << unit;
    EXPECT_FALSE(one["ledger"][0].contains("unit"));
  }
  // Its blocks are the company's trial balance.
  for (auto &[account, s] : balance({"--all-units"}, "01032024", "31032024")) {
    if (s.debit != 0 || s.credit != 0) {
      EXPECT_EQ((Sums{0, s.debit, s.credit, 0}), sums[account]) << account;
    }
  }
  const Result text = run({"account-ledger", "-c", "01", "--all-units", "--account", "21302001"});
  EXPECT_THAT(text.out, HasSubstr("Units covered: FILIAL01, MATRIZ."));
  EXPECT_EQ(run({"account-ledger", "-c", "01"}).exit, 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, MonthEnd, testbed::kEngines, testbed::engineParamName);

} // namespace
