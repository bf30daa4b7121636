// What the three benchmark programs share: the ODBC connection every host of
// ours opens, statements that stop the program with the driver's message
// when they fail, the ledger summary by which two runs are compared, and the
// figures every program prints.
#pragma once

#include "database/connection.hpp"

#include <sql.h>
#include <sqlext.h>

#include "schema/schema.hpp"
#include <cstdint>
#include <functional>
#include <map>

#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Engine = schema::Engine;

// The period that the generator fills and both programs post: company "01",
// unit "MATRIZ", invoices emitted after 31.12.2024 up to 31.01.2025, with the
// tax payable accounts that the host writes into the parameter record.
namespace period {
inline constexpr std::string_view kCompany = "01";
inline constexpr std::string_view kUnit = "MATRIZ  ";
inline constexpr std::string_view kStartDdmmyyyy = "31122024";
inline constexpr std::string_view kEndDdmmyyyy = "31012025";
inline constexpr std::string_view kStartYyyymmdd = "20241231";
inline constexpr std::string_view kEndYyyymmdd = "20250131";
inline constexpr std::string_view kLotCode = "LT001";
inline constexpr std::string_view kIpiPayable = "21301000001";
inline constexpr std::string_view kIcmsPayable = "21302000001";
inline constexpr std::string_view kDifPayable = "21303000001";
inline constexpr std::string_view kIssPayable = "21304000001";
inline constexpr std::string_view kPisPayable = "21305000001";
inline constexpr std::string_view kCofinsPayable = "21306000001";
inline constexpr std::string_view kSubstPayable = "21307000001";
} // namespace period

Engine parseEngine(std::string_view name);
std::string engineName(Engine engine);

// "--name value" pairs of the command line; a name given without a value
// means "1". Unknown names are the caller's to refuse.
class Arguments {
public:
  Arguments(int argc, char **argv);
  std::string get(const std::string &name, const std::string &fallback = "") const;
  bool has(const std::string &name) const { return values_.count(name) != 0; }
  // Stops the program when a name outside `known` was given.
  void allowOnly(std::initializer_list<std::string_view> known, std::string_view usage) const;

private:
  std::map<std::string, std::string> values_;
};

[[noreturn]] void fail(const std::string &message);

// The connection every host of ours opens; a failed statement throws a
// database::DatabaseError, which each program's main() turns into fail().
using database::Connection;

// Stops the program unless the result is SQL_SUCCESS or
// SQL_SUCCESS_WITH_INFO, naming what failed and the driver's diagnostics.
void check(SQLRETURN result, SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what);

// Runs a program's work; a database failure stops it as fail() does.
int runReportingFailures(const std::function<int()> &work);

// The posting's selection rule beyond the company, the unit and the period:
// an issued sales invoice not yet posted, its customer, its lines with
// something to post and their item's sales parameters.
std::string selectedLineConditions();
// The company, the unit and the period of the generated period, as literals.
std::string periodConditions();

// What a posting run left behind, for comparing two runs on copies of the same
// data: ledger rows, debit and credit totals in cents, invoice lines that got
// entries, invoices marked as posted, the recorded period, and a digest of the
// per-account totals (account, side, rows, cents).
struct LedgerSummary {
  long rows = 0;
  long long debitCents = 0;
  long long creditCents = 0;
  long lines = 0;
  long postedInvoices = 0;
  std::string period;
  std::string digest;
};

LedgerSummary summarizeLedger(Connection &db, Engine engine);

// Peak resident set size of this process so far, in kilobytes.
long peakRssKb();
double monotonicSeconds();

// The result line that bench/run.sh reads: "RESULT key=value ...".
void printResult(std::string_view program, Engine engine, double seconds, const LedgerSummary &ledger, long peakKb,
                 std::string_view extra = "");

} // namespace bench
