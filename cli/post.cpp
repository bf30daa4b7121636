// ledger post: writes the PostingParameters record of one company, unit and
// period into a private file, calls INVPOSTG on it as the host does, and then
// proves from the database what the run did: invoices and lines posted,
// entries written, debits against credits, and every invoice of the period
// that is still not posted, with the reason.
#include "app.hpp"
#include "posting/parameters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace ledger {

namespace {

using frame::Digits;
using frame::Text;
using posting::PostingParameters;

// The posting module that is called below; it is also the first module `requireModules` must find
// before anything is written.
constexpr const char *kPostingModule = "PGMS\\INVPOSTG.DLL";

// What a run status means, in words.
std::string statusText(const std::string &status, const std::string &lockReason) {
  // Maps the five-character run status the module leaves in `runStatus` to a sentence; only
  // "00000" counts as a full success in the exit code computed further down.
  if (status == "00000")
    return "done: every invoice selected for the period was posted and the period was recorded";
  if (status == "00001")
    return "refused: posting is locked for this company and unit" +
           (lockReason.empty() ? std::string() : " (" + lockReason + ")") + "; nothing was posted";
  if (status == "00002")
    return "refused: the posting lock could not be read; nothing was posted";
  if (status == "00597")
    return "refused: the period has more than 89,999 invoice lines to post; nothing was posted (post a shorter "
           "period)";
  if (status == "00598")
    return "failed: the invoice lines could not be read completely (a database failure or an amount that is not "
           "a valid number); nothing was posted and the period was not recorded";
  if (status == "00599")
    return "incomplete: at least one invoice could not be posted and was rolled back (see the diagnostics on "
           "stderr); the others were posted, the period was not recorded";
  // `runStatus` is filled with spaces before the call, so a module that never writes its status
  // yields an all-blank string that trims to empty here.
  if (trimmed(status).empty())
    return "not started: the posting stopped before its check (its parameter file could not be read, see stderr); "
           "nothing was posted";
  return "refused with status " + status + "; nothing was posted";
}

// A spinner and the elapsed time on stderr while the run lasts, only when
// stderr is a terminal.
class Progress {
public:
  // With `enabled` false no thread is started, so `thread_` stays unjoinable and the destructor
  // returns at once.
  explicit Progress(bool enabled) {
    if (!enabled)
      return;
    // The drawing thread holds `mutex_` except while `wait_for` sleeps, and redraws about every
    // 100 ms; frame i is frames[i % 4], so the four characters cycle.
    thread_ = std::thread([this] {
      static const char frames[] = "|/-\\";
      const auto start = std::chrono::steady_clock::now();
      std::unique_lock lock(mutex_);
      // `done_` is read under `mutex_`, the same lock the destructor takes to set it.
      for (int i = 0; !done_; ++i) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r%c posting... %.1fs ", frames[i % 4], seconds);
        std::fflush(stderr);
        // Returns on the destructor's notify, on timeout or spuriously; each case goes back to the
        // `done_` check.
        wake_.wait_for(lock, std::chrono::milliseconds(100));
      }
      // Overwrites the spinner line with 40 spaces and returns to column 0, so the report lines
      // that follow start on a clean line.
      std::fprintf(stderr, "\r%40s\r", "");
      std::fflush(stderr);
    });
  }
  // Sets `done_` under the lock and notifies so the sleeping thread wakes at once instead of after
  // its 100 ms, then joins; the thread must finish before its members are destroyed.
  ~Progress() {
    if (!thread_.joinable())
      return;
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
};

// One row of the pending-lines query: `hasLine` is false for an invoice without lines (the LEFT
// JOIN gives nulls), and the three flags come from the query's 1/0 columns.
struct InvoiceLine {
  std::string number, date, line, item;
  bool hasLine = false, itemKnown = false, customerKnown = false, hasAmounts = false;
};

// Turns "20240315" into "15/03/2024"; any string not exactly 8 characters long is returned
// unchanged.
std::string displayDate(const std::string &yyyymmdd) {
  if (yyyymmdd.size() != 8)
    return yyyymmdd;
  return yyyymmdd.substr(6, 2) + "/" + yyyymmdd.substr(4, 2) + "/" + yyyymmdd.substr(0, 4);
}

} // namespace

