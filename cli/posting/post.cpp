// ledger post: writes the PostingParameters record of one company, unit and
// period into a private file, calls INVPOSTG on it as the host does, and then
// proves from the database what the run did: invoices and lines posted,
// entries written, debits against credits, and every invoice of the period
// that is still not posted, with the reason.
//
// runPost at the end of this file reads as the procedure; the steps come
// first.
#include "commands/closing.hpp"
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "posting/call.hpp"
#include "posting/contract.hpp"
#include "posting/counted_progress.hpp"
#include "posting/parameters.hpp"
#include "posting/post_accounts.hpp"
#include "posting/progress.hpp"
#include "posting/run_files.hpp"
#include "standins/environment.hpp"
#include "store/books.hpp"
#include "store/trail.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <variant>

namespace ledger {

namespace {

using frame::Digits;
using frame::Text;
using posting::PostingParameters;

using posting::kPostingModule;
namespace selection = posting::selection;

// The invoices of the period as the run selects them, posted or not: the
// company, the unit, the period's dates, issued sales invoices.
const std::string kPeriodConditions =
    " " + selection::ofUnit() + " AND " + selection::emittedIn() + " AND " + selection::issuedSalesInvoice();
const std::string kNotPosted = " AND " + std::string(selection::kNotPosted);
const std::string kPosted = " AND " + std::string(selection::kPosted);

const std::vector<std::string_view> kModules = {kPostingModule,
                                                "PGMS\\CLOCKGET.DLL",
                                                "PGMS\\CRI\\PRECHECK.DLL",
                                                "PGMS\\FILERRDL.DLL",
                                                "PGMS\\UPD\\PERIODUP.DLL",
                                                "PGMS\\FILEDROP.DLL",
                                                "PGMS\\AMTPARSE.DLL",
                                                "PGMS\\UPD\\HDRFLAGU.DLL",
                                                "PGMS\\CRI\\ACCTLOOK.DLL",
                                                "PGMS\\CRI\\HISTTEXT.DLL",
                                                "PGMS\\INS\\ENTRYINS.DLL",
                                                "PGMS\\CRI\\ACMAPGET.DLL",
                                                frame::kDiagnosticsModule};

// The payable account options, in the order of the parameter record.
struct Payable {
  const char *option;
  std::optional<std::string> PostOptions::*given;
  const char *setting; // the company's default (GRLAPCTB column)
  const char *tax;     // the tax, in words
  const char *amount;  // the line's amount of that tax (VNDANFLN column)
};
const Payable kPayables[7] = {
    {"--ipi-payable", &PostOptions::ipi, "CT_IPI_RECOLHER", "IPI", "ANFLN_VALOR_IPI"},
    {"--icms-payable", &PostOptions::icms, "CT_ICMS_RECOLHER", "ICMS", "ANFLN_VALOR_ICMS"},
    {"--dif-payable", &PostOptions::dif, "CT_DIFER_ICMS_SAI", "ICMS rate-difference", "ANFLN_VALOR_DIF"},
    {"--iss-payable", &PostOptions::iss, "CT_ISS_RECOLHER", "ISS", "ANFLN_VALOR_ISS"},
    {"--pis-payable", &PostOptions::pis, "CT_PIS_RECOLHER", "PIS", "ANFLN_VALOR_PIS"},
    {"--cofins-payable", &PostOptions::cofins, "CT_COFINS_RECOLHER", "COFINS", "ANFLN_VALOR_COFINS"},
    {"--subst-payable", &PostOptions::subst, "CT_SUBT_RECOLHER", "tax-substitution", "ANFLN_VALOR_SUBST"}};

void checkInput(const PostOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  if (!o.from.empty())
    checkDate("--from", o.from);
  checkDate("--to", o.to);
  checkCode("--batch", o.batch, 5, false);
  for (const auto &p : kPayables)
    if (o.*p.given)
      checkCode(p.option, *(o.*p.given), 11, false);
}

std::string postedUpTo(Connection &db, const PostOptions &o) {
  return trimmed(
      db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?",
                {text(o.company, 2), text(o.unit, 8), text("NF", 2)}));
}

// The period: the first day is --from, or the day after the date up to which
// the unit is already posted. Empty when the unit is already posted up to the
// end asked for.
struct Period {
  std::string boundary;   // DDMMYYYY: the day before the first day (the record's start)
  std::string fromColumn; // YYYYMMDD, exclusive
  std::string toColumn;   // YYYYMMDD, inclusive
};
// An unposted invoice that the posting would take up: issued, with
// receivables or a tax on one of its lines.
struct UnpostedInvoice {
  std::string number, emitted;
};

// Such invoices of the unit emitted after `afterColumn` up to and including
// `upToColumn` (YYYYMMDD both), oldest first.
std::vector<UnpostedInvoice> unpostedBetween(Connection &db, const PostOptions &o, const std::string &afterColumn,
                                             const std::string &upToColumn) {
  std::vector<UnpostedInvoice> found;
  for (const auto &row :
       db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO FROM VNDANFCD h WHERE" + kPeriodConditions + kNotPosted +
                    " AND EXISTS (SELECT 1 FROM VNDANFLN WHERE " + selection::linesToPost() + ") ORDER BY 2, 1",
                {text(o.company, 2), text(o.unit, 8), text(afterColumn, 8), text(upToColumn, 8)}))
    found.push_back({row[0].value_or(""), row[1].value_or("")});
  return found;
}

// A period that starts later than the day after the recorded date leaves a
// gap; once the period is recorded past it, no run selects its invoices
// again. Refused when unposted invoices lie in it, naming them.
void refuseGapAfterRecorded(Connection &db, const PostOptions &o, const std::string &posted, const Period &p) {
  if (posted.size() != 8 || p.fromColumn <= posted)
    return;
  const auto gap = unpostedBetween(db, o, posted, p.fromColumn);
  if (gap.empty())
    return;
  std::string named;
  for (std::size_t i = 0; i < gap.size() && i < 10; ++i)
    named += (i ? ", " : "") + gap[i].number + " of " + date(gap[i].emitted).text;
  if (gap.size() > 10)
    named += " and " + std::to_string(gap.size() - 10) + " more";
  throw Failure{kExitBadInput, "--from " + o.from + " would skip " + std::to_string(gap.size()) +
                                   " unposted invoice(s) emitted after " + date(posted).text + ", the date unit " +
                                   o.unit + " is posted up to: " + named +
                                   "; no later run would select them. Post from the day after " + date(posted).text +
                                   " (leave --from out)"};
}

