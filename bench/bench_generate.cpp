// Fills a database with one period of sales invoices to post: N selected
// invoice lines (89,999 by default, the most one posting run loads) in about
// N / 4.5 invoices, with the customers, item defaults, item accounts and chart
// of accounts they need, plus invoices the run must leave alone (posted in the
// previous period, cancelled, and lines without any tax on invoices without
// receivables). Every table is filled by one set-based INSERT ... SELECT over
// a generated series (the series inside the INSERT, the one place every
// engine accepts it), all in one transaction.
//
// Usage: bench_generate --engine sqlite|pg|mariadb --connect "<ODBC connection string>" [--lines N]
// The SQLite database is switched to WAL mode; its tables are created here.
// A PostgreSQL or MariaDB database is expected empty; its tables are created
// here too.
#include "bench_common.hpp"
#include "schema/schema.hpp"

#include <cstdio>
#include <string>

namespace {

using bench::Engine;

// Invoices come in blocks of 36 lines: eight invoices of 3, 7, 1, 5, 8, 2, 6
// and 4 lines, so an average of 4.5 lines per invoice.
constexpr int kBlockSizes[] = {3, 7, 1, 5, 8, 2, 6, 4};
constexpr int kBlockLines = 36;
constexpr int kInvoicesPerBlock = 8;

constexpr long kItems = 500;
constexpr long kCustomers = 2000;
constexpr long kMainInvoiceBase = 100000;
constexpr long kOldInvoiceBase = 5000000;

class Dialect {
public:
  explicit Dialect(Engine engine) : engine_(engine) {}

  // An integer expression as its digits, right-aligned with zeros.
  std::string pad(const std::string &expr, int width) const {
    if (engine_ == Engine::SQLite)
      return "printf('%0" + std::to_string(width) + "d', " + expr + ")";
    return "lpad(CAST(" + expr + (engine_ == Engine::MariaDB ? " AS CHAR), " : " AS TEXT), ") + std::to_string(width) +
           ", '0')";
  }

  // The whole quotient of two integer expressions (MariaDB's / gives a
  // decimal).
  std::string quotient(const std::string &dividend, long divisor) const {
    return "(" + dividend + (engine_ == Engine::MariaDB ? ") DIV " : ") / ") + std::to_string(divisor);
  }

  // A text or number expression as a 64-bit integer.
  std::string integer(const std::string &expr) const { return schema::asInteger(engine_, expr); }