// Checks input, finds the period, snapshots the pending invoices, writes the parameter file, calls
// the module, then reconciles from the database; it returns kExitDone only for status "00000" with
// balanced entries.
int runPost(App &app, const PostOptions &o) {
  checkCode("company", o.company, 2);
  checkCode("unit", o.unit, 8);
  if (!o.from.empty())
    checkDate("--from", o.from);
  checkDate("--to", o.to);
  checkCode("--batch", o.batch, 5, false);
  // Only the payable overrides actually given are checked, each as a code of up to 11 characters.
  const std::pair<const char *, const std::optional<std::string> *> overrides[] = {
      {"--ipi-payable", &o.ipi},    {"--icms-payable", &o.icms}, {"--dif-payable", &o.dif},
      {"--iss-payable", &o.iss},    {"--pis-payable", &o.pis},   {"--cofins-payable", &o.cofins},
      {"--subst-payable", &o.subst}};
  for (const auto &[label, value] : overrides)
    if (*value)
      checkCode(label, **value, 11, false);

  Connection &db = app.open();
  app.checkCompanyUnit(o.company, o.unit);
  app.requireModules({kPostingModule, "PGMS\\CLOCKGET.DLL", "PGMS\\CRI\\PRECHECK.DLL", "PGMS\\FILERRDL.DLL",
                      "PGMS\\UPD\\PERIODUP.DLL", "PGMS\\FILEDROP.DLL", "PGMS\\AMTPARSE.DLL", "PGMS\\UPD\\HDRFLAGU.DLL",
                      "PGMS\\CRI\\ACCTLOOK.DLL", "PGMS\\CRI\\HISTTEXT.DLL", "PGMS\\INS\\ENTRYINS.DLL",
                      "PGMS\\CRI\\ACMAPGET.DLL", frame::kDiagnosticsModule});
  // Company and unit as fixed-width parameters, reused for the lock query and the whole-ledger
  // totals.
  const std::vector<Param> key = {text(o.company, 2), text(o.unit, 8)};

  // The period: the first day is --from, or the day after the date up to which
  // the unit is already posted.
  const std::string postedBefore = trimmed(
      db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?",
                {text(o.company, 2), text(o.unit, 8), text("NF", 2)}));
  // Example: the unit is posted up to 20240131 and no --from is given, so the boundary is that
  // same day and only invoices emitted after it are selected.
  std::string boundary; // DDMMYYYY: the day before the first day of the period
  if (!o.from.empty())
    boundary = dayBefore(o.from);
  else if (postedBefore.size() == 8)
    boundary = toParameterDate(postedBefore);
  else
    throw Failure{kExitBadInput, "give the first day of the period with --from: unit " + o.unit +
                                     " has no posted period recorded yet"};
  // Both dates are brought to the column form before comparing, so the DDMMYYYY boundary is not
  // compared as written; an --to equal to the boundary leaves an empty period.
  if (toColumnDate(o.to) <= toColumnDate(boundary)) {
    // An empty or reversed period is an input error only when --from was given; without it, the
    // unit is simply already posted that far.
    if (!o.from.empty())
      throw Failure{kExitBadInput, "the period ends (--to " + o.to + ") before it begins (--from " + o.from + ")"};
    // Already posted up to the end asked for: there is no period to run.
    app.line("Nothing to post: company " + o.company + ", unit " + o.unit + " is posted up to " +
             displayDate(postedBefore) + ".");
    // The JSON keeps the count keys of a real run, set to 0 with an empty status, so a reader
    // summing `invoicesPosted` and the like sees zeros.
    app.json()
        .set("command", "post")
        .set("company", o.company)
        .set("unit", o.unit)
        .set("status", "")
        .set("statusText", "nothing to post: already posted up to the period end")
        .set("invoicesPosted", 0)
        .set("linesPosted", 0)
        .set("entriesWritten", 0)
        .set("postedUpTo", postedBefore);
    return kExitDone;
  }
  const std::string fromColumn = toColumnDate(boundary); // exclusive
  const std::string toColumn = toColumnDate(o.to);       // inclusive

  // The payable accounts: the company's settings unless an option names one.
  const auto settings =
      db.query("SELECT CT_IPI_RECOLHER, CT_ICMS_RECOLHER, CT_DIFER_ICMS_SAI, CT_ISS_RECOLHER, CT_PIS_RECOLHER, "
               "CT_COFINS_RECOLHER, CT_SUBT_RECOLHER FROM GRLAPCTB WHERE EMPRESA = ?",
               {text(o.company, 2)});
  // The seven payables are kept in one order (IPI, ICMS, DIF, ISS, PIS, COFINS, SUBST), matching
  // the SELECT columns, `given` and the record fields set below; a NULL setting becomes empty.
  std::string payable[7];
  for (int i = 0; i < 7; ++i) {
    const auto &v = settings.at(0)[static_cast<std::size_t>(i)];
    payable[i] = v ? trimmed(*v) : "";
  }
  // An option given on the command line replaces only its own slot; the others keep the company
  // setting.
  const std::optional<std::string> *given[7] = {&o.ipi, &o.icms, &o.dif, &o.iss, &o.pis, &o.cofins, &o.subst};
  for (int i = 0; i < 7; ++i)
    if (*given[i])
      payable[i] = **given[i];

  // The lock reason is only shown, inside the text for status "00001".
  const std::string lockReason =
      trimmed(db.scalar("SELECT ABLOQ_MOTIVO FROM CTBABLOQ WHERE ABLOQ_EMPRESA = ? AND ABLOQ_UNIDADE = ?", key));

  // Before the run: the last entry, and the lines of every invoice of the
  // period that is not posted yet, with what the posting needs of each.
  const long long lastEntry = db.count("SELECT COALESCE(MAX(LANCAMENTO), 0) FROM CTBALCON");
  // Shared by the query before the run and the flag query after it, so both see the same invoices
  // of the period.
  const std::string periodConditions =
      " h.ANFCD_EMPRESA = ? AND h.ANFCD_UNIDADE = ? AND h.ANFCD_TIPO_NOTA = 'S' AND h.ANFCD_DATA_EMISSAO > ? AND "
      "h.ANFCD_DATA_EMISSAO <= ? AND h.ANFCD_FLAG_NOTA IN ('I', 'K')";
  const std::vector<Param> period = {text(o.company, 2), text(o.unit, 8), text(fromColumn, 8), text(toColumn, 8)};
  std::vector<InvoiceLine> pending;
  // Only invoices whose posting flag is blank are pending; ORDER BY 1, 3 keeps each invoice's rows
  // together in line order, which the grouping loop further down relies on.
  for (const auto &row :
       db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_DATA_EMISSAO, l.ANFLN_LINHA_NOTA, l.ANFLN_PRODUTO, "
                "CASE WHEN EXISTS (SELECT 1 FROM VNDAVITM v WHERE v.AVITM_EMPRESA = l.ANFLN_EMPRESA AND "
                "v.AVITM_UNIDADE = l.ANFLN_UNIDADE AND v.AVITM_COD_ITEM = l.ANFLN_PRODUTO) THEN 1 ELSE 0 END, "
                "CASE WHEN EXISTS (SELECT 1 FROM SUPAEMPR p WHERE p.AEMPR_TIPO = h.ANFCD_TIPO_EMPR AND "
                "p.AEMPR_CODIGO = h.ANFCD_CLIENTE) THEN 1 ELSE 0 END, "
                "CASE WHEN h.ANFCD_TOT_DUPL <> 0 OR l.ANFLN_VALOR_IPI <> 0 OR l.ANFLN_VALOR_ICMS <> 0 OR "
                "l.ANFLN_VALOR_ISS <> 0 OR l.ANFLN_VALOR_SUBST <> 0 OR l.ANFLN_VALOR_PIS <> 0 OR "
                "l.ANFLN_VALOR_COFINS <> 0 OR l.ANFLN_VALOR_DIF <> 0 THEN 1 ELSE 0 END "
                "FROM VNDANFCD h LEFT JOIN VNDANFLN l ON l.ANFLN_EMPRESA = h.ANFCD_EMPRESA AND "
                "l.ANFLN_UNIDADE = h.ANFCD_UNIDADE AND l.ANFLN_TIPO_NOTA = h.ANFCD_TIPO_NOTA AND "
                "l.ANFLN_NUM_NOTA = h.ANFCD_NUM_NOTA WHERE" +
                    periodConditions + " AND h.ANFCD_FLAG_CTB = ' ' ORDER BY 1, 3",
                period)) {
    InvoiceLine l;
    l.number = row[0].value_or("");
    l.date = row[1].value_or("");
    // A null line number is the LEFT JOIN's mark of an invoice with no lines.
    l.hasLine = row[2].has_value();
    l.line = row[2].value_or("");
    l.item = trimmed(row[3].value_or(""));
    l.itemKnown = row[4].value_or("0") == "1";
    l.customerKnown = row[5].value_or("0") == "1";
    l.hasAmounts = row[6].value_or("0") == "1";
    pending.push_back(std::move(l));
  }

  // The parameter file: private to this user, removed by the run.
  PostingParameters record;
  // Every byte starts as a space, so any part of the record not set below is blank rather than
  // zero.
  std::memset(&record, ' ', sizeof record);
  record.periodEnd.set(o.to);
  // The record gets the day before the period, the same exclusive boundary the SQL uses.
  record.periodStart.set(boundary);
  record.batchCode.set(o.batch);
  record.ipiPayable.set(payable[0]);
  record.icmsPayable.set(payable[1]);
  record.difPayable.set(payable[2]);
  record.issPayable.set(payable[3]);
  record.pisPayable.set(payable[4]);
  record.cofinsPayable.set(payable[5]);
  record.substPayable.set(payable[6]);
  // An unset or empty TMPDIR falls back to /tmp.
  const char *tmp = std::getenv("TMPDIR");
  std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ledger-post-XXXXXX";
  // The path must fit the 256-character `parameterFile` field passed to the module.
  if (path.size() > 256)
    throw Failure{kExitBadInput, "TMPDIR is too long for the posting's 256-character file path"};
  // mkstemp replaces the XXXXXX suffix and creates the file readable and writable by its owner
  // only.
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw Failure{kExitDatabase, "cannot create the posting's parameter file in " + path + ": " + std::strerror(errno)};
  // A short write counts as failure; the file is then removed so no partial record is left.
  const bool written = write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  close(fd);
  if (!written) {
    unlink(path.c_str());
    throw Failure{kExitDatabase, "cannot write the posting's parameter file " + path};
  }

  HostSession s = app.session(o.company, o.unit);
  Text<8> reserved8;
  reserved8.clear();
  Text<256> messageArea;
  messageArea.clear();
  Text<256> parameterFile;
  parameterFile.set(path);
  Digits<5> runStatus;
  // Blanked so that a run which never sets it is reported as "not started".
  runStatus.fill(' ');
  Text<15> reserved15;
  reserved15.clear();
  {
    // The spinner runs only on an interactive stderr outside quiet and JSON modes; the inner block
    // ends right after the call, so the line is cleared before the report.
    Progress progress(!app.options().quiet && !app.options().json && isatty(STDERR_FILENO));
    // The fields are passed by address; after the call `runStatus` holds the module's status.
    frame::ModuleLoader::call(kPostingModule, &reserved8, &messageArea, &parameterFile, &runStatus, &reserved15,
                              &s.company, &s.unit, &s.dbmsName, &s.environment, &s.connection);
  }
  // Removed again in case the run left it; an already missing file is harmless here.
  unlink(path.c_str()); // normally already removed by the run
  const std::string status = runStatus.str();

  // After the run, from the database: the entries of this run and the state
  // of every invoice that was pending.
  const std::vector<Param> newEntries = {integer(lastEntry), text(o.company, 2), text(o.unit, 8)};
  const std::string ofThisRun = " FROM CTBALCON WHERE LANCAMENTO > ? AND CODIGOEMP = ? AND UNIDADE = ?";
  // Amounts are summed as integer cents, e.g. 12.34 becomes 1234, so debits and credits compare
  // exactly.
  const std::string centsOf = "CAST(ROUND(VALOR * 100) AS BIGINT)";
  const auto totals = db.query("SELECT COUNT(*), COALESCE(SUM(CASE WHEN DEB_CRED = 'D' THEN " + centsOf +
                                   " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN DEB_CRED = 'C' THEN " + centsOf +
                                   " ELSE 0 END), 0)" + ofThisRun,
                               newEntries);
  const long long entries = std::stoll(totals[0][0].value_or("0"));
  const long long debits = std::stoll(totals[0][1].value_or("0"));
  const long long credits = std::stoll(totals[0][2].value_or("0"));
  std::set<std::pair<std::string, std::string>> postedLines;
  // Each invoice and line pair that received at least one entry in this run.
  for (const auto &row : db.query("SELECT DISTINCT NUM_NOTA, LINHA_NOTA" + ofThisRun, newEntries))
    postedLines.emplace(row[0].value_or(""), row[1].value_or(""));
  std::vector<std::string> unbalanced;
  // An invoice is unbalanced when its debit and credit sums in cents differ.
  for (const auto &row : db.query("SELECT NUM_NOTA, SUM(CASE WHEN DEB_CRED = 'D' THEN " + centsOf +
                                      " ELSE 0 END), SUM(CASE WHEN DEB_CRED = 'C' THEN " + centsOf + " ELSE 0 END)" +
                                      ofThisRun + " GROUP BY NUM_NOTA",
                                  newEntries))
    if (row[1] != row[2])
      unbalanced.push_back(row[0].value_or(""));
  // Totals over every entry of the unit, so an imbalance left by earlier runs also shows.
  const auto ledgerTotals = db.query("SELECT COALESCE(SUM(CASE WHEN DEB_CRED = 'D' THEN " + centsOf +
                                         " ELSE 0 END), 0), COALESCE(SUM(CASE WHEN DEB_CRED = 'C' THEN " + centsOf +
                                         " ELSE 0 END), 0) FROM CTBALCON WHERE CODIGOEMP = ? AND UNIDADE = ?",
                                     key);
  const long long ledgerDebits = std::stoll(ledgerTotals[0][0].value_or("0"));
  const long long ledgerCredits = std::stoll(ledgerTotals[0][1].value_or("0"));
  // Flags are read for every invoice of the period after the run; "S" marks an invoice as posted.
  std::map<std::string, std::string> flags;
  for (const auto &row :
       db.query("SELECT h.ANFCD_NUM_NOTA, h.ANFCD_FLAG_CTB FROM VNDANFCD h WHERE" + periodConditions, period))
    flags[row[0].value_or("")] = trimmed(row[1].value_or(""));
  // Read again, to show whether the run recorded the period.
  const std::string postedUpTo = trimmed(
      db.scalar("SELECT APERI_DATA FROM CTBAPERI WHERE APERI_EMPRESA = ? AND APERI_UNIDADE = ? AND APERI_ORIGEM = ?",
                {text(o.company, 2), text(o.unit, 8), text("NF", 2)}));

  // Each pending invoice: posted now, or left with its reason; lines of a
  // posted invoice that produced no entry are left out for good, since the
  // invoice is marked as posted.
  long long invoicesPosted = 0;
  Json left = Json::array(), leftOut = Json::array();
  std::vector<std::string> leftText, leftOutText;
  // Each pass covers one invoice: rows [i, end) share its number, e.g. rows for invoices 10, 10,
  // 11 give a first group with i = 0 and end = 2.
  for (std::size_t i = 0; i < pending.size();) {
    std::size_t end = i;
    while (end < pending.size() && pending[end].number == pending[i].number)
      ++end;
    const InvoiceLine &head = pending[i];
    // `operator[]` inserts an empty flag for a number the flag query did not return, which counts
    // as not posted.
    const bool postedNow = flags[head.number] == "S";
    std::vector<std::string> lineReasons;
    bool anySelectable = false;
    for (std::size_t k = i; k < end; ++k) {
      const InvoiceLine &l = pending[k];
      if (!l.hasLine)
        continue;
      std::string why;
      // An unknown item is reported before missing amounts; a line with neither problem makes the
      // invoice selectable.
      if (!l.itemKnown)
        why = "line " + l.line + ": item " + l.item + " has no sales parameters in this unit (VNDAVITM)";
      else if (!l.hasAmounts)
        why = "line " + l.line + ": nothing to post (no receivables and no tax amounts)";
      else
        anySelectable = true;
      if (!why.empty())
        lineReasons.push_back(why);
      // A line is listed as left out only when its invoice is posted, it had a reason, and it got
      // no entry.
      if (postedNow && !why.empty() && !postedLines.count({l.number, l.line})) {
        leftOut.push(Json::object().set("invoice", l.number).set("line", l.line).set("reason", why));
        leftOutText.push_back("  S " + l.number + " " + why);
      }
    }
    if (postedNow) {
      ++invoicesPosted;
    } else {
      std::string reason;
      // A single row without a line is an invoice with no lines at all.
      if (end == i + 1 && !head.hasLine)
        reason = "it has no lines";
      else if (!head.customerKnown)
        reason = "its customer has no partner row (SUPAEMPR)";
      else if (!anySelectable) {
        for (const auto &why : lineReasons)
          reason += (reason.empty() ? "" : "; ") + why;
      } else if (status == "00000" || status == "00599")
        reason = "its posting failed and was rolled back (see the diagnostics on stderr); the next run retries it";
      else
        reason = "not reached: the run ended with status " + status;
      left.push(Json::object().set("invoice", head.number).set("date", head.date).set("reason", reason));
      leftText.push_back("  S " + head.number + " of " + displayDate(head.date) + ": " + reason);
    }
    i = end;
  }

  // Balance needs three things: this run's totals, every invoice of this run, and the unit's whole
  // ledger.
  const bool balanced = debits == credits && unbalanced.empty() && ledgerDebits == ledgerCredits;
  // Status "00599" or any imbalance gives kExitNotDone even though some invoices were posted.
  const int exitCode = status == "00000" && balanced ? kExitDone : kExitNotDone;

  app.line("Posting company " + o.company + ", unit " + o.unit + ": invoices emitted after " +
           displayDate(toColumnDate(boundary)) + " up to and including " + displayDate(toColumn));
  app.line("Run status " + status + " - " + statusText(status, lockReason));
  app.line("  invoices posted   " + std::to_string(invoicesPosted));
  app.line("  lines posted      " + std::to_string(postedLines.size()));
  app.line("  entries written   " + std::to_string(entries));
  // The display form of the amounts; the JSON below uses `formatCents` without the flag.
  app.line("  debits " + formatCents(debits, true) + (debits == credits ? " = " : " <> ") + "credits " +
           formatCents(credits, true) + "  (entries of this run in CTBALCON)");
  app.line("  ledger of company " + o.company + " unit " + o.unit + ": debits " + formatCents(ledgerDebits, true) +
           (ledgerDebits == ledgerCredits ? " = " : " <> ") + "credits " + formatCents(ledgerCredits, true));
  for (const auto &n : unbalanced)
    app.line("  NOT BALANCED: invoice " + n);
  if (!leftText.empty()) {
    app.line("Invoices of the period left unposted (" + std::to_string(leftText.size()) + "):");
    for (const auto &l : leftText)
      app.line(l);
  }
  if (!leftOutText.empty()) {
    app.line("Lines of posted invoices that produced no entry (" + std::to_string(leftOutText.size()) + "):");
    for (const auto &l : leftOutText)
      app.line(l);
  }
  // A recorded date that is not 8 characters long is shown as "(none)".
  app.line("Posted up to " + (postedUpTo.size() == 8 ? displayDate(postedUpTo) : std::string("(none)")) + ".");

  Json unbalancedJson = Json::array();
  for (const auto &n : unbalanced)
    unbalancedJson.push(n);
  // Debits and credits go out as amount strings, which a reader summing several units must parse
  // back into cents.
  app.json()
      .set("command", "post")
      .set("company", o.company)
      .set("unit", o.unit)
      .set("periodAfter", boundary)
      .set("periodEnd", o.to)
      .set("status", status)
      .set("statusText", statusText(status, lockReason))
      .set("invoicesPosted", invoicesPosted)
      .set("linesPosted", static_cast<long long>(postedLines.size()))
      .set("entriesWritten", entries)
      .set("debits", formatCents(debits))
      .set("credits", formatCents(credits))
      .set("ledgerDebits", formatCents(ledgerDebits))
      .set("ledgerCredits", formatCents(ledgerCredits))
      .set("balanced", balanced)
      .set("unbalancedInvoices", unbalancedJson)
      .set("leftUnposted", left)
      .set("linesLeftOut", leftOut)
      .set("postedUpTo", postedUpTo);
  return exitCode;
}

} // namespace ledger