// Invoices on or before the recorded date that are not posted (an unpost
// undid them, or they could not be posted then) and that this period does
// not reach: a post without --from never selects them again.
Table leftBeforeRecorded(Connection &db, const PostOptions &o, const std::string &posted, const std::string &before) {
  Table t{"leftBeforeRecorded", "", {{"invoice", "invoice"}, {"date", "emitted"}}, {}};
  if (posted.size() != 8)
    return t;
  const auto left = unpostedBetween(db, o, "00000000", std::min(posted, before));
  for (const auto &invoice : left)
    t.rows.push_back({value(invoice.number), date(invoice.emitted)});
  if (!left.empty())
    t.title = "Left unposted: before the recorded date " + date(posted).text + ", post with --from " +
              toParameterDate(left.front().emitted) + " (" + std::to_string(left.size()) + "):";
  return t;
}

// The date a run up to `toColumn` records: never today or later, as the
// host's period record keeps today open for invoices still to be issued.
std::string recordedEnd(const std::string &toColumn) { return std::min(toColumn, toColumnDate(dayBefore(today()))); }

// The end of a period is never before the date the unit is posted up to (the
// recorded date only moves forward) and never after today.
std::optional<Period> resolvePeriod(Connection &db, const PostOptions &o) {
  const std::string posted = postedUpTo(db, o);
  if (toColumnDate(o.to) > toColumnDate(today()))
    throw Failure{kExitBadInput, "--to " + o.to + " is after today: invoices can only be posted up to today"};
  if (posted.size() == 8 && toColumnDate(o.to) < posted)
    throw Failure{kExitBadInput, "--to " + o.to + " is before " + toParameterDate(posted) + ", the date unit " +
                                     o.unit + " is already posted up to; the posted period only moves forward"};
  Period p;
  if (!o.from.empty())
    p.boundary = dayBefore(o.from);
  else if (posted.size() == 8)
    p.boundary = toParameterDate(posted);
  else
    throw Failure{kExitBadInput, "give the first day of the period with --from: unit " + o.unit +
                                     " has no posted period recorded yet"};
  p.fromColumn = toColumnDate(p.boundary);
  p.toColumn = toColumnDate(o.to);
  if (p.toColumn > p.fromColumn) {
    refuseGapAfterRecorded(db, o, posted, p);
    return p;
  }
  if (!o.from.empty())
    throw Failure{kExitBadInput, "the period ends (--to " + o.to + ") before it begins (--from " + o.from + ")"};
  return std::nullopt;
}

// The payable accounts: the company's settings unless an option names one.
std::array<std::string, 7> payableAccounts(Connection &db, const PostOptions &o) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < 7; ++i)
    sql += std::string(i ? ", " : "") + kPayables[i].setting;
  const auto settings = db.query(sql + " FROM GRLAPCTB WHERE EMPRESA = ?", {text(o.company, 2)});
  std::array<std::string, 7> accounts;
  for (std::size_t i = 0; i < 7; ++i)
    accounts[i] = o.*kPayables[i].given ? *(o.*kPayables[i].given) : trimmed(settings.at(0)[i].value_or(""));
  return accounts;
}

std::vector<Param> periodParams(const PostOptions &o, const Period &p) {
  return {text(o.company, 2), text(o.unit, 8), text(p.fromColumn, 8), text(p.toColumn, 8)};
}

// A payable account taken from the company's settings is credited with every
// amount of its tax: blank, or missing from the chart, it would put those
// credits on an account that does not exist. Refused for a tax that invoices
// still to post in the period carry; a tax the period does not carry needs
// no account.
void checkDefaultPayables(Connection &db, const PostOptions &o, const Period &p,
                          const std::array<std::string, 7> &accounts) {
  for (std::size_t i = 0; i < 7; ++i) {
    const Payable &payable = kPayables[i];
    if (o.*payable.given)
      continue; // checked with the other options
    const bool inChart =
        !accounts[i].empty() && db.count("SELECT COUNT(*) FROM CTBAPLCT WHERE APLCT_EMPRESA = ? AND APLCT_CONTA = ?",
                                         {text(o.company, 2), text(accounts[i], 11)}) > 0;
    if (inChart)
      continue;
    const long long lines =
        db.count("SELECT COUNT(*) FROM VNDANFCD h, VNDANFLN l, SUPAEMPR, VNDAVITM WHERE" + kPeriodConditions +
                     kNotPosted + " AND " + selection::selectedLines() + " AND l." + payable.amount + " <> 0",
                 periodParams(o, p));
    if (lines == 0)
      continue;
    const std::string what = accounts[i].empty() ? std::string("is blank")
                                                 : "'" + accounts[i] + "' is not in the chart of accounts (CTBAPLCT)";
    throw Failure{kExitBadInput, "the " + std::string(payable.tax) + " payable account of company " + o.company +
                                     " (GRLAPCTB " + payable.setting + ") " + what + ", and " + std::to_string(lines) +
                                     " invoice line(s) of the period carry " + payable.tax + "; give one with " +
                                     payable.option + " or set it in the company's settings"};
  }
}

Result header(const PostOptions &o) {
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  return r;
}

