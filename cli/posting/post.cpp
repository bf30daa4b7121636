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
#include "store/trail.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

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
    const long long lines = db.count(
        "SELECT COUNT(*) FROM VNDANFCD h, VNDANFLN l, SUPAEMPR, VNDAVITM WHERE" + kPeriodConditions + kNotPosted +
            " AND " + std::string(selection::kLineOfInvoice) + " AND " + std::string(selection::kCustomerOfInvoice) +
            " AND " + std::string(selection::kItemSalesParameters) + " AND l." + payable.amount + " <> 0",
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

// One line of an invoice not yet posted, with what the posting needs of it.
struct InvoiceLine {
  std::string number, date, line, item;
  bool hasLine = false, itemKnown = false, customerKnown = false, hasAmounts = false;
};

// Before the run: the lock's reason, and the lines of every invoice of the
// period that is not posted yet.
struct Before {
  std::string lockReason;
  std::vector<InvoiceLine> pending;
};
Before readBefore(Connection &db, const PostOptions &o, const Period &p) {
  Before b;
  b.lockReason = trimmed(db.scalar("SELECT ABLOQ_MOTIVO FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?",
                                   {text(o.company, 2), text(o.unit, 8)}));
  for (const auto &row : db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, l.ANFLN_LINHA_NOTA, l.ANFLN_PRODUTO, "
                                  "CASE WHEN EXISTS (SELECT 1 FROM VNDAVITM WHERE " +
                                      std::string(selection::kItemSalesParameters) +
                                      ") THEN 1 ELSE 0 END, "
                                      "CASE WHEN EXISTS (SELECT 1 FROM SUPAEMPR WHERE " +
                                      std::string(selection::kCustomerOfInvoice) +
                                      ") THEN 1 ELSE 0 END, "
                                      "CASE WHEN " +
                                      std::string(selection::kSomethingToPost) +
                                      " THEN 1 ELSE 0 END "
                                      "FROM VNDANFCD h LEFT JOIN VNDANFLN l ON " +
                                      std::string(selection::kLineOfInvoice) + " WHERE" + kPeriodConditions +
                                      kNotPosted + " ORDER BY 1, 3",
                                  periodParams(o, p))) {
    InvoiceLine l;
    l.number = row[0].value_or("");
    l.date = row[1].value_or("");
    l.hasLine = row[2].has_value();
    l.line = row[2].value_or("");
    l.item = trimmed(row[3].value_or(""));
    l.itemKnown = row[4].value_or("0") == "1";
    l.customerKnown = row[5].value_or("0") == "1";
    l.hasAmounts = row[6].value_or("0") == "1";
    b.pending.push_back(std::move(l));
  }
  return b;
}

