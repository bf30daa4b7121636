// What the digests cost a posting run: for every posted invoice of the
// generated period, the digest of its entries, computed as `ledger post`
// computes it after each run for its trail record (books::postedInvoices:
// the invoices' entries read a few hundred invoices at a time, each hashed).
// Run on a period that `ledger post` posted, it gives the time that part of
// the post took, against the whole post's.
//
// Usage: bench_digests --engine sqlite|pg|mariadb --connect "<ODBC connection string>"
// Prints one RESULT line (see bench_common.hpp).
#include "bench_common.hpp"

#include "store/books.hpp"
#include "values.hpp"

#include <cstdio>
#include <set>
#include <string>

static int benchMain(int argc, char **argv) {
  const char *usage = "bench_digests --engine sqlite|pg|mariadb --connect \"<ODBC connection string>\"";
  bench::Arguments args(argc, argv);
  args.allowOnly({"engine", "connect"}, usage);
  if (!args.has("engine") || !args.has("connect"))
    bench::fail(std::string("usage: ") + usage);
  const bench::Engine engine = bench::parseEngine(args.get("engine"));
  bench::Connection db(args.get("connect"), database::OdbcBehaviour::Odbc2);

  std::set<std::string> posted;
  for (const auto &row :
       db.query("SELECT ANFCD_NUM_NOTA FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND ANFCD_UNIDADE = ? "
                "AND ANFCD_TIPO_NOTA = 'S' AND ANFCD_FLAG_CTB = 'S'",
                {database::text(bench::period::kCompany, 2), database::text(bench::period::kUnit, 8)}))
    posted.insert(ledger::trimmed(row[0].value_or("")));

  const double started = bench::monotonicSeconds();
  const auto digests = ledger::books::postedInvoices(db, bench::period::kCompany, bench::period::kUnit, posted);
  const double seconds = bench::monotonicSeconds() - started;
  const long peakKb = bench::peakRssKb();

  const auto ledger = bench::summarizeLedger(db, engine);
  bench::printResult("digests", engine, seconds, ledger, peakKb, "invoices_digested=" + std::to_string(digests.size()));
  return 0;
}

int main(int argc, char **argv) {
  return bench::runReportingFailures([&] { return benchMain(argc, argv); });
}