// The parameter file, private to this user; the run removes it, and so does
// this object if the run did not.
class ParameterFile {
public:
  ParameterFile(const PostOptions &o, const Period &range, const std::array<std::string, 7> &payable) {
    PostingParameters record;
    std::memset(&record, ' ', sizeof record);
    record.periodEnd.set(toParameterDate(range.toColumn));
    record.periodStart.set(range.boundary);
    record.batchCode.set(o.batch);
    record.ipiPayable.set(payable[0]);
    record.icmsPayable.set(payable[1]);
    record.difPayable.set(payable[2]);
    record.issPayable.set(payable[3]);
    record.pisPayable.set(payable[4]);
    record.cofinsPayable.set(payable[5]);
    record.substPayable.set(payable[6]);
    // The files of runs killed before they could remove theirs go first.
    removeFilesOfEndedRuns();
    path_ = runFilePattern();
    if (path_.size() > 256)
      throw Failure{kExitBadInput, "TMPDIR is too long for the posting's 256-character file path"};
    const int fd = mkstemp(path_.data());
    if (fd < 0)
      throw Failure{kExitDatabase,
                    "cannot create the posting's parameter file in " + path_ + ": " + std::strerror(errno)};
    const bool written = write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
    close(fd);
    if (!written) {
      unlink(path_.c_str());
      throw Failure{kExitDatabase, "cannot write the posting's parameter file " + path_};
    }
  }
  ~ParameterFile() { unlink(path_.c_str()); }
  ParameterFile(const ParameterFile &) = delete;
  ParameterFile &operator=(const ParameterFile &) = delete;
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

// The invoices the run flagged as posted, as the host's flag update tells
// them (POSTING_FLAGGED_FD), so that invoices another program flags during
// the run are never counted as this run's work.
class FlaggedByRun {
public:
  FlaggedByRun() : fd_(memfd_create("posting-flagged", MFD_CLOEXEC)) {
    if (fd_ < 0)
      throw Failure{kExitDatabase, std::string("cannot create the file the posting reports its invoices into: ") +
                                       std::strerror(errno)};
    setenv(standins::environment::kPostingFlaggedFd, std::to_string(fd_).c_str(), 1);
  }
  ~FlaggedByRun() {
    unsetenv(standins::environment::kPostingFlaggedFd);
    close(fd_);
  }
  FlaggedByRun(const FlaggedByRun &) = delete;
  FlaggedByRun &operator=(const FlaggedByRun &) = delete;

  // The invoice numbers reported, each line "type number".
  std::set<std::string> numbers() const {
    std::string reported;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd_, buffer, sizeof buffer, at);
      if (got <= 0)
        break;
      reported.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    std::set<std::string> numbers;
    for (std::size_t at = 0; at + 12 <= reported.size(); at += 13)
      numbers.insert(reported.substr(at + 2, 10));
    return numbers;
  }

private:
  int fd_;
};

// The plan of a command: the period cut into consecutive day ranges, each
// posted by a run of its own within INVPOSTG's limit, in date order. A
// period within the limit is one range, the period itself.
struct Range {
  Period period;
  long long lines = 0, invoices = 0; // what the run will select
};
struct Plan {
  std::vector<Range> ranges;
  long long lines = 0, invoices = 0;
};

// The lines a run selects, per emission day: the module's own selection
// (the contract's conditions over the same four tables), counted by the
// database.
struct Day {
  std::string column; // YYYYMMDD
  long long lines = 0, invoices = 0;
};
std::vector<Day> selectableDays(Connection &db, const PostOptions &o, const Period &p) {
  std::vector<Day> days;
  for (const auto &row : db.query("SELECT h.ANFCD_DATA_EMISSAO, COUNT(*), COUNT(DISTINCT h.ANFCD_NUM_NOTA) FROM "
                                  "VNDANFCD h, VNDANFLN, SUPAEMPR, VNDAVITM WHERE" +
                                      kPeriodConditions + kNotPosted + " AND " + selection::selectedLines() +
                                      " GROUP BY h.ANFCD_DATA_EMISSAO ORDER BY 1",
                                  periodParams(o, p)))
    days.push_back({row[0].value_or(""), std::stoll(row[1].value_or("0")), std::stoll(row[2].value_or("0"))});
  return days;
}

// A day that holds more lines than one run may select: no cut of the period
// can post it.
struct DayOverLimit {
  std::string column;
  long long lines;
};

// Days go into the current range while its lines stay within the limit; a
// range ends on its last day with lines, and the last one at the period's end.
std::variant<Plan, DayOverLimit> planRanges(const Period &period, const std::vector<Day> &days) {
  Plan plan;
  Range current{period, 0, 0};
  for (const Day &day : days) {
    if (day.lines > posting::kMaxLines)
      return DayOverLimit{day.column, day.lines};
    if (current.lines + day.lines > posting::kMaxLines) {
      plan.ranges.push_back(current);
      current = Range{Period{toParameterDate(current.period.toColumn), current.period.toColumn, period.toColumn}, 0, 0};
    }
    current.period.toColumn = day.column;
    current.lines += day.lines;
    current.invoices += day.invoices;
    plan.lines += day.lines;
    plan.invoices += day.invoices;
  }
  current.period.toColumn = period.toColumn;
  plan.ranges.push_back(current);
  return plan;
}

// The period refused before anything was called or written.
Result refusal(Connection &db, const PostOptions &o, const Period &p, const std::string &why, Table listed,
               const std::string &failure) {
  Result r = header(o);
  r.line("Posting company " + o.company + ", unit " + o.unit + ": invoices emitted after " + date(p.fromColumn).text +
         " up to and including " + date(p.toColumn).text);
  r.field("periodAfter", "", date(p.fromColumn)).field("periodEnd", "", date(p.toColumn));
  r.line("Not started - " + why);
  r.field("status", "", value("")).field("statusText", "", value(why));
  r.field("invoicesPosted", "", value(0)).field("linesPosted", "", value(0)).field("entriesWritten", "", value(0));
  r.table(std::move(listed));
  const std::string posted = postedUpTo(db, o);
  r.line("Posted up to " + date(posted).text + ".");
  r.field("postedUpTo", "", date(posted));
  return r.fail(kExitNotDone, failure);
}

Result dayOverLimit(Connection &db, const PostOptions &o, const Period &p, const DayOverLimit &day) {
  const std::string lines = std::to_string(day.lines);
  const std::string limit = std::to_string(posting::kMaxLines);
  return refusal(db, o, p,
                 "refused: " + date(day.column).text + " alone holds " + lines +
                     " invoice lines to post, more than the " + limit + " one posting run can take; nothing was posted",
                 Table{"", "", {}, {}},
                 "the period was refused: " + date(day.column).text + " holds " + lines +
                     " invoice lines, more than one posting run can take (" + limit + ")");
}

