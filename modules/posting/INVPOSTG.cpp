// INVPOSTG: posts the issued, not yet posted sales invoices of one company,
// unit and period to the ledger. The period and the tax payable accounts come
// from the PostingParameters record that the host writes into a file; every
// selected invoice line is loaded into the LineTable, then the table is posted
// invoice by invoice, each invoice in its own transaction: a debit/credit pair
// for the sale and for every tax, then the invoice's posted flag, then the
// commit. At the end the posted period is recorded and the file removed.
//
// RunStatus (parameter 4) after a run:
//   "00000"  complete: every selected invoice is posted and committed, and
//            PERIODUP was asked to record the period end date (it never moves
//            a recorded date backwards; the caller reads the date back).
//   "00597"  more than 89,999 lines selected: nothing posted, the period is
//            not recorded.
//   "00598"  the invoice lines could not be read completely: the selection
//            could not be allocated or executed, a column could not be bound,
//            a fetch failed, or AMTPARSE rejected an amount (not a number, a
//            negative amount, more than 10 integer digits, or a value that no
//            longer fits once rounded to cents). Nothing is posted and the
//            period is not recorded, so the next run selects the same
//            invoices again.
//   "00599"  at least one invoice could not be posted and was rolled back:
//            ACMAPGET, ACCTLOOK, HISTTEXT, ENTRYINS or HDRFLAGU returned a
//            non-zero result (a failure, from HDRFLAGU also an invoice that
//            another run flagged meanwhile or whose lines were not all
//            posted). From the first failure on nothing more is run or called
//            for the invoice; none of its entries remain and its posted flag
//            stays as it was; the other invoices are posted as usual. The
//            period is not recorded, so a later run posts what was left.
//            Each invoice is rolled back by the run itself, so this holds
//            also where the driver ends the open transaction on a failed
//            statement.
//            The run itself stops, with nothing further posted, when the
//            connection's transaction can no longer be trusted: autocommit
//            could not be switched off (the invoice is then not touched) or
//            on again, the commit failed (the invoice is rolled back), or the
//            rollback failed. After such a failure the driver and the
//            database may disagree on whether a transaction is open (SQLite
//            ends a transaction by itself on a full disk, and its driver then
//            never begins another), so every later statement could take
//            effect on its own: half an invoice committed without its flag.
//   "00596"  PRECHECK could not be called (its library or entry is missing),
//            so nothing cleared the run: nothing is selected or posted and
//            the period is not recorded.
//   "00595"  the record holds no period that can be posted: its end date or
//            its start boundary is not a real calendar date written as
//            DDMMYYYY (spaces, zeros, a date written year first, 31 February,
//            "99999999"), or the start boundary lies after the end date.
//            Checked right after the record is read: PRECHECK is not called,
//            nothing is selected or posted, PERIODUP is not called (the
//            recorded period stays as it was); the file is removed.
//   anything else: the refusal code written by PRECHECK (the host's: a
//            posting lock, a lock that cannot be read, an invoice of the
//            period that would be posted only in part); nothing is selected.
//   unchanged (the caller's value): the parameter file is missing, unreadable
//            or holds no record; FILERRDL has reported it under the name
//            "GLINVPST", MessageArea is all spaces, and nothing else was called
//            (the file is kept).
// FILEDROP removes the parameter file on every path but the last.
//
// Result: FILEDROP's (or, after a fatal parameter-file failure, FILERRDL's),
// unless one of the run's own ODBC calls failed (the selection, a switch of
// autocommit, a commit or rollback): then that first failure's result.
//
// Parameter file statuses (two characters, first "0" on success): "00"
// record read; "10" no record (the file is empty or shorter than the 303
// bytes of a record); "35" no such file; "37" no permission to open it; "30"
// any other failure of opening, reading or closing.
//
// Amounts: AMTPARSE gives 10 integer and 8 decimal digits; the 12-digit
// fields keep 2 decimals, rounded to the nearest cent with halves away from
// zero (1.005 becomes 1.01, 1.0049 becomes 1.00), as a NUMERIC(12,2) column
// would store the value.
#include "frame/frame.hpp"
#include "posting/contract.hpp"
#include "posting/parameters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using frame::CallStatus;
using frame::Digits;
using frame::Handle;
using frame::SessionContext;
using frame::StatementRunner;
using frame::Text;
using posting::PostingParameters;