// The parameter file, private to this user; the run removes it, and so does
// this object if the run did not.
class ParameterFile {
public:
  ParameterFile(const PostOptions &o, const Period &p, const std::array<std::string, 7> &payable) {
    PostingParameters record;
    std::memset(&record, ' ', sizeof record);
    record.periodEnd.set(o.to);
    record.periodStart.set(p.boundary);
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

// The invoices the run will select: those with a line it can post (an item
// with sales parameters, something to post) and a known customer.
long long selectedInvoices(const Before &before) {
  std::set<std::string> selected;
  for (const auto &l : before.pending)
    if (l.hasLine && l.itemKnown && l.hasAmounts && l.customerKnown)
      selected.insert(l.number);
  return static_cast<long long>(selected.size());
}

// The progress of a run on a terminal: the invoices of the period flagged as
// posted since the start, counted on a second connection (it sees each
// invoice as it is committed).
std::unique_ptr<Progress> watch(App &app, const PostOptions &o, const Period &p, const Before &before) {
  return countedProgress(app, selectedInvoices(before), "invoices",
                         "SELECT COUNT(*) FROM VNDANFCD h WHERE" + kPeriodConditions + kPosted, periodParams(o, p));
}

// Calls INVPOSTG as the host does; returns its run status. The host's check
// before the run reads the period, and whether invoices that cannot be
// posted whole may be posted in part, from the process environment.
std::string callPosting(App &app, const PostOptions &o, const ParameterFile &file, const Period &p,
                        const Before &before) {
  setenv(standins::environment::kPostingPeriod, (p.fromColumn + "-" + p.toColumn).c_str(), 1);
  if (o.allowPartial)
    setenv(standins::environment::kPostingAllowPartial, "1", 1);
  else
    unsetenv(standins::environment::kPostingAllowPartial);
  frame::HostSession s = app.session(o.company, o.unit);
  const auto progress = watch(app, o, p, before);
  return posting::callPosting(file.path(), s.context());
}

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

// After the run, from the database: the posted flag of every invoice of the
// period, the entries of the invoices this run flagged (pending before it,
// flagged by it as the flag update told, and posted now: another program's
// work is never counted as this one's), the whole ledger of the unit, and the
// recorded date.
struct After {
  long long entries = 0, debits = 0, credits = 0, ledgerDebits = 0, ledgerCredits = 0;
  std::set<std::pair<std::string, std::string>> postedLines;
  std::vector<std::string> unbalanced;
  std::map<std::string, std::string> flags;
  std::set<std::string> flaggedByThisRun;
  std::string postedUpTo;
};
After readAfter(Connection &db, const PostOptions &o, const Period &p, const Before &before,
                const std::set<std::string> &reported) {
  After a;
  for (const auto &row : db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_FLAG_CTB FROM VNDANFCD h WHERE" + kPeriodConditions,
                                  periodParams(o, p)))
    a.flags[row[0].value_or("")] = trimmed(row[1].value_or(""));
  std::set<std::string> &flaggedByThisRun = a.flaggedByThisRun;
  for (const auto &l : before.pending)
    if (a.flags.count(l.number) && a.flags.at(l.number) == "S" && reported.count(l.number))
      flaggedByThisRun.insert(l.number);

  const std::string cents = "CAST(ROUND(VALOR * 100) AS BIGINT)";
  const std::string debit = "SUM(CASE WHEN DEB_CRED = 'D' THEN " + cents + " ELSE 0 END)";
  const std::string credit = "SUM(CASE WHEN DEB_CRED = 'C' THEN " + cents + " ELSE 0 END)";
  const std::string ofPostedInvoices =
      " FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ? AND TIPO_NOTA = 'S' AND NUM_NOTA IN (SELECT "
      "h.ANFCD_NUM_NOTA FROM VNDANFCD h WHERE" +
      kPeriodConditions + kPosted + ")";
  std::vector<Param> params = {text(o.company, 2), text(o.unit, 8)};
  for (auto &v : periodParams(o, p))
    params.push_back(std::move(v));
  for (const auto &row : db.query(
           "SELECT NUM_NOTA, COUNT(*), " + debit + ", " + credit + ofPostedInvoices + " GROUP BY NUM_NOTA", params)) {
    if (!flaggedByThisRun.count(row[0].value_or("")))
      continue;
    const long long d = std::stoll(row[2].value_or("0")), c = std::stoll(row[3].value_or("0"));
    a.entries += std::stoll(row[1].value_or("0"));
    a.debits += d;
    a.credits += c;
    if (d != c)
      a.unbalanced.push_back(row[0].value_or(""));
  }
  for (const auto &row : db.query("SELECT DISTINCT NUM_NOTA, LINHA_NOTA" + ofPostedInvoices, params))
    if (flaggedByThisRun.count(row[0].value_or("")))
      a.postedLines.emplace(row[0].value_or(""), row[1].value_or(""));
  const auto ledger = db.query("SELECT COALESCE(" + debit + ", 0), COALESCE(" + credit +
                                   ", 0) FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ?",
                               {text(o.company, 2), text(o.unit, 8)});
  a.ledgerDebits = std::stoll(ledger[0][0].value_or("0"));
  a.ledgerCredits = std::stoll(ledger[0][1].value_or("0"));
  a.postedUpTo = postedUpTo(db, o);
  return a;
}

// Each pending invoice: posted now, or left with its reason; lines of a
// posted invoice that produced no entry are left out for good, since the
// invoice is marked as posted.
struct Accounting {
  long long invoicesPosted = 0;
  Table left{
      "leftUnposted", "", {{"invoice", "invoice"}, {"date", "emitted"}, {"reason", "why it was not posted"}}, {}};
  Table leftOut{
      "linesLeftOut", "", {{"invoice", "invoice"}, {"line", "line"}, {"reason", "why it produced no entry"}}, {}};
};
Accounting accountFor(const Before &before, const After &after, const std::string &status) {
  Accounting result;
  const auto &pending = before.pending;
  for (std::size_t i = 0; i < pending.size();) {
    std::size_t end = i;
    while (end < pending.size() && pending[end].number == pending[i].number)
      ++end;
    const InvoiceLine &head = pending[i];
    const bool postedNow = after.flaggedByThisRun.count(head.number) > 0;
    if (!postedNow && after.flags.count(head.number) && after.flags.at(head.number) == "S") {
      i = end; // posted meanwhile by another program: neither this run's work nor left unposted
      continue;
    }
    std::vector<std::string> lineReasons;
    bool anySelectable = false;
    for (std::size_t k = i; k < end; ++k) {
      const InvoiceLine &l = pending[k];
      if (!l.hasLine)
        continue;
      std::string why;
      if (!l.itemKnown)
        why = "line " + l.line + ": item " + l.item + " has no sales parameters in this unit (VNDAVITM)";
      else if (!l.hasAmounts)
        why = "line " + l.line + ": nothing to post (no receivables and no tax amounts)";
      else
        anySelectable = true;
      if (!why.empty())
        lineReasons.push_back(why);
      if (postedNow && !why.empty() && !after.postedLines.count({l.number, l.line}))
        result.leftOut.rows.push_back({value(l.number), value(l.line), value(why)});
    }
    if (postedNow) {
      ++result.invoicesPosted;
    } else {
      std::string reason;
      if (end == i + 1 && !head.hasLine)
        reason = "it has no lines";
      else if (!head.customerKnown)
        reason = "its customer has no partner row (SUPAEMPR)";
      else if (!anySelectable) {
        for (const auto &why : lineReasons)
          reason += (reason.empty() ? "" : "; ") + why;
      } else if (status == posting::status::kDone)
        reason = "its posting failed and was rolled back (see the diagnostics on stderr); the next run retries it";
      else if (status == posting::status::kInvoicesRolledBack)
        reason = "its posting failed and was rolled back, or the run stopped before it (see the diagnostics on "
                 "stderr); the next run retries it";
      else
        reason = "not reached: the run ended with status " + status;
      result.left.rows.push_back({value(head.number), date(head.date), value(reason)});
    }
    i = end;
  }
  return result;
}

// The lines that make the host's check refuse the period: lines of pending
// invoices that the selection leaves out for want of the item's sales
// parameters in the unit or of the customer's partner row.
Table partialLines(const Before &before) {
  Table t{"partialLines",
          "",
          {{"invoice", "invoice"}, {"date", "emitted"}, {"line", "line"}, {"item", "item"}, {"missing", "missing"}},
          {}};
  for (const auto &l : before.pending) {
    if (!l.hasLine || (l.itemKnown && l.customerKnown))
      continue;
    const std::string missing = !l.customerKnown ? "the customer's partner row (SUPAEMPR)"
                                                 : "the item's sales parameters in the unit (VNDAVITM)";
    t.rows.push_back({value(l.number), date(l.date), value(l.line), value(l.item), value(missing)});
  }
  if (!t.rows.empty())
    t.title = "Invoice lines the posting would leave out (" + std::to_string(t.rows.size()) + "):";
  return t;
}

Result header(const PostOptions &o) {
  Result r;
  r.field("company", "", value(o.company)).field("unit", "", value(o.unit));
  return r;
}

Value balance(long long debits, long long credits, const std::string &where) {
  return shown(value(debits == credits), "debits " + amount(debits).text + (debits == credits ? " = " : " <> ") +
                                             "credits " + amount(credits).text + "  (" + where + ")");
}

// The run's audit trail record, written after the run whatever its outcome:
// its period and status, and what it committed. A record the database
// refuses fails the command (exit 3); false then.
bool recordRun(App &app, const PostOptions &o, const Period &p, const std::string &status, long long invoicesPosted,
               const After &after, Result &r) {
  Json changes = {{"periodAfter", date(p.fromColumn).json},
                  {"periodEnd", date(p.toColumn).json},
                  {"status", status},
                  {"invoicesPosted", invoicesPosted},
                  {"linesPosted", static_cast<long long>(after.postedLines.size())},
                  {"entriesWritten", after.entries},
                  {"debits", amount(after.debits).json},
                  {"credits", amount(after.credits).json},
                  {"postedUpTo", date(after.postedUpTo).json},
                  {"written", {{"CTBALCON", after.entries}}},
                  {"updated", {{"VNDANFCD", invoicesPosted}}}};
  try {
    trail::describePostedWork(app, o.company, o.unit, p.fromColumn, p.toColumn, after.flaggedByThisRun, changes);
    trail::append(app, o.company, o.unit, changes);
    return true;
  } catch (const DatabaseError &e) {
    r.fail(kExitDatabase, std::string("the run's audit trail record was not written: ") + e.what());
    r.sqlState = e.sqlState();
    r.driverMessage = e.driverMessage();
    return false;
  }
}

// The period refused before the run because entries would go to a blank
// account or one outside the chart: nothing was called or written.
Result refusal(Connection &db, const PostOptions &o, const Period &p, Table refused) {
  const std::string why = "refused: entries of the period would go to a blank account or to one outside the chart of "
                          "accounts (listed below); nothing was posted. Set those accounts, then post again";
  Result r = header(o);
  r.line("Posting company " + o.company + ", unit " + o.unit + ": invoices emitted after " + date(p.fromColumn).text +
         " up to and including " + date(p.toColumn).text);
  r.field("periodAfter", "", date(p.fromColumn)).field("periodEnd", "", date(p.toColumn));
  r.line("Not started - " + why);
  r.field("status", "", value("")).field("statusText", "", value(why));
  r.field("invoicesPosted", "", value(0)).field("linesPosted", "", value(0)).field("entriesWritten", "", value(0));
  r.table(std::move(refused));
  const std::string posted = postedUpTo(db, o);
  r.line("Posted up to " + date(posted).text + ".");
  r.field("postedUpTo", "", date(posted));
  return r.fail(kExitNotDone, "the period was refused: entries would go to a blank account or to one outside the "
                              "chart of accounts (listed in the report)");
}

} // namespace