Result accountsRefused(Connection &db, const PostOptions &o, const Period &p, Table refused) {
  return refusal(db, o, p,
                 "refused: entries of the period would go to a blank account or to one outside the chart of "
                 "accounts (listed below); nothing was posted. Set those accounts, then post again",
                 std::move(refused),
                 "the period was refused: entries would go to a blank account or to one outside the chart of "
                 "accounts (listed in the report)");
}

// What one range's run did, read from the database after it: the entries of
// the invoices this run flagged (flagged by it as the flag update told, and
// posted now: another program's work is never counted as this one's), the
// lines they cover, the whole ledger of the unit, and the recorded date.
struct RangeOutcome {
  std::string status;
  long long invoicesPosted = 0, linesPosted = 0, entries = 0, debits = 0, credits = 0;
  std::vector<std::string> unbalanced;
  // The invoices' numbers, each with its entries, until the range's record
  // takes them.
  std::map<std::string, long long> posted;
  long long before = 0; // the ledger's last entry before the run
  std::string postedUpTo;
};

// The debits and the credits of the entries selected, in cents.
std::string debits(const Connection &db) {
  return "SUM(CASE WHEN DEB_CRED = 'D' THEN " + schema::cents(db.engine(), "VALOR") + " ELSE 0 END)";
}
std::string credits(const Connection &db) {
  return "SUM(CASE WHEN DEB_CRED = 'C' THEN " + schema::cents(db.engine(), "VALOR") + " ELSE 0 END)";
}

void readPosted(Connection &db, const PostOptions &o, const Period &p, const std::set<std::string> &reported,
                RangeOutcome &out) {
  std::vector<Param> params = {text(o.company, 2), text(o.unit, 8)};
  for (auto &v : periodParams(o, p))
    params.push_back(std::move(v));
  // One row per posted invoice of the range, summed as it comes.
  db.each("SELECT NUM_NOTA, COUNT(*), COUNT(DISTINCT LINHA_NOTA), " + debits(db) + ", " + credits(db) +
              " FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND TIPO_NOTA = 'S' AND "
              "NUM_NOTA IN (SELECT h.ANFCD_NUM_NOTA FROM VNDANFCD h WHERE" +
              kPeriodConditions + kPosted + ") GROUP BY NUM_NOTA",
          params, [&](const Row &row) {
            if (!reported.count(row[0].value_or("")))
              return;
            const long long d = std::stoll(row[3].value_or("0")), c = std::stoll(row[4].value_or("0"));
            ++out.invoicesPosted;
            out.posted[trimmed(row[0].value_or(""))] = std::stoll(row[1].value_or("0"));
            out.entries += std::stoll(row[1].value_or("0"));
            out.linesPosted += std::stoll(row[2].value_or("0"));
            out.debits += d;
            out.credits += c;
            if (d != c)
              out.unbalanced.push_back(row[0].value_or(""));
          });
  out.postedUpTo = postedUpTo(db, o);
}

// The ledger of the unit, debits and credits.
std::pair<long long, long long> ledgerTotals(Connection &db, const PostOptions &o) {
  const auto row = db.query("SELECT COALESCE(" + debits(db) + ", 0), COALESCE(" + credits(db) +
                                ", 0) FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ?",
                            {text(o.company, 2), text(o.unit, 8)});
  return {std::stoll(row.at(0)[0].value_or("0")), std::stoll(row.at(0)[1].value_or("0"))};
}

// What is left of a range after its run: every invoice of it that is still
// not posted, with the reason; the lines of invoices this run posted that
// produced no entry (left out for good, since the invoice is marked as
// posted); and, when the host's check refused the range, the lines that made
// it refuse. Read per invoice line, of those invoices only.
struct Left {
  Table invoices{
      "leftUnposted", "", {{"invoice", "invoice"}, {"date", "emitted"}, {"reason", "why it was not posted"}}, {}};
  Table linesLeftOut{
      "linesLeftOut", "", {{"invoice", "invoice"}, {"line", "line"}, {"reason", "why it produced no entry"}}, {}};
  Table partialLines{
      "partialLines",
      "",
      {{"invoice", "invoice"}, {"date", "emitted"}, {"line", "line"}, {"item", "item"}, {"missing", "missing"}},
      {}};
};

// Where an item's sales parameters are kept: the ledger program reads them but
// does not maintain them.
constexpr const char *kSalesParametersKept = "table VNDAVITM, maintained by the host application";

// The reason a line of an invoice produces no entry, or "" when it does.
std::string lineReason(const Row &row) {
  const std::string line = row[2].value_or("");
  if (row[4].value_or("0") != "1")
    return "line " + line + ": item " + trimmed(row[3].value_or("")) + " has no sales parameters in this unit (" +
           kSalesParametersKept + ")";
  if (row[6].value_or("0") != "1")
    return "line " + line + ": nothing to post (no receivables and no tax amounts)";
  return "";
}

// That a line's item has sales parameters in its unit.
const std::string kItemHasSalesParameters =
    "EXISTS (SELECT 1 FROM VNDAVITM WHERE " + std::string(selection::kItemSalesParameters) + ")";

// The invoice's lines, what the posting needs of each: the invoice, its
// date, the line, the item, whether the item has sales parameters, whether
// the customer has a partner row, whether the line has something to post.
std::string invoiceLines(const std::string &headerCondition) {
  return "SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, l.ANFLN_LINHA_NOTA, l.ANFLN_PRODUTO, CASE WHEN " +
         kItemHasSalesParameters + " THEN 1 ELSE 0 END, CASE WHEN EXISTS (SELECT 1 FROM SUPAEMPR WHERE " +
         std::string(selection::kCustomerOfInvoice) + ") THEN 1 ELSE 0 END, CASE WHEN " +
         std::string(selection::kSomethingToPost) + " THEN 1 ELSE 0 END FROM VNDANFCD h LEFT JOIN VNDANFLN l ON " +
         std::string(selection::kLineOfInvoice) + " WHERE" + kPeriodConditions + headerCondition;
}