namespace {

// One selected invoice line: 40 fields in select-list order, the amounts as
// the driver's text followed by their value with 2 implied decimals.
struct InvoiceLineRow {
  Text<1> marker;                // the literal "F": present in every fetched row
  Text<1> invoiceType;           // ANFCD_TIPO_NOTA
  Digits<10> invoiceNumber;      // ANFCD_NUM_NOTA
  Text<1> partnerType;           // ANFCD_TIPO_EMPR
  Digits<5> customer;            // ANFCD_CLIENTE
  Digits<8> emissionDate;        // ANFCD_DATA_EMISSAO, YYYYMMDD
  Text<3> operationType;         // ANFCD_TIPO_OPER
  Text<3> documentType;          // ANFCD_TIPO_NF
  Text<3> series;                // ANFCD_SERIE_NF
  Text<14> receivablesText;      // ANFCD_TOT_DUPL
  Digits<12> receivables;        //
  Digits<2> lineNumber;          // ANFLN_LINHA_NOTA
  Text<16> item;                 // ANFLN_PRODUTO
  Text<4> fiscalCode;            // ANFLN_COD_FISCAL
  Text<15> application;          // ANFLN_APLICACAO
  Text<14> ipiText;              // ANFLN_VALOR_IPI
  Digits<12> ipi;                //
  Text<14> icmsText;             // ANFLN_VALOR_ICMS
  Digits<12> icms;               //
  Text<14> difText;              // ANFLN_VALOR_DIF
  Digits<12> dif;                //
  Text<14> issText;              // ANFLN_VALOR_ISS
  Digits<12> iss;                //
  Text<14> substText;            // ANFLN_VALOR_SUBST
  Digits<12> subst;              //
  Text<14> pisText;              // ANFLN_VALOR_PIS
  Digits<12> pis;                //
  Text<14> cofinsText;           // ANFLN_VALOR_COFINS
  Digits<12> cofins;             //
  Text<14> lineValueText;        // ANFLN_VALOR_LINHA
  Digits<12> lineValue;          //
  Text<11> customerAccount;      // AEMPR_CONTA
  Text<11> revenueAccount;       // AVITM_CNT_RECEITA
  Text<11> ipiExpenseAccount;    // AVITM_CNT_DESP_IPI
  Text<11> icmsExpenseAccount;   // AVITM_CNT_DESP_ICM
  Text<11> difExpenseAccount;    // AVITM_CNT_DESP_DIF
  Text<11> issExpenseAccount;    // AVITM_CNT_DESP_ISS
  Text<11> pisExpenseAccount;    // AVITM_CNT_DESP_PIS
  Text<11> cofinsExpenseAccount; // AVITM_CNT_DESP_COF
  Text<11> substExpenseAccount;  // AVITM_CNT_DESP_SUB
};
static_assert(sizeof(InvoiceLineRow) == 405);
static_assert(offsetof(InvoiceLineRow, invoiceNumber) == 2 && offsetof(InvoiceLineRow, partnerType) == 12);
static_assert(offsetof(InvoiceLineRow, customer) == 13 && offsetof(InvoiceLineRow, emissionDate) == 18);
static_assert(offsetof(InvoiceLineRow, operationType) == 26 && offsetof(InvoiceLineRow, documentType) == 29);
static_assert(offsetof(InvoiceLineRow, series) == 32 && offsetof(InvoiceLineRow, receivablesText) == 35);
static_assert(offsetof(InvoiceLineRow, receivables) == 49 && offsetof(InvoiceLineRow, lineNumber) == 61);
static_assert(offsetof(InvoiceLineRow, item) == 63 && offsetof(InvoiceLineRow, fiscalCode) == 79);
static_assert(offsetof(InvoiceLineRow, application) == 83 && offsetof(InvoiceLineRow, ipiText) == 98);
static_assert(offsetof(InvoiceLineRow, ipi) == 112 && offsetof(InvoiceLineRow, icmsText) == 124);
static_assert(offsetof(InvoiceLineRow, icms) == 138 && offsetof(InvoiceLineRow, difText) == 150);
static_assert(offsetof(InvoiceLineRow, dif) == 164 && offsetof(InvoiceLineRow, issText) == 176);
static_assert(offsetof(InvoiceLineRow, iss) == 190 && offsetof(InvoiceLineRow, substText) == 202);
static_assert(offsetof(InvoiceLineRow, subst) == 216 && offsetof(InvoiceLineRow, pisText) == 228);
static_assert(offsetof(InvoiceLineRow, pis) == 242 && offsetof(InvoiceLineRow, cofinsText) == 254);
static_assert(offsetof(InvoiceLineRow, cofins) == 268 && offsetof(InvoiceLineRow, lineValueText) == 280);
static_assert(offsetof(InvoiceLineRow, lineValue) == 294 && offsetof(InvoiceLineRow, customerAccount) == 306);
static_assert(offsetof(InvoiceLineRow, revenueAccount) == 317 && offsetof(InvoiceLineRow, ipiExpenseAccount) == 328);
static_assert(offsetof(InvoiceLineRow, icmsExpenseAccount) == 339 &&
              offsetof(InvoiceLineRow, difExpenseAccount) == 350);
static_assert(offsetof(InvoiceLineRow, issExpenseAccount) == 361 && offsetof(InvoiceLineRow, pisExpenseAccount) == 372);
static_assert(offsetof(InvoiceLineRow, cofinsExpenseAccount) == 383 &&
              offsetof(InvoiceLineRow, substExpenseAccount) == 394);

// The amounts of a line, each as the driver's text and as its value with 2
// implied decimals, in select-list order.
struct AmountField {
  Text<14> InvoiceLineRow::*text;
  Digits<12> InvoiceLineRow::*amount;
};
constexpr AmountField kAmountFields[9] = {
    {&InvoiceLineRow::receivablesText, &InvoiceLineRow::receivables},
    {&InvoiceLineRow::ipiText, &InvoiceLineRow::ipi},
    {&InvoiceLineRow::icmsText, &InvoiceLineRow::icms},
    {&InvoiceLineRow::difText, &InvoiceLineRow::dif},
    {&InvoiceLineRow::issText, &InvoiceLineRow::iss},
    {&InvoiceLineRow::substText, &InvoiceLineRow::subst},
    {&InvoiceLineRow::pisText, &InvoiceLineRow::pis},
    {&InvoiceLineRow::cofinsText, &InvoiceLineRow::cofins},
    {&InvoiceLineRow::lineValueText, &InvoiceLineRow::lineValue},
};

// The entries of one line, in their order: which amount decides the pair,
// debit or credit, where the account comes from (the line's own accounts or
// the payable account of the parameters) and which amount is posted.
struct PostingRule {
  Digits<12> InvoiceLineRow::*test;
  char indicator;
  Text<11> InvoiceLineRow::*lineAccount;
  Text<11> PostingParameters::*payableAccount;
  Digits<12> InvoiceLineRow::*amount;
};

using L = InvoiceLineRow;
using P = PostingParameters;
constexpr PostingRule kPostingTable[16] = {
    {&L::receivables, 'D', &L::customerAccount, nullptr, &L::lineValue},
    {&L::receivables, 'C', &L::revenueAccount, nullptr, &L::lineValue},
    {&L::ipi, 'C', nullptr, &P::ipiPayable, &L::ipi},
    {&L::ipi, 'D', &L::ipiExpenseAccount, nullptr, &L::ipi},
    {&L::icms, 'C', nullptr, &P::icmsPayable, &L::icms},
    {&L::icms, 'D', &L::icmsExpenseAccount, nullptr, &L::icms},
    {&L::dif, 'C', nullptr, &P::difPayable, &L::dif},
    {&L::dif, 'D', &L::difExpenseAccount, nullptr, &L::dif},
    {&L::iss, 'C', nullptr, &P::issPayable, &L::iss},
    {&L::iss, 'D', &L::issExpenseAccount, nullptr, &L::iss},
    {&L::subst, 'C', nullptr, &P::substPayable, &L::subst},
    {&L::subst, 'D', &L::substExpenseAccount, nullptr, &L::subst},
    {&L::pis, 'C', nullptr, &P::pisPayable, &L::pis},
    {&L::pis, 'D', &L::pisExpenseAccount, nullptr, &L::pis},
    {&L::cofins, 'C', nullptr, &P::cofinsPayable, &L::cofins},
    {&L::cofins, 'D', &L::cofinsExpenseAccount, nullptr, &L::cofins},
};

// The working copy of one line. The spare tail takes the terminator that the
// driver writes after the last column and travels with the row.
struct CurrentLineArea {
  InvoiceLineRow row;
  Text<5> spareTail;
};
static_assert(sizeof(CurrentLineArea) == 410);

// A slot of the LineTable: a stored line and 7 spaces; an empty slot is all
// spaces, so its invoice type (a space) ends the walk after the last line.
struct LineSlot {
  CurrentLineArea line;
  Text<7> filler;
};
static_assert(sizeof(LineSlot) == 417);

constexpr std::size_t kTableSlots = 90000;
constexpr std::uint64_t kMaxLines = posting::kMaxLines;

// The 151 characters PRECHECK fills; the run reads the control code
// (characters 72-76) only.
struct PrecheckRecord {
  Text<48> text1;
  Digits<8> digits49;
  Text<15> text57;
  Text<5> controlCode;
  Digits<11> digits77;
  Text<1> text88;
  Digits<33> digits89;
  Text<30> text122;
};
static_assert(sizeof(PrecheckRecord) == 151 && offsetof(PrecheckRecord, controlCode) == 71);

// CLOCKGET's 21 characters; the first 8 are the posting date of every entry.
struct ClockValue {
  Digits<8> date;
  Text<13> rest;
};
static_assert(sizeof(ClockValue) == 21);

// The entry being written and what the three entry modules return.
struct EntryWorkArea {
  Text<1> indicator; // "D" or "C"
  Text<11> account;
  Digits<12> amount;
  Text<40> accountName;
  Text<40> accountText2;
  Text<11> accountCode;
  Text<1> accountFlag;
  Text<8> accountDate;
  Text<55> historyText;
  Text<11> linkedCode;
  Text<10> documentType;
  Text<10> operationType;
  Text<3> series;
  Text<10> documentNumber;
  Text<16> blankText;
  Digits<3> zeroNumber;
};

struct Record {
  frame::StatementArea<20000> area;
  PostingParameters parameters;
  PrecheckRecord precheck;
  ClockValue clock;
  Text<1> endOfLines; // "1" once the fetch answered "no further row"
  Digits<5> localStatus;
  Text<2> fileStatus;
  Text<1> mode;
  Text<2> origin;
  Text<1> constantCode;
  Digits<2> constantNumber;
  Text<1> kindCode;
  Text<8> programName;
  std::int32_t fileErrorZero;
  Digits<8> periodEndColumn; // YYYYMMDD
  Digits<8> periodStartColumn;
  Digits<10> loadCount;
  Digits<10> lineIndex;
  Text<1> invoiceType; // InvoiceKey
  Digits<10> invoiceNumber;
  Text<1> postedFlag;
  Digits<10> failedInvoices;
  Digits<8> receivingDate; // ACMAPGET outputs the run does not use
  Text<11> receivingLedger;
  Text<11> receivingReturns;
  EntryWorkArea entry;
  Text<18> amountInput;
  Digits<18> amountOutput;
  CurrentLineArea currentLine;
};

frame::ModuleState<Record> state;

// The LineTable, kept beside the module's record: 37.5 MB of which a run uses
// the slots of its own lines. Every slot a run reads it has written before
// (each stored line whole, and the blank slot after the last one), so the
// table is never set to spaces as a whole, and only the memory of the slots
// that runs have used is ever touched.
LineSlot lineTable[kTableSlots];

constexpr std::string_view kClockModule = "PGMS\\CLOCKGET.DLL";
constexpr std::string_view kPrecheckModule = "PGMS\\CRI\\PRECHECK.DLL";
constexpr std::string_view kFileErrorModule = "PGMS\\FILERRDL.DLL";
constexpr std::string_view kPeriodModule = "PGMS\\UPD\\PERIODUP.DLL";
constexpr std::string_view kFileDropModule = "PGMS\\FILEDROP.DLL";
constexpr std::string_view kAmountModule = "PGMS\\AMTPARSE.DLL";
constexpr std::string_view kItemAccountModule = "PGMS\\CRI\\ACMAPGET.DLL";
constexpr std::string_view kHeaderFlagModule = "PGMS\\UPD\\HDRFLAGU.DLL";
constexpr std::string_view kAccountModule = "PGMS\\CRI\\ACCTLOOK.DLL";
constexpr std::string_view kHistoryModule = "PGMS\\CRI\\HISTTEXT.DLL";
constexpr std::string_view kEntryModule = "PGMS\\INS\\ENTRYINS.DLL";

using namespace posting::status;
namespace selection = posting::selection;

// Everything one call of INVPOSTG works with: the module's record, the runner
// on the caller's session and the caller's parameters.
struct Posting {
  Record &r;
  StatementRunner &runner;
  SessionContext &session;
  Text<256> *messageArea;
  Text<256> *parameterFilePath;
  Digits<5> *runStatus;