  // A series 0 .. count-1 as the common table expression s(n).
  std::string series(long count) const {
    return "s(n) AS (SELECT " + integer("0") + " UNION ALL SELECT n + 1 FROM s WHERE n + 1 < " + std::to_string(count) +
           ")";
  }

private:
  Engine engine_;
};

// A text value at its column's full width (SQLite keeps CHAR values as given).
std::string literal(std::string_view value, std::size_t width) {
  std::string padded(value);
  padded.resize(width, ' ');
  return "'" + padded + "'";
}

// The block pattern as a table pat(r, k, ln): line r of a block belongs to the
// block's invoice k as its line number ln.
std::string blockPattern() {
  std::string values;
  int r = 0;
  for (int k = 0; k < kInvoicesPerBlock; ++k)
    for (int ln = 1; ln <= kBlockSizes[k]; ++ln, ++r)
      values += std::string(values.empty() ? "" : ", ") + "(" + std::to_string(r) + ", " + std::to_string(k) + ", " +
                std::to_string(ln) + ")";
  return "pat(r, k, ln) AS (VALUES " + values + ")";
}

const std::string kLineColumns =
    "ANFLN_EMPRESA, ANFLN_UNIDADE, ANFLN_TIPO_NOTA, ANFLN_NUM_NOTA, ANFLN_LINHA_NOTA, ANFLN_PRODUTO, "
    "ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, ANFLN_VALOR_DIF, ANFLN_VALOR_ISS, "
    "ANFLN_VALOR_SUBST, ANFLN_VALOR_PIS, ANFLN_VALOR_COFINS, ANFLN_VALOR_LINHA";

const std::string kHeaderColumns =
    "ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, ANFCD_CLIENTE, "
    "ANFCD_DATA_EMISSAO, ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, ANFCD_FLAG_NOTA, "
    "ANFCD_FLAG_CTB";

// `count` invoice lines of the invoices numbered base+1 onwards. Item m of a
// line is a service (ISS) when m % 5 = 4, otherwise goods: ICMS 18 % always,
// IPI 10 % for a third of the items, substitution 5 % for a seventh of the
// items, the ICMS rate difference 2 % on a sixth of the invoices (interstate
// sales get fiscal code 6102); PIS 1.65 % and COFINS 7.6 % on every line.
// Line values run from 10.00 to 1,000.00; amounts are whole cents.
std::string invoiceLines(const Dialect &d, long count, long base) {
  const std::string money = ") / 100.0";
  return "INSERT INTO VNDANFLN (" + kLineColumns + ") WITH RECURSIVE " + d.series(count) + ", " + blockPattern() +
         ", x AS (SELECT s.n, " + d.quotient("s.n", kBlockLines) + " * " + std::to_string(kInvoicesPerBlock) +
         " + pat.k AS j, pat.ln, (s.n * 7919) % " + std::to_string(kItems) + " AS m FROM s JOIN pat ON pat.r = s.n % " +
         std::to_string(kBlockLines) +
         "), y AS (SELECT j, ln, m, CASE WHEN m % 5 = 4 THEN 1 ELSE 0 END AS svc, 1000 + (n * 37 + j * 11) % 99001 AS "
         "v "
         "FROM x) SELECT " +
         literal("01", 2) + ", " + literal("MATRIZ", 8) + ", 'S', " + d.pad(std::to_string(base) + " + j + 1", 10) +
         ", " + d.pad("ln", 2) + ", 'ITEM' || " + d.pad("m", 12) +
         ", CASE WHEN svc = 1 THEN '5933' WHEN j % 4 = 3 THEN '6102' ELSE '5102' END"
         ", CASE WHEN j % 2 = 0 THEN " +
         literal("REVENDA", 15) + " ELSE " + literal("CONSUMO FINAL", 15) + " END" +
         ", (CASE WHEN svc = 0 AND m % 3 = 0 THEN " + d.quotient("v * 10", 100) + " ELSE 0 END" + money +
         ", (CASE WHEN svc = 0 THEN " + d.quotient("v * 18", 100) + " ELSE 0 END" + money +
         ", (CASE WHEN svc = 0 AND j % 6 = 1 THEN " + d.quotient("v * 2", 100) + " ELSE 0 END" + money +
         ", (CASE WHEN svc = 1 THEN " + d.quotient("v * 5", 100) + " ELSE 0 END" + money +
         ", (CASE WHEN svc = 0 AND m % 7 = 2 THEN " + d.quotient("v * 5", 100) + " ELSE 0 END" + money + ", (" +
         d.quotient("v * 165", 10000) + money + ", (" + d.quotient("v * 760", 10000) + money + ", (v" + money +
         " FROM y";
}

// The headers of the invoices numbered base+1 onwards, from their lines: the
// receivables total is the sum of the line values, except on every tenth
// invoice (a shipment without receivables, total 0). `current` invoices are
// emitted in January 2025 and not yet posted ("I", every ninth "K");
// otherwise every other invoice was posted in December 2024 and the rest are
// cancelled January invoices ("C").
std::string invoiceHeaders(const Dialect &d, long base, bool current) {
  const std::string date = current ? "'202501' || " + d.pad("1 + g.j % 31", 2)
                                   : "CASE WHEN g.j % 2 = 0 THEN '202412' || " + d.pad("1 + g.j % 28", 2) +
                                         " ELSE '202501' || " + d.pad("1 + g.j % 31", 2) + " END";
  const std::string flagNota =
      current ? "CASE WHEN g.j % 9 = 0 THEN 'K' ELSE 'I' END" : "CASE WHEN g.j % 2 = 0 THEN 'I' ELSE 'C' END";
  const std::string flagCtb = current ? "' '" : "CASE WHEN g.j % 2 = 0 THEN 'S' ELSE ' ' END";
  return "INSERT INTO VNDANFCD (" + kHeaderColumns + ") SELECT " + literal("01", 2) + ", " + literal("MATRIZ", 8) +
         ", 'S', g.num, 'C', " + d.pad("1 + (g.j * 31) % " + std::to_string(kCustomers), 5) + ", " + date +
         ", CASE WHEN g.j % 3 = 2 THEN 'REV' ELSE 'VEN' END, 'NFE', CASE WHEN g.j % 5 = 0 THEN '002' ELSE '001' "
         "END, CASE WHEN g.j % 10 = 7 THEN 0 ELSE g.total END, " +
         flagNota + ", " + flagCtb + " FROM (SELECT ANFLN_NUM_NOTA AS num, " + d.integer("ANFLN_NUM_NOTA") + " - " +
         std::to_string(base + 1) + " AS j, ROUND(SUM(ANFLN_VALOR_LINHA), 2) AS total FROM VNDANFLN WHERE " +
         d.integer("ANFLN_NUM_NOTA") + " > " + std::to_string(base) + " AND " + d.integer("ANFLN_NUM_NOTA") + " < " +
         std::to_string(base + 1000000) + " GROUP BY ANFLN_NUM_NOTA) g";
}

// A gift line without any tax on every other invoice without receivables:
// such a line is not selected for posting.
std::string untaxedLines(const Dialect &d, long base) {
  return "INSERT INTO VNDANFLN (" + kLineColumns + ") SELECT ANFCD_EMPRESA, ANFCD_UNIDADE, ANFCD_TIPO_NOTA, " +
         "ANFCD_NUM_NOTA, '09', 'ITEM' || '000000000000', '5910', " + literal("BRINDE", 15) +
         ", 0, 0, 0, 0, 0, 0, 0, 25.5 FROM VNDANFCD WHERE ANFCD_TOT_DUPL = 0 AND (" + d.integer("ANFCD_NUM_NOTA") +
         " - " + std::to_string(base + 1) + ") % 20 = 7 AND " + d.integer("ANFCD_NUM_NOTA") + " < " +
         std::to_string(base + 1000000);
}

// Customers (and some suppliers) with their receivable accounts.
std::string partners(const Dialect &d) {
  return "INSERT INTO SUPAEMPR (AEMPR_TIPO, AEMPR_CODIGO, AEMPR_NOME, AEMPR_CONTA) WITH RECURSIVE " +
         d.series(kCustomers + 200) + " SELECT CASE WHEN n < " + std::to_string(kCustomers) +
         " THEN 'C' ELSE 'F' END, " + d.pad("n % " + std::to_string(kCustomers) + " + 1", 5) + ", 'PARCEIRO ' || " +
         d.pad("n", 5) + ", CASE WHEN n < " + std::to_string(kCustomers) + " THEN '11201' || " +
         d.pad("n % 40 + 1", 6) + " ELSE '21101' || " + d.pad("n % 10 + 1", 6) + " END FROM s";
}

// Sales parameters of every item in the unit and in a second unit, with the
// default accounts that the posting uses when the item has no item-account row.
std::string itemDefaults(const Dialect &d, std::string_view unit) {
  auto account = [&](const char *prefix, const char *spread) {
    return std::string(", '") + prefix + "' || " + d.pad(std::string("m % ") + spread + " + 1", 6);
  };
  return "INSERT INTO VNDAVITM (AVITM_EMPRESA, AVITM_UNIDADE, AVITM_COD_ITEM, AVITM_DESCRICAO, AVITM_CNT_CONTABIL, "
         "AVITM_CNT_RECEITA, AVITM_CNT_DEVOLVE, AVITM_CNT_DESP_IPI, AVITM_CNT_DESP_ICM, AVITM_CNT_DESP_DIF, "
         "AVITM_CNT_DESP_ISS, AVITM_CNT_DESP_PIS, AVITM_CNT_DESP_COF, AVITM_CNT_DESP_SUB) WITH RECURSIVE " +
         d.series(kItems) + ", i(m) AS (SELECT n FROM s) SELECT " + literal("01", 2) + ", " + literal(unit, 8) +
         ", 'ITEM' || " + d.pad("m", 12) + ", 'PRODUTO ' || " + d.pad("m", 6) + account("11501", "10") +
         account("31101", "20") + account("31201", "20") + account("32101", "5") + account("32102", "5") +
         account("32103", "5") + account("32104", "5") + account("32105", "5") + account("32106", "5") +
         account("32107", "5") + " FROM i";
}

// Item-account rows for a third of the items, for fiscal codes 5102 and 5933
// only (interstate lines of those items keep the item defaults); every fourth
// of them has a rate-difference account of its own.
std::string itemAccounts(const Dialect &d) {
  auto account = [&](const char *prefix, const char *spread) {
    return std::string(", '") + prefix + "' || " + d.pad(std::string("m % ") + spread + " + 1", 6);
  };
  return "INSERT INTO VNDAITCE (AITCE_EMPRESA, AITCE_UNIDADE, AITCE_COD_ITEM, AITCE_COD_FISCAL, AITCE_ULT_ATUALIZA, "
         "AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, "
         "AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB) WITH "
         "RECURSIVE " +
         d.series(kItems) + ", i(m) AS (SELECT n FROM s) SELECT " + literal("01", 2) + ", " + literal("MATRIZ", 8) +
         ", 'ITEM' || " + d.pad("m", 12) + ", f.code, '20241115'" + account("11502", "10") + account("31102", "15") +
         account("31202", "15") + account("32201", "4") + account("32202", "4") +
         ", CASE WHEN m % 12 = 1 THEN '32213' || " + d.pad("m % 4 + 1", 6) + " ELSE '32203' || " +
         d.pad("m % 4 + 1", 6) + " END" + account("32204", "4") + account("32205", "4") + account("32206", "4") +
         account("32207", "4") + " FROM i CROSS JOIN (SELECT '5102' AS code UNION ALL SELECT '5933') f WHERE m % 3 = 1";
}

// The chart of accounts of the company: every account that a partner, an item
// default, an item-account row or the period's payable accounts name.
std::string chartOfAccounts() {
  std::string accounts = "SELECT AEMPR_CONTA AS acct FROM SUPAEMPR";
  for (const char *column : {"CONTABIL", "RECEITA", "DEVOLVE", "DESP_IPI", "DESP_ICM", "DESP_DIF", "DESP_ISS",
                             "DESP_PIS", "DESP_COF", "DESP_SUB"}) {
    accounts += std::string(" UNION SELECT AVITM_CNT_") + column + " FROM VNDAVITM";
    accounts += std::string(" UNION SELECT AITCE_CNT_") + column + " FROM VNDAITCE";
  }
  for (auto payable :
       {bench::period::kIpiPayable, bench::period::kIcmsPayable, bench::period::kDifPayable, bench::period::kIssPayable,
        bench::period::kPisPayable, bench::period::kCofinsPayable, bench::period::kSubstPayable})
    accounts += " UNION SELECT '" + std::string(payable) + "'";
  return "INSERT INTO CTBAPLCT (APLCT_EMPRESA, APLCT_CONTA, APLCT_NOME, APLCT_NOME_2, APLCT_TIPO, APLCT_DATA) "
         "SELECT " +
         literal("01", 2) + ", a.acct, 'CONTA ' || a.acct, " + literal("", 40) + ", 'A', '20200101' FROM (" + accounts +
         ") a WHERE a.acct IS NOT NULL AND TRIM(a.acct) <> ''";
}

std::string companyAccounts() {
  using namespace bench::period;
  auto q = [](std::string_view v) { return "'" + std::string(v) + "'"; };
  return "INSERT INTO GRLAPCTB (EMPRESA, CT_DIFER_ICMS_SAI, CT_IPI_RECOLHER, CT_ICMS_RECOLHER, CT_ISS_RECOLHER, "
         "CT_PIS_RECOLHER, CT_COFINS_RECOLHER, CT_SUBT_RECOLHER) VALUES ('01', " +
         q(kDifPayable) + ", " + q(kIpiPayable) + ", " + q(kIcmsPayable) + ", " + q(kIssPayable) + ", " +
         q(kPisPayable) + ", " + q(kCofinsPayable) + ", " + q(kSubstPayable) + ")";
}

// The number of lines that the posting selection finds: the same conditions,
// counted.
std::string selectedLines() {
  return "SELECT COUNT(*) FROM VNDANFCD, VNDANFLN, SUPAEMPR, VNDAVITM WHERE " + bench::periodConditions() + " AND " +
         bench::selectedLineConditions();
}

} // namespace