// Why one invoice of the range is still not posted, from its lines (or the
// one row of an invoice without lines); the lines whose item or customer the
// posting misses go to the partial lines.
void leftInvoice(const std::vector<Row> &lines, const std::string &status, Left &left) {
  const Row &head = lines.front();
  const bool customerKnown = head[5].value_or("0") == "1";
  std::string lineReasons;
  bool anySelectable = false;
  for (const Row &l : lines) {
    if (!l[2])
      continue;
    const std::string why = lineReason(l);
    if (why.empty())
      anySelectable = true;
    else
      lineReasons += (lineReasons.empty() ? "" : "; ") + why;
    if (l[4].value_or("0") != "1" || !customerKnown)
      left.partialLines.rows.push_back({value(l[0].value_or("")), date(l[1].value_or("")), value(l[2].value_or("")),
                                        value(trimmed(l[3].value_or(""))),
                                        value(!customerKnown ? "the customer's partner row (SUPAEMPR)"
                                                             : "the item's sales parameters in the unit (" +
                                                                   std::string(kSalesParametersKept) + ")")});
  }
  std::string reason;
  if (lines.size() == 1 && !head[2])
    reason = "it has no lines";
  else if (!customerKnown)
    reason = "its customer has no partner row (SUPAEMPR)";
  else if (!anySelectable)
    reason = lineReasons;
  else if (status == posting::status::kDone)
    reason = "its posting failed and was rolled back (see the diagnostics on stderr); the next run retries it";
  else if (status == posting::status::kInvoicesRolledBack)
    reason = "its posting failed and was rolled back, or the run stopped before it (see the diagnostics on "
             "stderr); the next run retries it";
  else
    reason = "not reached: the run ended with status " + status;
  left.invoices.rows.push_back({value(head[0].value_or("")), date(head[1].value_or("")), value(reason)});
}

// The unposted invoices' lines in invoice order, one invoice's held at a time.
void readLeftUnposted(Connection &db, const PostOptions &o, const Period &p, const std::string &status, Left &left) {
  std::vector<Row> lines;
  db.each(invoiceLines(kNotPosted) + " ORDER BY 1, 3", periodParams(o, p), [&](const Row &row) {
    if (!lines.empty() && lines.front()[0] != row[0]) {
      leftInvoice(lines, status, left);
      lines.clear();
    }
    lines.push_back(row);
  });
  if (!lines.empty())
    leftInvoice(lines, status, left);
}

// Lines of the invoices this run posted that produced no entry and have a
// reason not to. Only the lines with a reason (lineReason: the item has no
// sales parameters, or the line has nothing to post) are looked for in the
// ledger, each through its invoice's key; looking for every line's entries
// has the planner read the whole ledger after each range.
void readLinesLeftOut(Connection &db, const PostOptions &o, const Period &p, const std::set<std::string> &reported,
                      Left &left) {
  const std::string withReason = " AND CASE WHEN " + kItemHasSalesParameters + " AND " +
                                 std::string(selection::kSomethingToPost) + " THEN 0 ELSE 1 END = 1";
  const std::string noEntry =
      withReason +
      " AND l.ANFLN_LINHA_NOTA IS NOT NULL AND NOT EXISTS (SELECT 1 FROM CTBALCON e WHERE e.CODIGOEMP = "
      "h.ANFCD_EMPRESA AND e.UNIDADE = h.ANFCD_UNIDADE AND e.TIPO_NOTA = 'S' AND e.NUM_NOTA = h.ANFCD_NUM_NOTA AND "
      "e.LINHA_NOTA = l.ANFLN_LINHA_NOTA)";
  db.each(invoiceLines(kPosted + noEntry) + " ORDER BY 1, 3", periodParams(o, p), [&](const Row &row) {
    const std::string why = lineReason(row);
    if (!why.empty() && reported.count(row[0].value_or("")))
      left.linesLeftOut.rows.push_back({value(row[0].value_or("")), value(row[2].value_or("")), value(why)});
  });
}

// The invoices of the whole command flagged as posted since its start,
// counted on a second connection (it sees each invoice as it is committed).
std::unique_ptr<Progress> watch(App &app, const PostOptions &o, const Period &p, const Plan &plan) {
  return countedProgress(app, plan.invoices, "invoices",
                         "SELECT COUNT(*) FROM VNDANFCD h WHERE" + kPeriodConditions + kPosted, periodParams(o, p));
}

// Calls INVPOSTG as the host does on one range; returns its run status. The
// host's check before the run reads the range, and whether invoices that
// cannot be posted whole may be posted in part, from the process
// environment.
std::string callPosting(App &app, const PostOptions &o, const Period &range,
                        const std::array<std::string, 7> &payable) {
  ParameterFile file(o, range, payable);
  setenv(standins::environment::kPostingPeriod, (range.fromColumn + "-" + range.toColumn).c_str(), 1);
  if (o.allowPartial)
    setenv(standins::environment::kPostingAllowPartial, "1", 1);
  else
    unsetenv(standins::environment::kPostingAllowPartial);
  frame::HostSession s = app.session(o.company, o.unit);
  return posting::callPosting(file.path(), s.context());
}

Value balance(long long debits, long long credits, const std::string &where) {
  return shown(value(debits == credits), "debits " + amount(debits).text + (debits == credits ? " = " : " <> ") +
                                             "credits " + amount(credits).text + "  (" + where + ")");
}

