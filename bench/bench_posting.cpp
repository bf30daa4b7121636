// One posting run as the host starts it: the environment with ODBC 2
// behaviour, the connection, the 303-byte parameter record written to a
// temporary file, and INVPOSTG called through the module loader with its ten
// parameters (MODULE_ROOT defaults to this build's module root). Only the
// call is timed.
//
// Usage: bench_posting --engine sqlite|pg|mariadb --connect "<ODBC connection string>"
// Prints one RESULT line (see bench_common.hpp) for bench/run.sh; exits
// non-zero when the run status is not "00000".
#include "bench_common.hpp"
#include "frame/frame.hpp"
#include "posting/call.hpp"
#include "posting/parameters.hpp"
#include "standins/environment.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using bench::Engine;
namespace period = bench::period;

// The parameter record: spaces, with the fields the posting reads.
std::string parameterRecord() {
  posting::PostingParameters record;
  std::memset(static_cast<void *>(&record), ' ', sizeof record);
  record.periodEnd.set(period::kEndDdmmyyyy);
  record.periodStart.set(period::kStartDdmmyyyy);
  record.batchCode.set(period::kLotCode);
  record.difPayable.set(period::kDifPayable);
  record.ipiPayable.set(period::kIpiPayable);
  record.icmsPayable.set(period::kIcmsPayable);
  record.issPayable.set(period::kIssPayable);
  record.pisPayable.set(period::kPisPayable);
  record.cofinsPayable.set(period::kCofinsPayable);
  record.substPayable.set(period::kSubstPayable);
  return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

std::string writeParameterFile() {
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/glinvpst_XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0)
    bench::fail("cannot create the parameter file " + path);
  const std::string record = parameterRecord();
  if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
    bench::fail("cannot write the parameter file " + path);
  close(fd);
  return path;
}

} // namespace

static int benchMain(int argc, char **argv) {
  const char *usage = "bench_posting --engine sqlite|pg|mariadb --connect \"<ODBC connection string>\"";
  bench::Arguments args(argc, argv);
  args.allowOnly({"engine", "connect"}, usage);
  if (!args.has("engine") || !args.has("connect"))
    bench::fail(std::string("usage: ") + usage);
  const Engine engine = bench::parseEngine(args.get("engine"));
  setenv("MODULE_ROOT", BENCH_MODULE_ROOT, 0);
  // The period holds invoices of which the selection leaves lines out on
  // purpose (untaxed lines without receivables): the host's check lets them
  // through, as `ledger post --allow-partial` does.
  setenv(standins::environment::kPostingAllowPartial, "1", 1);

  bench::Connection db(args.get("connect"), database::OdbcBehaviour::Odbc2);
  const std::string path = writeParameterFile();

  if (!frame::Text<256>::fits(path))
    bench::fail("the parameter file path is longer than 256 characters: " + path);
  frame::HostSession session;
  session.company.set(period::kCompany);
  session.unit.set(period::kUnit);
  session.dbmsName.set(schema::moduleDbmsName(engine));
  session.environment.set(db.env());
  session.connection.set(db.conn());

  const double started = bench::monotonicSeconds();
  const std::string status = posting::callPosting(path, session.context());
  const double seconds = bench::monotonicSeconds() - started;
  const long peakKb = bench::peakRssKb();

  std::remove(path.c_str()); // normally FILEDROP's work already
  const auto ledger = bench::summarizeLedger(db, engine);
  bench::printResult("posting", engine, seconds, ledger, peakKb, "run_status=" + status);
  if (status != "00000")
    bench::fail("the posting run ended with status " + status);
  return 0;
}

int main(int argc, char **argv) {
  return bench::runReportingFailures([&] { return benchMain(argc, argv); });
}
