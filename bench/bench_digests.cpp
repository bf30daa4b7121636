// What the digests of a posting run read and hash: for every invoice of the
// generated period that the post posted, the digest of its entries, as
// books::runInvoices computes it (the entries written after the ledger's
// last entry before the run, read in one pass in the order they were
// written). Run on a period that `ledger post` posted, it gives that work's
// time against the whole post's. The post itself does this work on a
// connection of its own (books::FollowedRun): on the database servers while
// its run posts, so that only the entries of the run's last moments are read
// after it; on SQLite once the run ends, beside its other reads after it.
//
// Usage: bench_digests --engine sqlite|pg|mariadb --connect "<ODBC connection string>"
// Prints one RESULT line (see bench_common.hpp).
#include "bench_common.hpp"

#include "store/books.hpp"
#include "values.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

static int benchMain(int argc, char **argv) {
  const char *usage = "bench_digests --engine sqlite|pg|mariadb --connect \"<ODBC connection string>\"";
  bench::Arguments args(argc, argv);
  args.allowOnly({"engine", "connect"}, usage);
  if (!args.has("engine") || !args.has("connect"))
    bench::fail(std::string("usage: ") + usage);
  const bench::Engine engine = bench::parseEngine(args.get("engine"));
  bench::Connection db(args.get("connect"), database::OdbcBehaviour::Odbc2);

  // The period's posted invoices with their entries, as the post counts
  // them after its run, and where its entries begin.
  const std::string company(bench::period::kCompany), unit(bench::period::kUnit);
  std::map<std::string, long long> posted;
  long long before = 0;
  for (const auto &row : db.query(
           "SELECT NUM_NOTA, COUNT(*), MIN(LANCAMENTO) FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND "
           "TIPO_NOTA = 'S' AND NUM_NOTA IN (SELECT ANFCD_NUM_NOTA FROM VNDANFCD WHERE ANFCD_EMPRESA = ? AND "
           "ANFCD_UNIDADE = ? AND ANFCD_TIPO_NOTA = 'S' AND ANFCD_FLAG_CTB = 'S' AND ANFCD_DATA_EMISSAO > ? AND "
           "ANFCD_DATA_EMISSAO <= ?) GROUP BY NUM_NOTA",
           {database::text(company, 2), database::text(unit, 8), database::text(company, 2), database::text(unit, 8),
            database::text(bench::period::kStartYyyymmdd, 8), database::text(bench::period::kEndYyyymmdd, 8)})) {
    posted[ledger::trimmed(row[0].value_or(""))] = std::stoll(row[1].value_or("0"));
    const long long first = std::stoll(row[2].value_or("1")) - 1;
    before = posted.size() == 1 ? first : std::min(before, first);
  }

  const double started = bench::monotonicSeconds();
  const auto digests = ledger::books::runInvoices(db, company, unit, before, posted);
  const double seconds = bench::monotonicSeconds() - started;
  const long peakKb = bench::peakRssKb();

  const auto ledger = bench::summarizeLedger(db, engine);
  bench::printResult("digests", engine, seconds, ledger, peakKb, "invoices_digested=" + std::to_string(digests.size()));
  return 0;
}

int main(int argc, char **argv) {
  return bench::runReportingFailures([&] { return benchMain(argc, argv); });
}