// A range's audit trail record, written after its run whatever its outcome:
// its period and status, and what it committed. A record the database
// refuses fails the command (exit 3); false then.
bool recordRun(App &app, const PostOptions &o, const Period &p, books::FollowedRun &run, RangeOutcome &out, Result &r) {
  Json changes = {{"periodAfter", date(p.fromColumn).json},
                  {"periodEnd", date(p.toColumn).json},
                  {"status", out.status},
                  {"invoicesPosted", out.invoicesPosted},
                  {"linesPosted", out.linesPosted},
                  {"entriesWritten", out.entries},
                  {"debits", amount(out.debits).json},
                  {"credits", amount(out.credits).json},
                  {"postedUpTo", date(out.postedUpTo).json},
                  {"written", {{"CTBALCON", out.entries}}},
                  {"updated", {{"VNDANFCD", out.invoicesPosted}}}};
  try {
    trail::describePostedWork(app, run, out.posted, changes);
    // The invoices are in the record now: the command keeps only the counts.
    out.posted.clear();
    trail::append(app, o.company, o.unit, std::move(changes));
    return true;
  } catch (const DatabaseError &e) {
    r.fail(kExitDatabase, std::string("the run's audit trail record was not written: ") + e.what());
    r.sqlState = e.sqlState();
    r.driverMessage = e.driverMessage();
    return false;
  }
}

// Why a range's run stops the command, or "" when the next range may go on:
// a status other than done, a period not recorded, entries that do not
// balance.
std::string stopReason(const PostOptions &o, const Period &range, const RangeOutcome &out, const std::string &lock) {
  if (out.status != posting::status::kDone)
    return "run status " + out.status + ": " + posting::statusWords(out.status, lock);
  if (out.postedUpTo != recordedEnd(range.toColumn))
    return "the period was not recorded: unit " + o.unit + " stays posted up to " + date(out.postedUpTo).text;
  if (!out.unbalanced.empty() || out.debits != out.credits)
    return "the ledger does not balance: see the report";
  return "";
}

// Nothing to post after the recorded date; invoices on or before it that are
// not posted are named.
Result nothingAfterRecorded(Connection &db, const PostOptions &o) {
  const std::string posted = postedUpTo(db, o);
  Table left = leftBeforeRecorded(db, o, posted, posted);
  const std::size_t leftCount = left.rows.size();
  Result r = header(o);
  if (leftCount == 0)
    r.line("Nothing to post: company " + o.company + ", unit " + o.unit + " is posted up to " + date(posted).text +
           ".");
  else
    r.line("No invoice after " + date(posted).text + ", the date company " + o.company + ", unit " + o.unit +
           " is posted up to; invoices on or before it are not posted (listed below).");
  r.field("status", "", value(""))
      .field("statusText", "",
             value(leftCount == 0 ? "nothing to post: already posted up to the period end"
                                  : "not run: the unposted invoices lie before the recorded date"));
  r.field("invoicesPosted", "", value(0)).field("linesPosted", "", value(0)).field("entriesWritten", "", value(0));
  r.table(std::move(left));
  r.field("postedUpTo", "", date(posted));
  return r;
}

// What the checks leave for the plan and the runs.
struct Checked {
  Connection *db = nullptr;
  Period period;
  std::array<std::string, 7> payable;
};

// The checks before anything is written, the cheap ones first: the input,
// the modules, the period and its closed date, the payable accounts. A
// Result when the command ends here.
std::variant<Checked, Result> check(App &app, const PostOptions &o) {
  checkInput(o);
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  for (const auto &p : kPayables)
    if (o.*p.given)
      checkAccount(db, o.company, p.option, *(o.*p.given));
  for (const auto module : kModules)
    requireModule(module);
  const auto period = resolvePeriod(db, o);
  if (!period)
    return nothingAfterRecorded(db, o);
  closing::refusePostingPeriod(db, o.company, o.unit, period->fromColumn, o.from);
  Checked checked{&db, *period, payableAccounts(db, o)};
  checkDefaultPayables(db, o, *period, checked.payable);
  return checked;
}

// The plan, then the account of every entry it would write (the costly
// check, over the whole period). A Result when the period is refused.
std::variant<Plan, Result> plan(App &app, const PostOptions &o, const Checked &c) {
  Connection &db = *c.db;
  auto planned = planRanges(c.period, selectableDays(db, o, c.period));
  if (const auto *day = std::get_if<DayOverLimit>(&planned))
    return dayOverLimit(db, o, c.period, *day);
  Table refused = refusedAccounts(db, app.options(), o, kPeriodConditions, periodParams(o, c.period));
  if (!refused.rows.empty())
    return accountsRefused(db, o, c.period, std::move(refused));
  return std::get<Plan>(std::move(planned));
}

// The ledger's columns that the reads after a run select and join by (what
// it posted and left), with those the listings filter by.
const std::vector<std::string_view> kLedgerColumnsRead = {"CODIGOEMP",  "UNIDADE",    "TIPO_NOTA",    "NUM_NOTA",
                                                          "LINHA_NOTA", "LANCAMENTO", "DATA_EMISSAO", "CONTA_CONTABIL"};

// What a run wrote is read next, planned for the ledger as it is now: when
// the entries after `before` make the planner's statistics stale, those of
// the columns read are refreshed first (a refresh the database refuses only
// leaves the older plan).
void refreshLedgerStatistics(Connection &db, long long before) {
  const std::string planned = schema::plannedRows(db.engine(), "CTBALCON");
  if (planned.empty())
    return;
  const std::string rows = db.scalar(planned);
  if (!schema::statisticsStale(books::lastEntry(db) - before, rows.empty() ? 0.0 : std::strtod(rows.c_str(), nullptr)))
    return;
  db.succeeds(schema::refreshStatistics(db.engine(), "CTBALCON", kLedgerColumnsRead));
}

// A run of more lines than this has its invoices' digests read by a reader
// of its own, beside the program's other work; a smaller run's are read after
// it, in less time than the reader takes to open its connection. On the
// database servers the reader follows the run as it commits. The embedded
// file's shares this process and its library with the run, and following it
// would read each stretch from pages the run has just changed: it reads the
// run once it ends, while post reads what else the run did.
constexpr long long kReadBesideLines = 2000;
books::FollowedRun digestReader(App &app, const PostOptions &o, const Range &range, long long before) {
  books::Connector reader;
  if (range.lines > kReadBesideLines)
    reader = [&app] { return app.connectAgain(); };
  return books::FollowedRun(reader, o.company, o.unit, before,
                            app.db().engine() == schema::Engine::SQLite ? books::FollowedRun::Reading::OnceItEnds
                                                                        : books::FollowedRun::Reading::WhileItRuns);
}