  bool statusIsDone() const { return *runStatus == kDone; }
  // The session's five fields, as every outside module takes them last.
  template <class... Fields> CallStatus call(std::string_view path, Fields *...args) {
    return runner.callModule(path, args..., session.company, session.unit, session.dbmsName, session.environment,
                             session.connection);
  }
};

void clearLine(CurrentLineArea &line) {
  InvoiceLineRow &row = line.row;
  row.marker.clear();
  row.invoiceType.clear();
  row.invoiceNumber.clear();
  row.partnerType.clear();
  row.customer.clear();
  row.emissionDate.clear();
  row.operationType.clear();
  row.documentType.clear();
  row.series.clear();
  row.lineNumber.clear();
  row.item.clear();
  row.fiscalCode.clear();
  row.application.clear();
  for (const AmountField &field : kAmountFields) {
    (row.*field.text).clear();
    (row.*field.amount).clear();
  }
  for (Text<11> *account : {&row.customerAccount, &row.revenueAccount, &row.ipiExpenseAccount, &row.icmsExpenseAccount,
                            &row.difExpenseAccount, &row.issExpenseAccount, &row.pisExpenseAccount,
                            &row.cofinsExpenseAccount, &row.substExpenseAccount})
    account->clear();
}

void clearSlot(std::uint64_t slot) { std::memset(static_cast<void *>(&lineTable[slot - 1]), ' ', sizeof(LineSlot)); }

// The slot's 410 bytes replace all of CurrentLine (a blank slot reads as a
// line of spaces, whose invoice type ends the walk).
void copySlotToCurrentLine(Record &r, std::uint64_t slot) {
  std::memcpy(&r.currentLine, &lineTable[slot - 1].line, sizeof r.currentLine);
}

// ---------------------------------------------------------------------------
// Parameter file

// The file named by ParameterFilePath: the path without its trailing spaces.
std::string pathOf(const Text<256> &path) {
  std::string_view bytes = path.view();
  const auto last = bytes.find_last_not_of(' ');
  return std::string(last == std::string_view::npos ? std::string_view() : bytes.substr(0, last + 1));
}

void setOpenStatus(Record &r, int error) {
  r.fileStatus.set(error == ENOENT || error == ENOTDIR ? "35" : error == EACCES || error == EPERM ? "37" : "30");
}

// Fatal statuses end the run: a permanent failure ("3"), any other failure
// ("9", except "9D") and, since a run without its record would post a blank
// period, no record at all ("1").
bool fileFailureEndsRun(Posting &posting) {
  const Text<2> &status = posting.r.fileStatus;
  if (status.bytes[0] <= '0')
    return false;
  const char kind = status.bytes[0];
  if ((kind == '1' || kind == '3' || kind == '9') && status != "9D") {
    posting.runner.callModule(kFileErrorModule, &posting.r.programName, &posting.r.fileStatus,
                              posting.session.environment, &posting.r.fileErrorZero);
    posting.messageArea->clear();
    return true;
  }
  return false;
}

// Opens the file, reads its first 303 bytes into PostingParameters and closes
// it, each step setting the file status. Returns false when the run must end
// because the file could not give its record; PostingParameters changes only
// on a whole record.
bool readParameterFile(Posting &posting) {
  Record &r = posting.r;
  const std::string path = pathOf(*posting.parameterFilePath);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    setOpenStatus(r, errno);
  else
    r.fileStatus.set("00");
  if (fileFailureEndsRun(posting))
    return false;

  char record[sizeof(PostingParameters)];
  std::size_t got = 0;
  r.fileStatus.set("00");
  while (got < sizeof record) {
    const ssize_t n = ::read(fd, record + got, sizeof record - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      r.fileStatus.set("30");
      break;
    }
    if (n == 0) {
      r.fileStatus.set("10");
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  if (r.fileStatus == "00")
    std::memcpy(&r.parameters, record, sizeof record);
  if (fileFailureEndsRun(posting)) {
    ::close(fd);
    return false;
  }

  r.fileStatus.set(::close(fd) == 0 ? "00" : "30");
  return !fileFailureEndsRun(posting);
}

// ---------------------------------------------------------------------------
// Preparation

// Both dates real calendar dates and the start boundary not after the end
// date (a start equal to the end is an empty period, which is no fault). A
// period of garbage would select the wrong invoices and record a date that
// blocks the unit for good.
bool periodCanBePosted(const PostingParameters &parameters) {
  if (!frame::isParameterDate(parameters.periodEnd) || !frame::isParameterDate(parameters.periodStart))
    return false;
  return frame::toColumnDate(parameters.periodStart).view() <= frame::toColumnDate(parameters.periodEnd).view();
}

// The start of every run: the working fields to their start values, the
// posting date from CLOCKGET, the parameter record from its file, the period
// checked, and PRECHECK's clearance. Returns false when the run ends here (the
// parameter file failed fatally, FILERRDL has reported it and RunStatus keeps
// the caller's value: nothing more is called, the file is kept); otherwise
// true, with RunStatus "00000" when the run may select and post, or the
// status that says why it must not (a period that is no period, a refusal of
// PRECHECK, or "00596" when PRECHECK could not be called).
bool prepare(Posting &posting) {
  Record &r = posting.r;
  r.endOfLines.set("0");
  clearLine(r.currentLine);
  std::memset(static_cast<void *>(&r.precheck), ' ', sizeof r.precheck);
  r.precheck.digits49.clear();
  r.precheck.digits77.clear();
  r.precheck.digits89.clear();
  std::memset(static_cast<void *>(&r.entry), ' ', sizeof r.entry);
  r.entry.amount.clear();
  r.entry.zeroNumber.clear();
  r.loadCount.clear();
  r.lineIndex.clear();
  r.failedInvoices.clear();
  r.invoiceType.clear();
  r.invoiceNumber.clear();
  r.postedFlag.clear();
  r.localStatus.clear();
  r.fileStatus.clear();
  r.mode.clear();
  r.clock.date.fill(' ');
  r.clock.rest.clear();
  r.amountOutput.clear();
  r.receivingDate.clear();
  r.receivingLedger.clear();
  r.receivingReturns.clear();
  r.origin.set("NF");
  r.constantCode.set("G");
  r.constantNumber.set("01");
  r.kindCode.set("F");
  r.programName.set("GLINVPST");
  r.fileErrorZero = 0;

  posting.call(kClockModule, &r.clock);
  if (!readParameterFile(posting))
    return false;
  if (!periodCanBePosted(r.parameters)) {
    posting.runStatus->set(kNoPeriod);
    return true;
  }
  r.mode.set("1");
  // PRECHECK writes the RunStatus whenever it runs; a run it never cleared
  // must not go ahead on whatever the caller left in the field.
  posting.runStatus->set(kNotCleared);
  posting.call(kPrecheckModule, &r.mode, &r.precheck, posting.runStatus);
  return true;
}

// ---------------------------------------------------------------------------
// Selection and line table

// The selection: the 31 columns of an InvoiceLineRow for every line of the
// issued, not yet posted sales invoices of the company and unit emitted after
// the start boundary and up to the end date, that has something to post
// (receivables on its invoice, or a tax), with a customer and sales
// parameters for its item; ordered by invoice type, number and line.
void buildSelection(Posting &posting) {
  Record &r = posting.r;
  r.periodEndColumn = frame::toColumnDate(r.parameters.periodEnd);
  r.periodStartColumn = frame::toColumnDate(r.parameters.periodStart);
  posting.runner.statement()
      << "SELECT 'F',ANFCD_TIPO_NOTA,ANFCD_NUM_NOTA,ANFCD_TIPO_EMPR,ANFCD_CLIENTE,ANFCD_DATA_EMISSAO,"
         "ANFCD_TIPO_OPER,ANFCD_TIPO_NF,ANFCD_SERIE_NF,ANFCD_TOT_DUPL,ANFLN_LINHA_NOTA,ANFLN_PRODUTO,"
         "ANFLN_COD_FISCAL,ANFLN_APLICACAO,ANFLN_VALOR_IPI,ANFLN_VALOR_ICMS,ANFLN_VALOR_DIF,ANFLN_VALOR_ISS,"
         "ANFLN_VALOR_SUBST,ANFLN_VALOR_PIS,ANFLN_VALOR_COFINS,ANFLN_VALOR_LINHA,AEMPR_CONTA,AVITM_CNT_RECEITA,"
         "AVITM_CNT_DESP_IPI,AVITM_CNT_DESP_ICM,AVITM_CNT_DESP_DIF,AVITM_CNT_DESP_ISS,AVITM_CNT_DESP_PIS,"
         "AVITM_CNT_DESP_COF,AVITM_CNT_DESP_SUB"
      << " FROM VNDANFCD,VNDANFLN,SUPAEMPR,VNDAVITM"
      << " WHERE ANFCD_EMPRESA = " << *posting.session.company   //
      << " AND ANFCD_UNIDADE = " << *posting.session.unit        //
      << " AND " << selection::kSalesInvoice                     //
      << " AND " << selection::kEmittedUpTo << r.periodEndColumn //
      << " AND " << selection::kEmittedAfter << r.periodStartColumn << " AND " << selection::kIssued << " AND "
      << selection::kNotPosted << " AND " << selection::selectedLines() << " ORDER BY 2,3,11,1";
}

// Binds the 31 columns into CurrentLine; returns whether every binding
// succeeded. A column whose binding failed would leave its field blank in
// every row, so the loading cannot be complete.
bool bindLineColumns(Posting &posting) {
  InvoiceLineRow &row = posting.r.currentLine.row;
  SQLUSMALLINT column = 0;
  bool bound = true;
  auto bind = [&](auto &field) {
    posting.runner.bindColumn(++column, field);
    bound = posting.runner.lastCallAccepted() && bound;
  };
  bind(row.marker);
  bind(row.invoiceType);
  bind(row.invoiceNumber);
  bind(row.partnerType);
  bind(row.customer);
  bind(row.emissionDate);
  bind(row.operationType);
  bind(row.documentType);
  bind(row.series);
  bind(row.receivablesText);
  bind(row.lineNumber);
  bind(row.item);
  bind(row.fiscalCode);
  bind(row.application);
  bind(row.ipiText);
  bind(row.icmsText);
  bind(row.difText);
  bind(row.issText);
  bind(row.substText);
  bind(row.pisText);
  bind(row.cofinsText);
  bind(row.lineValueText);
  bind(row.customerAccount);
  bind(row.revenueAccount);
  bind(row.ipiExpenseAccount);
  bind(row.icmsExpenseAccount);
  bind(row.difExpenseAccount);
  bind(row.issExpenseAccount);
  bind(row.pisExpenseAccount);
  bind(row.cofinsExpenseAccount);
  bind(row.substExpenseAccount);
  return bound;
}

// One amount through AMTPARSE into its 12-digit field, rounded to cents.
// Returns false when the amount cannot be posted: AMTPARSE refused it, it is
// negative, or it does not fit 10 integer digits once rounded.
bool convertAmount(Posting &posting, const Text<14> &text, Digits<12> &amount) {
  Record &r = posting.r;
  std::memcpy(r.amountInput.bytes, text.bytes, text.width);
  std::memset(r.amountInput.bytes + text.width, ' ', r.amountInput.width - text.width);
  if (posting.runner.callModule(kAmountModule, &r.amountInput, &r.amountOutput) != 0)
    return false;

  const char *out = r.amountOutput.bytes;
  // A negative value carries its sign in the last digit: "p" to "y".
  const char last = out[17];
  const bool negative = last >= 'p' && last <= 'y';
  if (!negative && !(last >= '0' && last <= '9'))
    return false;
  bool zero = negative ? last == 'p' : last == '0';
  for (int i = 0; i < 17; ++i) {
    if (out[i] < '0' || out[i] > '9')
      return false;
    zero = zero && out[i] == '0';
  }
  if (negative && !zero)
    return false;

  // 10 integer digits and the first 2 decimals; the third decimal rounds.
  std::uint64_t cents = 0;
  for (int i = 0; i < 12; ++i)
    cents = cents * 10 + static_cast<std::uint64_t>(out[i] - '0');
  if (!negative && out[12] >= '5')
    ++cents;
  if (cents > 999999999999ULL)
    return false;
  amount.setNumber(cents);
  return true;
}

// Fetches one row into CurrentLine and, when it is sound, stores it in the
// next slot. Returns false when the row could not be read soundly (the
// loading can then not be complete): a failed fetch is never taken for a row
// or for the end of the rows, whatever SQLERRDL answered.
bool fetchStep(Posting &posting) {
  Record &r = posting.r;
  InvoiceLineRow &row = r.currentLine.row;
  clearLine(r.currentLine);
  posting.runner.fetchRow();
  if (!posting.runner.lastCallAccepted())
    return false;
  if (posting.runner.callStatus() == SQL_NO_DATA) {
    r.endOfLines.set("1");
    return true;
  }

  for (const AmountField &field : kAmountFields)
    if (!convertAmount(posting, row.*field.text, row.*field.amount))
      return false;

  const std::uint64_t count = r.loadCount.number() + 1;
  r.loadCount.setNumber(count);
  if (count > kMaxLines) {
    posting.runStatus->set(kTooManyLines);
    return true;
  }
  LineSlot &slot = lineTable[count - 1];
  std::memcpy(&slot.line, &r.currentLine, sizeof slot.line);
  slot.filler.clear();
  // The slot after the last line is blank: its invoice type ends the walk.
  clearSlot(count + 1);
  return true;
}

// Selects the period's lines into the LineTable; returns whether the
// selection was read whole. The loading is complete only when the fetch
// answered "no further row" or the line limit was reached; anything else
// leaves RunStatus "00598" and nothing is posted.
bool loadLines(Posting &posting) {
  Record &r = posting.r;
  StatementRunner &runner = posting.runner;
  buildSelection(posting);
  runner.openStatement();
  bool sound = runner.handle() != SQL_NULL_HSTMT && runner.lastCallAccepted();
  runner.executeStatement();
  sound = runner.lastCallAccepted() && sound;
  sound = bindLineColumns(posting) && sound;

  // No line stored yet: the first slot is the blank one after the last.
  clearSlot(1);
  r.loadCount.clear();
  while (sound && r.endOfLines != "1" && posting.statusIsDone())
    sound = fetchStep(posting);
  runner.closeStatement();

  const bool whole = r.endOfLines == "1";
  if (posting.statusIsDone() && !whole)
    posting.runStatus->set(kLinesNotRead);
  return whole;
}

// ---------------------------------------------------------------------------
// Entries

// Writes the entry set in the EntryWorkArea: the account's name through
// ACCTLOOK starts the history text, HISTTEXT completes it from the document
// data, ENTRYINS inserts the entry. Returns false as soon as one of the three
// returns a non-zero result (it failed); nothing more is called for the entry.
// An account that ACCTLOOK does not find is no failure: its status says so and
// the entry is written without name and code.
bool writeEntry(Posting &posting) {
  Record &r = posting.r;
  EntryWorkArea &e = r.entry;
  const InvoiceLineRow &line = r.currentLine.row;

  r.mode.set("1");
  if (posting.call(kAccountModule, &r.mode, &e.account, &e.accountName, &e.accountText2, &e.accountCode, &e.accountFlag,
                   &e.accountDate, &r.localStatus) != 0)
    return false;
  if (r.localStatus != kDone) {
    e.accountName.clear();
    r.localStatus.set(kDone);
    e.accountCode.clear();
  }

  std::memcpy(e.historyText.bytes, e.accountName.bytes, e.accountName.width);
  std::memset(e.historyText.bytes + e.accountName.width, ' ', e.historyText.width - e.accountName.width);
  frame::copyField(e.linkedCode, e.accountCode);
  e.documentType.set(line.documentType.view());
  e.operationType.set(line.operationType.view());
  frame::copyField(e.series, line.series);
  frame::copyField(e.documentNumber, line.invoiceNumber);

  if (posting.call(kHistoryModule, &r.origin, &e.documentType, &e.operationType, &e.series, &e.documentNumber,
                   &e.historyText, &r.localStatus) != 0)
    return false;

  const CallStatus inserted = posting.call(
      kEntryModule, &e.documentType, &line.invoiceNumber, &r.parameters.batchCode, &e.account, &e.linkedCode,
      &e.indicator, &r.origin, &r.constantCode, &line.application, &r.precheck.controlCode, &e.amount, &r.clock.date,
      &line.emissionDate, &e.blankText, &r.constantNumber, &e.historyText, &e.zeroNumber, &line.partnerType,
      &line.customer, &line.invoiceType, &line.invoiceNumber, &line.lineNumber);
  return inserted == 0;
}

// Posts the line in CurrentLine: the item's accounts for its fiscal code from
// ACMAPGET (where VNDAITCE has no row, the VNDAVITM defaults stay), then a
// pair of entries for every amount that is not zero. A lookup that failed
// (a non-zero result) or an entry that could not be written ends the line at
// once: returns false, and the invoice cannot be committed.
bool postLine(Posting &posting) {
  Record &r = posting.r;
  InvoiceLineRow &line = r.currentLine.row;
  r.mode.set("1");
  const CallStatus lookup =
      posting.call(kItemAccountModule, &r.mode, &line.item, &line.fiscalCode, &r.receivingDate, &r.receivingLedger,
                   &line.revenueAccount, &r.receivingReturns, &line.ipiExpenseAccount, &line.icmsExpenseAccount,
                   &line.difExpenseAccount, &line.issExpenseAccount, &line.pisExpenseAccount,
                   &line.cofinsExpenseAccount, &line.substExpenseAccount, posting.runStatus);
  // "01027" with result 0 (no row for the item) only means the defaults stay;
  // a lookup that failed leaves accounts that cannot be trusted.
  posting.runStatus->set(kDone);
  if (lookup != 0)
    return false;

  for (const PostingRule &rule : kPostingTable) {
    if ((line.*rule.test).isZero())
      continue;
    r.entry.indicator.bytes[0] = rule.indicator;
    frame::copyField(r.entry.account,
                     rule.lineAccount != nullptr ? line.*rule.lineAccount : r.parameters.*rule.payableAccount);
    frame::copyField(r.entry.amount, line.*rule.amount);
    if (!writeEntry(posting))
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Invoices

bool lineBelongsToInvoice(const Record &r) {
  return r.currentLine.row.invoiceType == r.invoiceType && r.currentLine.row.invoiceNumber == r.invoiceNumber;
}

bool moreLines(const Posting &posting) {
  const std::uint64_t index = posting.r.lineIndex.number();
  return index <= kTableSlots && index <= posting.r.loadCount.number() && posting.statusIsDone();
}

// A failed switch of autocommit, commit or rollback leaves the connection's
// transaction in a state the run cannot know: the run stops here, so that no
// further invoice is posted on it.
void stopUnlessAccepted(Posting &posting) {
  if (!posting.runner.lastCallAccepted())
    posting.runStatus->set(kInvoicesRolledBack);
}

void nextLine(Record &r) {
  const std::uint64_t index = r.lineIndex.number() + 1;
  r.lineIndex.setNumber(index);
  copySlotToCurrentLine(r, index);
}

// The invoice's lines from CurrentLine on, its posted flag "S" through
// HDRFLAGU and the commit; false at the first of them that fails (the rest
// of its lines are then not posted).
bool postAndCommit(Posting &posting) {
  Record &r = posting.r;
  while (lineBelongsToInvoice(r) && moreLines(posting)) {
    const bool posted = postLine(posting);
    nextLine(r);
    if (!posted)
      return false;
  }
  r.postedFlag.set("S");
  if (posting.call(kHeaderFlagModule, &r.invoiceType, &r.invoiceNumber, &r.postedFlag) != 0)
    return false;
  posting.runner.endTransaction(SQL_COMMIT);
  if (!posting.runner.lastCallAccepted()) {
    stopUnlessAccepted(posting);
    return false;
  }
  return true;
}

// One invoice in one transaction: autocommit off, its lines, the posted flag,
// commit, autocommit on. When any of these fails the invoice is rolled back
// whole (or, when autocommit could not be switched off, not touched), its
// remaining lines are passed over and it is counted as failed. A failure of
// the transaction itself ends the run (stopUnlessAccepted).
void postInvoice(Posting &posting) {
  Record &r = posting.r;
  StatementRunner &runner = posting.runner;
  runner.setAutocommit(false);
  const bool manualCommit = runner.lastCallAccepted();
  stopUnlessAccepted(posting);

  frame::copyField(r.invoiceType, r.currentLine.row.invoiceType);
  frame::copyField(r.invoiceNumber, r.currentLine.row.invoiceNumber);
  if (!manualCommit || !postAndCommit(posting)) {
    while (lineBelongsToInvoice(r) && moreLines(posting))
      nextLine(r);
    if (manualCommit) {
      runner.endTransaction(SQL_ROLLBACK);
      stopUnlessAccepted(posting);
    }
    r.failedInvoices.setNumber(r.failedInvoices.number() + 1);
  }
  runner.setAutocommit(true);
  stopUnlessAccepted(posting);
}

void postInvoices(Posting &posting) {
  Record &r = posting.r;
  r.lineIndex.setNumber(1);
  copySlotToCurrentLine(r, 1);
  while (moreLines(posting))
    postInvoice(posting);
  if (posting.statusIsDone() && !r.failedInvoices.isZero())
    posting.runStatus->set(kInvoicesRolledBack);
}

} // namespace

MODULE_ENTRY frame::EntryResult INVPOSTG(Text<8> * /*reserved*/, Text<256> *messageArea, Text<256> *parameterFilePath,
                                         Digits<5> *runStatus, Text<15> * /*reserved*/, Text<2> *company, Text<8> *unit,
                                         Text<15> *dbmsName, Handle *environment, Handle *connection) {
  Record &r = state.enter();
  SessionContext session{company, unit, dbmsName, environment, connection};
  StatementRunner runner(r.area, session);
  Posting posting{r, runner, session, messageArea, parameterFilePath, runStatus};

  if (!prepare(posting))
    return runner.result();
  if (posting.statusIsDone() && loadLines(posting))
    postInvoices(posting);
  if (posting.statusIsDone()) {
    r.periodEndColumn = frame::toColumnDate(r.parameters.periodEnd);
    posting.call(kPeriodModule, &r.origin, &r.periodEndColumn);
  }
  runner.callModule(kFileDropModule, &r.kindCode, parameterFilePath, dbmsName, environment, connection);
  return runner.result();
}