static int benchMain(int argc, char **argv) {
  const char *usage = "bench_generate --engine sqlite|pg|mariadb --connect \"<ODBC connection string>\" [--lines N]";
  bench::Arguments args(argc, argv);
  args.allowOnly({"engine", "connect", "lines"}, usage);
  if (!args.has("engine") || !args.has("connect"))
    bench::fail(std::string("usage: ") + usage);
  const Engine engine = bench::parseEngine(args.get("engine"));
  const long lines = std::stol(args.get("lines", "89999"));
  if (lines < 1 || lines > 10000000)
    bench::fail("--lines must be between 1 and 10,000,000");

  const double started = bench::monotonicSeconds();
  bench::Connection db(args.get("connect"), database::OdbcBehaviour::Odbc3);
  if (engine == Engine::SQLite) {
    db.exec("PRAGMA journal_mode=WAL");
  }
  // The generator's statements join text with ||, as standard SQL does, and
  // count up to the largest period in one recursive query.
  if (engine == Engine::MariaDB)
    db.exec("SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',PIPES_AS_CONCAT'), SESSION max_recursive_iterations = "
            "100000000");
  const Dialect d(engine);
  db.setAutocommit(false);
  for (const auto &statement : schema::statementsForEmptyDatabase(engine))
    db.exec(statement);
  db.exec(partners(d));
  db.exec(itemDefaults(d, "MATRIZ"));
  db.exec(itemDefaults(d, "FILIAL01"));
  db.exec(itemAccounts(d));
  db.exec(chartOfAccounts());
  db.exec(companyAccounts());
  db.exec(invoiceLines(d, lines, kMainInvoiceBase));
  db.exec(invoiceHeaders(d, kMainInvoiceBase, true));
  db.exec(untaxedLines(d, kMainInvoiceBase));
  db.exec(invoiceLines(d, lines / 10 + 1, kOldInvoiceBase));
  db.exec(invoiceHeaders(d, kOldInvoiceBase, false));
  db.commit();
  db.setAutocommit(true);
  db.exec(engine == Engine::MariaDB ? "ANALYZE TABLE VNDANFCD, VNDANFLN, VNDAITCE, VNDAVITM, SUPAEMPR, CTBAPLCT"
                                    : "ANALYZE");

  const long selected = std::stol(db.scalar(selectedLines()));
  const std::string invoices = db.scalar("SELECT COUNT(*) FROM VNDANFCD");
  const std::string allLines = db.scalar("SELECT COUNT(*) FROM VNDANFLN");
  std::printf("generated engine=%s invoices=%s lines=%s selected_lines=%ld seconds=%.1f\n",
              bench::engineName(engine).c_str(), invoices.c_str(), allLines.c_str(), selected,
              bench::monotonicSeconds() - started);
  if (selected != lines)
    bench::fail("the period selects " + std::to_string(selected) + " lines instead of " + std::to_string(lines));
  return 0;
}

int main(int argc, char **argv) {
  return bench::runReportingFailures([&] { return benchMain(argc, argv); });
}