// The runs of the plan, one range after the other, each recorded in the
// audit trail, with what each posted and left read after it; the first that
// does not post its range whole stops the command. Nothing is held per line.
struct Runs {
  std::vector<RangeOutcome> outcomes; // one per range run, in order
  Left left;
  std::string stopped;  // why the command stopped, "" when every range was posted
  bool recorded = true; // every run's trail record was written
};
Runs runRanges(App &app, const PostOptions &o, const Checked &c, const Plan &plan, const std::string &lock, Result &r) {
  Connection &db = *c.db;
  Runs runs;
  const auto progress = watch(app, o, c.period, plan);
  for (const Range &range : plan.ranges) {
    RangeOutcome &out = runs.outcomes.emplace_back();
    out.before = books::lastEntry(db);
    trail::recordRunStart(app, o.company, o.unit, range.period.fromColumn, range.period.toColumn);
    auto flagged = std::make_unique<FlaggedByRun>();
    books::FollowedRun run = digestReader(app, o, range, out.before);
    app.readPostingSelection(range.lines);
    out.status = callPosting(app, o, range.period, c.payable);
    run.stop();
    std::set<std::string> reported = flagged->numbers();
    flagged.reset();
    refreshLedgerStatistics(db, out.before);
    readPosted(db, o, range.period, reported, out);
    readLinesLeftOut(db, o, range.period, reported, runs.left);
    reported.clear();
    readLeftUnposted(db, o, range.period, out.status, runs.left);
    if (!recordRun(app, o, range.period, run, out, r)) {
      runs.recorded = false;
      runs.stopped = "the run's audit trail record was not written";
      return runs;
    }
    runs.stopped = stopReason(o, range.period, out, lock);
    if (!runs.stopped.empty())
      return runs;
  }
  return runs;
}

// The report of the whole command: every range's run, the totals, what is
// left, the ledger of the unit.
void report(Connection &db, const PostOptions &o, const Checked &c, const Plan &plan, Runs &runs,
            const std::string &lock, Result &r) {
  const Period &period = c.period;
  r.line("Posting company " + o.company + ", unit " + o.unit + ": invoices emitted after " +
         date(period.fromColumn).text + " up to and including " + date(period.toColumn).text);
  r.field("periodAfter", "", date(period.fromColumn)).field("periodEnd", "", date(period.toColumn));
  const RangeOutcome &last = runs.outcomes.back();
  RangeOutcome total;
  Json ranges = Json::array();
  const bool split = plan.ranges.size() > 1;
  if (split)
    r.line(std::to_string(plan.lines) + " invoice lines to post, more than one run can take (" +
           std::to_string(posting::kMaxLines) + "): posted in " + std::to_string(plan.ranges.size()) +
           " runs of consecutive days");
  for (std::size_t i = 0; i < plan.ranges.size(); ++i) {
    const Range &range = plan.ranges[i];
    const RangeOutcome *out = i < runs.outcomes.size() ? &runs.outcomes[i] : nullptr;
    Json j = {{"periodAfter", date(range.period.fromColumn).json},
              {"periodEnd", date(range.period.toColumn).json},
              {"linesPlanned", range.lines},
              {"invoicesPlanned", range.invoices},
              {"status", out ? Json(out->status) : Json(nullptr)}};
    std::string words = "  run " + std::to_string(i + 1) + ": after " + date(range.period.fromColumn).text + " up to " +
                        date(range.period.toColumn).text + ", " + std::to_string(range.lines) + " lines: ";
    if (out) {
      j["invoicesPosted"] = out->invoicesPosted;
      j["linesPosted"] = out->linesPosted;
      j["entriesWritten"] = out->entries;
      words += "status " + out->status + ", " + std::to_string(out->invoicesPosted) + " invoices, " +
               std::to_string(out->linesPosted) + " lines, " + std::to_string(out->entries) + " entries";
      total.invoicesPosted += out->invoicesPosted;
      total.linesPosted += out->linesPosted;
      total.entries += out->entries;
      total.debits += out->debits;
      total.credits += out->credits;
      total.unbalanced.insert(total.unbalanced.end(), out->unbalanced.begin(), out->unbalanced.end());
    } else {
      words += "not run";
    }
    if (split)
      r.line(words);
    ranges.push_back(std::move(j));
  }
  r.field("ranges", "", Value{std::move(ranges), ""});
  r.line("Run status " + last.status + " - " + posting::statusWords(last.status, lock));
  r.field("status", "", value(last.status)).field("statusText", "", value(posting::statusWords(last.status, lock)));
  const auto [ledgerDebits, ledgerCredits] = ledgerTotals(db, o);
  const bool balanced = total.debits == total.credits && total.unbalanced.empty() && ledgerDebits == ledgerCredits;
  r.field("invoicesPosted", "invoices posted", value(total.invoicesPosted));
  r.field("linesPosted", "lines posted", value(total.linesPosted));
  r.field("entriesWritten", "entries written", value(total.entries));
  r.field("debits", "", amount(total.debits)).field("credits", "", amount(total.credits));
  r.field("ledgerDebits", "", amount(ledgerDebits)).field("ledgerCredits", "", amount(ledgerCredits));
  r.field("runBalanced", "this run", balance(total.debits, total.credits, "entries of this run in CTBALCON"));
  r.field("ledgerBalanced", "ledger of the unit",
          balance(ledgerDebits, ledgerCredits, "every entry of company " + o.company + " unit " + o.unit));
  r.field("balanced", "", value(balanced));

  Left &left = runs.left;
  if (last.status == posting::status::kPartialInvoices) {
    // Nothing of the range was posted: the lines that stopped it say it all.
    left.invoices.rows.clear();
    if (!left.partialLines.rows.empty())
      left.partialLines.title =
          "Invoice lines the posting would leave out (" + std::to_string(left.partialLines.rows.size()) + "):";
    const bool withoutSalesParameters =
        std::any_of(left.partialLines.rows.begin(), left.partialLines.rows.end(),
                    [](const TableRow &row) { return row[4].text.find("VNDAVITM") != std::string::npos; });
    r.table(std::move(left.partialLines));
    if (withoutSalesParameters)
      r.line("An item's sales parameters in a unit are kept in the host application (table VNDAVITM): set them up "
             "there, then post again.");
  }
  if (!left.invoices.rows.empty())
    left.invoices.title = "Invoices of the period left unposted (" + std::to_string(left.invoices.rows.size()) + "):";
  r.table(std::move(left.invoices));
  if (runs.outcomes.size() < plan.ranges.size()) {
    long long lines = 0, invoices = 0;
    for (std::size_t i = runs.outcomes.size(); i < plan.ranges.size(); ++i) {
      lines += plan.ranges[i].lines;
      invoices += plan.ranges[i].invoices;
    }
    r.line("Not run: " + std::to_string(invoices) + " invoices (" + std::to_string(lines) + " lines) after " +
           date(plan.ranges[runs.outcomes.size()].period.fromColumn).text + ".");
    r.field("invoicesNotRun", "", value(invoices)).field("linesNotRun", "", value(lines));
  }
  if (!left.linesLeftOut.rows.empty())
    left.linesLeftOut.title =
        "Lines of posted invoices that produced no entry (" + std::to_string(left.linesLeftOut.rows.size()) + "):";
  r.table(std::move(left.linesLeftOut));
  r.table(closing::inClosedPeriod(db, o.company, o.unit));
  Table unbalanced{"unbalancedInvoices", "", {{"invoice", "NOT BALANCED: invoice"}}, {}};
  for (const auto &n : total.unbalanced)
    unbalanced.rows.push_back({value(n)});
  if (!unbalanced.rows.empty())
    unbalanced.title = "Invoices whose entries do not balance:";
  r.table(std::move(unbalanced));
  r.table(leftBeforeRecorded(db, o, last.postedUpTo, period.fromColumn));
  r.line("Posted up to " + date(last.postedUpTo).text + ".");
  r.field("postedUpTo", "", date(last.postedUpTo));
  const std::string recordable = recordedEnd(period.toColumn);
  if (runs.stopped.empty() && recordable != period.toColumn && last.postedUpTo == recordable)
    r.line("Today stays open: invoices issued later today are posted by the next run.");
  if (!runs.recorded)
    return; // the failure is already said
  if (!runs.stopped.empty() && runs.outcomes.size() > 1)
    r.fail(kExitNotDone, runs.stopped + " (run " + std::to_string(runs.outcomes.size()) + " of " +
                             std::to_string(plan.ranges.size()) +
                             "); the runs before it are posted and recorded up "
                             "to " +
                             date(runs.outcomes[runs.outcomes.size() - 2].postedUpTo).text +
                             ": run the same command again to go on");
  else if (!runs.stopped.empty())
    r.fail(kExitNotDone, runs.stopped);
  else if (!balanced)
    r.fail(kExitNotDone, "the ledger does not balance: see the report");
}

} // namespace