Result runPost(App &app, const PostOptions &o) {
  checkInput(o);
  Connection &db = app.openFor(o.company, o.unit, Access::Posting);
  for (const auto &p : kPayables)
    if (o.*p.given)
      checkAccount(db, o.company, p.option, *(o.*p.given));
  for (const auto module : kModules)
    requireModule(module);

  const auto period = resolvePeriod(db, o);
  if (!period) {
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
  closing::refusePostingPeriod(db, o.company, o.unit, period->fromColumn, o.from);
  const auto payable = payableAccounts(db, o);
  checkDefaultPayables(db, o, *period, payable);
  Table refused = refusedAccounts(db, app.options(), o, kPeriodConditions, periodParams(o, *period));
  if (!refused.rows.empty())
    return refusal(db, o, *period, std::move(refused));
  const Before before = readBefore(db, o, *period);

  std::string status;
  FlaggedByRun flagged;
  trail::recordRunStart(app, o.company, o.unit, period->fromColumn, period->toColumn);
  {
    ParameterFile file(o, *period, payable);
    status = callPosting(app, o, file, *period, before);
  }

  const After after = readAfter(db, o, *period, before, flagged.numbers());
  Accounting accounting = accountFor(before, after, status);
  const bool balanced =
      after.debits == after.credits && after.unbalanced.empty() && after.ledgerDebits == after.ledgerCredits;

  Result r = header(o);
  r.line("Posting company " + o.company + ", unit " + o.unit + ": invoices emitted after " +
         date(period->fromColumn).text + " up to and including " + date(period->toColumn).text);
  r.field("periodAfter", "", date(period->fromColumn)).field("periodEnd", "", date(period->toColumn));
  r.line("Run status " + status + " - " + posting::statusWords(status, before.lockReason));
  r.field("status", "", value(status)).field("statusText", "", value(posting::statusWords(status, before.lockReason)));
  r.field("invoicesPosted", "invoices posted", value(accounting.invoicesPosted));
  r.field("linesPosted", "lines posted", value(static_cast<long long>(after.postedLines.size())));
  r.field("entriesWritten", "entries written", value(after.entries));
  r.field("debits", "", amount(after.debits)).field("credits", "", amount(after.credits));
  r.field("ledgerDebits", "", amount(after.ledgerDebits)).field("ledgerCredits", "", amount(after.ledgerCredits));
  r.field("runBalanced", "this run", balance(after.debits, after.credits, "entries of this run in CTBALCON"));
  r.field("ledgerBalanced", "ledger of the unit",
          balance(after.ledgerDebits, after.ledgerCredits, "every entry of company " + o.company + " unit " + o.unit));
  r.field("balanced", "", value(balanced));
  if (status == posting::status::kPartialInvoices) {
    // Nothing was posted: the lines that stopped it say it all.
    r.table(partialLines(before));
    accounting.left.rows.clear();
  }
  if (!accounting.left.rows.empty())
    accounting.left.title =
        "Invoices of the period left unposted (" + std::to_string(accounting.left.rows.size()) + "):";
  r.table(std::move(accounting.left));
  if (!accounting.leftOut.rows.empty())
    accounting.leftOut.title =
        "Lines of posted invoices that produced no entry (" + std::to_string(accounting.leftOut.rows.size()) + "):";
  r.table(std::move(accounting.leftOut));
  r.table(closing::inClosedPeriod(db, o.company, o.unit));
  Table unbalanced{"unbalancedInvoices", "", {{"invoice", "NOT BALANCED: invoice"}}, {}};
  for (const auto &n : after.unbalanced)
    unbalanced.rows.push_back({value(n)});
  if (!unbalanced.rows.empty())
    unbalanced.title = "Invoices whose entries do not balance:";
  r.table(std::move(unbalanced));
  r.table(leftBeforeRecorded(db, o, after.postedUpTo, period->fromColumn));
  r.line("Posted up to " + date(after.postedUpTo).text + ".");
  r.field("postedUpTo", "", date(after.postedUpTo));
  const std::string recordable = recordedEnd(period->toColumn);
  if (status == posting::status::kDone && recordable != period->toColumn && after.postedUpTo == recordable)
    r.line("Today stays open: invoices issued later today are posted by the next run.");
  if (!recordRun(app, o, *period, status, accounting.invoicesPosted, after, r))
    return r;
  if (status != posting::status::kDone)
    r.fail(kExitNotDone, "run status " + status + ": " + posting::statusWords(status, before.lockReason));
  else if (after.postedUpTo != recordable)
    r.fail(kExitNotDone,
           "the period was not recorded: unit " + o.unit + " stays posted up to " + date(after.postedUpTo).text);
  else if (!balanced)
    r.fail(kExitNotDone, "the ledger does not balance: see the report");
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