Result runPost(App &app, const PostOptions &o) {
  auto checked = check(app, o);
  if (auto *done = std::get_if<Result>(&checked))
    return std::move(*done);
  const Checked &c = std::get<Checked>(checked);
  auto planned = plan(app, o, c);
  if (auto *refused = std::get_if<Result>(&planned))
    return std::move(*refused);
  const Plan &p = std::get<Plan>(planned);

  const std::string lock =
      trimmed(c.db->scalar("SELECT ABLOQ_MOTIVO FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?",
                           {text(o.company, 2), text(o.unit, 8)}));
  Result r = header(o);
  Runs runs = runRanges(app, o, c, p, lock, r);
  report(*c.db, o, c, p, runs, lock, r);
  return r;
}

void addPostCommand(CLI::App &cli, Handler &chosen) {
  auto post = std::make_shared<PostOptions>();
  auto postUnits = std::make_shared<UnitsOptions>();
  auto *command = cli.add_subcommand("post", "post the unposted sales invoices of a period to the ledger");
  command->add_option("-c,--company", post->company, "company code (2 characters)")->required();
  auto *unitsOption = command->add_option("-u,--unit", postUnits->units,
                                          "unit code (up to 8 characters); repeated: each unit in a run of its own");
  auto *allUnits =
      command->add_flag("--all-units", postUnits->allUnits, "every unit of the company, each in a run of its own");
  unitsOption->excludes(allUnits);
  command
      ->add_option("--jobs", postUnits->jobs,
                   "units posted at the same time (default: the cores on a server database, 1 on the embedded one)")
      ->check(CLI::PositiveNumber);
  command
      ->add_option("--from", post->from,
                   "first day of the period, DDMMYYYY (default: the day after the date the unit is posted up to)")
      ->check(kNotEmpty);
  command->add_option("--to", post->to, "last day of the period, DDMMYYYY")->required();
  command->add_option("--batch", post->batch, "batch code carried into every entry (up to 5 characters)")
      ->capture_default_str();
  const std::pair<const char *, std::optional<std::string> *> payables[] = {
      {"--ipi-payable", &post->ipi},    {"--icms-payable", &post->icms}, {"--dif-payable", &post->dif},
      {"--iss-payable", &post->iss},    {"--pis-payable", &post->pis},   {"--cofins-payable", &post->cofins},
      {"--subst-payable", &post->subst}};
  for (const auto &[name, target] : payables)
    command
        ->add_option_function<std::string>(
            name, [target = target](const std::string &value) { *target = value; },
            "payable account (default: the company's setting in GRLAPCTB)")
        ->group("Payable accounts");
  command->add_flag("--allow-partial", post->allowPartial,
                    "post invoices even when some of their lines cannot be posted (they are listed)");
  command->callback([post, postUnits, &chosen] {
    if (postUnits->units.empty() && !postUnits->allUnits)
      throw CLI::RequiredError("post: give the unit with -u (repeat it for several) or --all-units");
    chosen = [post, postUnits](App &app) {
      if (postUnits->units.size() == 1 && !postUnits->allUnits) {
        post->unit = postUnits->units.front();
        return runPost(app, *post);
      }
      return runPostUnits(app, *post, *postUnits);
    };
  });
}

} // namespace ledger
