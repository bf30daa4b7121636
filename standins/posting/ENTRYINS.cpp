// The host's ledger entry insert: one row of CTBALCON from the 27 values the
// posting passes, on the caller's connection inside its open transaction.
//
//   1 document type -> TIPO_DOCTO       13 emission date     -> DATA_EMISSAO
//   2 invoice number -> NUM_DOCTO       14 complement        -> COMPLEMENTO
//   3 batch code -> COD_LOTE            15 constant number   -> NUM_CONSTANTE
//   4 entry account -> CONTA_CONTABIL   16 history text      -> HISTORICO
//   5 linked code -> CT_CONTRA_PARTIDA  17 sequence          -> SEQUENCIA
//   6 debit/credit -> DEB_CRED          18 partner type      -> TIPO_EMPR
//   7 origin -> ORIGEM                  19 customer          -> CLIENTE
//   8 constant code -> COD_CONSTANTE    20 invoice type      -> TIPO_NOTA
//   9 application -> APLICACAO          21 invoice number    -> NUM_NOTA
//  10 control code -> COD_CONTROLE      22 line number       -> LINHA_NOTA
//  11 amount -> VALOR                   23 company           -> CODIGOEMP
//  12 posting date -> DATA_LANCTO       24 unit              -> UNIDADE
//  25-27 DBMS name, environment and connection: not stored.
//
// The amount is 12 digits with 2 implied decimals and is stored as the exact
// decimal digits/100. LANCAMENTO numbers the entries in insertion order.
//
// Outside a posting run each call inserts its row at once, with a statement
// prepared for the call. Result 0 when the row was inserted; 1 when the
// database refused it or the chart of accounts could not be read (reported
// through SQLERRDL); 2 when the amount is not 12 digits (nothing is inserted:
// such an amount has no value to post); 3 when the account is blank or not in
// the company's chart of accounts (CTBAPLCT): the ledger never holds an entry
// it cannot attribute, whatever the caller checked before. A refused account
// is told in one line on stderr; nothing is inserted or held.
//
// Inside a posting run (posting_run.hpp) the rows of the invoice being posted
// are held on the connection and written in one execution of the INSERT over
// an array of parameter sets when the invoice's posted flag is set (HDRFLAGU
// writes them first, in the same transaction, and fails when they fail): on a
// server database the whole invoice travels in one round trip instead of one
// per entry. A call then answers 0 when its row is held, or 2 as above. The
// rows held are dropped, never written, when the next call belongs to another
// invoice, when the flag is set for another invoice and when the run starts or
// ends, so rows of an invoice that was rolled back never reach the ledger. An
// invoice with more entries than the array holds has the full array written
// at once, within its transaction (result 1 when that fails).
//
// The INSERT is prepared once per run and kept, its parameters bound once to
// the array below, row by row.
#include "chart.hpp"
#include "frame/frame.hpp"
#include "journal.hpp"
#include "posting_run.hpp"
#include "prepared.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using frame::Digits;
using frame::Handle;
using frame::succeeded;
using frame::Text;
using host::PreparedStatement;

constexpr std::string_view kInsertInto =
    "INSERT INTO CTBALCON (TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, DEB_CRED, ORIGEM, "
    "COD_CONSTANTE, APLICACAO, COD_CONTROLE, VALOR, DATA_LANCTO, DATA_EMISSAO, COMPLEMENTO, NUM_CONSTANTE, HISTORICO, "
    "SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA, NUM_NOTA, LINHA_NOTA, CODIGOEMP, UNIDADE) VALUES ";
constexpr std::string_view kRowValues = "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const std::string kInsertOneRow = std::string(kInsertInto) + std::string(kRowValues);
PreparedStatement insert(kInsertOneRow.c_str());

constexpr SQLUSMALLINT kAmountParameter = 11;
constexpr std::size_t kParameters = 24;
// The widths of the 24 stored values, in parameter order; the amount's
// buffer holds its decimal text ("9999999999.99" at most).
constexpr std::size_t kWidths[kParameters] = {10, 10, 5, 11, 11, 1, 2, 1, 15, 5, 13, 8,
                                              8,  16, 2, 55, 3,  1, 5, 1, 10, 2, 2,  8};
constexpr std::size_t offsetOf(std::size_t parameter) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < parameter; ++i)
    offset += kWidths[i];
  return offset;
}

struct Row {
  char bytes[offsetOf(kParameters)];
  SQLLEN lengths[kParameters];
  char *at(std::size_t parameter) { return bytes + offsetOf(parameter); }
  // Copies a field into the buffer of parameter P + 1, whose width it has.
  template <std::size_t P, class Field> void put(const Field &field) {
    static_assert(Field::width == kWidths[P], "field and column of different widths");
    std::memcpy(at(P), field.bytes, Field::width);
    lengths[P] = static_cast<SQLLEN>(Field::width);
  }
};

// The rows held for the invoice being posted: 128 is the most a line of
// every tax (16 entries) times 8 lines gives, so an ordinary invoice is one
// execution.
constexpr std::size_t kHeldRows = 128;
Row rows[kHeldRows];
std::size_t heldRows = 0;
SQLUSMALLINT rowStatus[kHeldRows];
SQLULEN rowsProcessed = 0;

// The row of a call outside a run, written at once.
Row single;

// Binds the 24 values of the row as the parameters numbered from `first` on.
bool bindRow(SQLHSTMT h, Row &row, SQLUSMALLINT first) {
  for (std::size_t i = 0; i < kParameters; ++i) {
    const auto number = static_cast<SQLUSMALLINT>(first + i);
    const SQLSMALLINT type = i + 1 == kAmountParameter ? SQL_DECIMAL : SQL_CHAR;
    const SQLULEN size = i + 1 == kAmountParameter ? 12 : kWidths[i];
    if (!succeeded(SQLBindParameter(h, number, SQL_PARAM_INPUT, SQL_C_CHAR, type, size,
                                    i + 1 == kAmountParameter ? 2 : 0, row.at(i), static_cast<SQLLEN>(kWidths[i]),
                                    &row.lengths[i])))
      return false;
  }
  return true;
}

// Binds the one-row INSERT to `base` and, row by row, to the rows after it.
bool bind(SQLHSTMT h, Row *base) {
  return succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(Row)), 0)) &&
         succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, rowStatus, 0)) &&
         succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &rowsProcessed, 0)) && bindRow(h, *base, 1);
}

// Inserts `count` rows from `base` (bound there when the statement is
// prepared now) in one execution. False when any of them was not inserted.
bool writeRows(const frame::SessionContext &session, Row *base, std::size_t count) {
  const PreparedStatement::Readiness readiness = insert.ready(session);
  if (readiness == PreparedStatement::Readiness::Failed)
    return false;
  SQLHSTMT h = insert.handle();
  bool written = readiness == PreparedStatement::Readiness::Kept || bind(h, base);
  if (written) {
    std::fill(rowStatus, rowStatus + count, static_cast<SQLUSMALLINT>(SQL_PARAM_UNUSED));
    rowsProcessed = 0;
    const SQLRETURN result =
        succeeded(SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0)) ? SQLExecute(h)
                                                                                                     : SQL_ERROR;
    written = succeeded(result) && rowsProcessed == count;
    // SQL_SUCCESS means every set went in; with SQL_SUCCESS_WITH_INFO some
    // may have failed, and each set's status must say it did not.
    for (std::size_t i = 0; written && result == SQL_SUCCESS_WITH_INFO && i < count; ++i)
      written = rowStatus[i] == SQL_PARAM_SUCCESS || rowStatus[i] == SQL_PARAM_SUCCESS_WITH_INFO;
  }
  if (!written) {
    insert.report(session);
    insert.drop();
    return false;
  }
  insert.done();
  return true;
}

// On PostgreSQL the held rows and the posted-flag update go as one statement
// text, a multi-row INSERT followed by the UPDATE, every value a bound
// parameter: the driver sends both in one round trip. Sets `flagRows` to the
// rows the update changed; false when either statement failed or the INSERT
// did not write every row.
bool writeRowsWithFlag(const frame::SessionContext &session, std::size_t count,
                       const host::postingrun::FlagUpdate &flag, SQLLEN &flagRows) {
  std::string sql(kInsertInto);
  for (std::size_t i = 0; i < count; ++i)
    sql.append(i == 0 ? "" : ", ").append(kRowValues);
  sql.append("; ").append(flag.sql);

  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!succeeded(SQLAllocHandle(SQL_HANDLE_STMT, session.connection->get(), &h))) {
    host::reportFailure(SQL_NULL_HSTMT, session);
    return false;
  }
  bool written = succeeded(SQLPrepare(h, reinterpret_cast<SQLCHAR *>(sql.data()), SQL_NTS));
  for (std::size_t i = 0; written && i < count; ++i)
    written = bindRow(h, rows[i], static_cast<SQLUSMALLINT>(1 + i * kParameters));
  written = written && flag.bind(h, static_cast<SQLUSMALLINT>(1 + count * kParameters));
  SQLLEN inserted = 0, updated = 0;
  written = written && succeeded(SQLExecute(h)) && succeeded(SQLRowCount(h, &inserted)) &&
            inserted == static_cast<SQLLEN>(count) && succeeded(SQLMoreResults(h)) &&
            succeeded(SQLRowCount(h, &updated));
  if (written)
    flagRows = updated;
  else
    host::reportFailure(h, session);
  SQLFreeHandle(SQL_HANDLE_STMT, h);
  return written;
}

bool writeHeld(const frame::SessionContext &session, const host::postingrun::FlagUpdate &flag, SQLLEN &flagRows) {
  const std::size_t count = heldRows;
  heldRows = 0;
  if (count == 0)
    return true;
  if (*session.dbmsName == std::string_view("POSTGRESQL     "))
    return writeRowsWithFlag(session, count, flag, flagRows);
  return writeRows(session, rows, count);
}

// A full array is written on its own, before the invoice's flag.
bool writeFullArray(const frame::SessionContext &session) {
  const std::size_t count = heldRows;
  heldRows = 0;
  return writeRows(session, rows, count);
}
void dropHeld() { heldRows = 0; }
const host::postingrun::HeldWork heldWork{writeHeld, dropHeld};

// The amount's decimal text: the integer digits without leading zeros ("0"
// when there are none), a point and the two decimals. False when a byte is
// not a digit.
bool amountText(const Digits<12> &amount, char *text, SQLLEN &length) {
  for (char c : amount.bytes)
    if (c < '0' || c > '9')
      return false;
  std::size_t first = 0;
  while (first < 9 && amount.bytes[first] == '0')
    ++first;
  const std::size_t integerDigits = 10 - first;
  std::memcpy(text, amount.bytes + first, integerDigits);
  text[integerDigits] = '.';
  std::memcpy(text + integerDigits + 1, amount.bytes + 10, 2);
  length = static_cast<SQLLEN>(integerDigits + 3);
  return true;
}

// The account as one line of text can show it.
std::string printable(const Text<11> &account) {
  std::string shown(account.view().substr(0, account.view().find_last_not_of(' ') + 1));
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return shown;
}

// 0 when the entry's account may be written; otherwise the result of the call.
frame::CallStatus checkAccount(const frame::SessionContext &session, const Text<2> &company, const Text<11> &account,
                               const Digits<10> &invoiceNumber, const Digits<2> &lineNumber) {
  const host::ChartAnswer answer = host::chartAnswer(session, company, account);
  if (answer == host::ChartAnswer::InChart)
    return 0;
  if (answer == host::ChartAnswer::Unreadable)
    return 1;
  const std::string why = answer == host::ChartAnswer::Blank
                              ? std::string("its account is blank")
                              : "account '" + printable(account) + "' is not in the chart of accounts of company " +
                                    std::string(company.view()) + " (CTBAPLCT)";
  std::fprintf(stderr, "ENTRYINS: entry of invoice %.10s line %.2s refused: %s\n", invoiceNumber.bytes,
               lineNumber.bytes, why.c_str());
  return 3;
}

} // namespace

MODULE_ENTRY frame::EntryResult
ENTRYINS(Text<10> *documentType, Digits<10> *documentNumber, Text<5> *batchCode, Text<11> *account,
         Text<11> *linkedCode, Text<1> *debitCredit, Text<2> *origin, Text<1> *constantCode, Text<15> *application,
         Text<5> *controlCode, Digits<12> *amount, Digits<8> *postingDate, Digits<8> *emissionDate,
         Text<16> *complement, Digits<2> *constantNumber, Text<55> *history, Digits<3> *sequence, Text<1> *partnerType,
         Digits<5> *customer, Text<1> *invoiceType, Digits<10> *invoiceNumber, Digits<2> *lineNumber, Text<2> *company,
         Text<8> *unit, Text<15> *dbmsName, Handle *environment, Handle *connection) {
  host::journal("ENTRYINS", *documentType, *documentNumber, *batchCode, *account, *linkedCode, *debitCredit, *origin,
                *constantCode, *application, *controlCode, *amount, *postingDate, *emissionDate, *complement,
                *constantNumber, *history, *sequence, *partnerType, *customer, *invoiceType, *invoiceNumber,
                *lineNumber, *company, *unit, *dbmsName, *environment, *connection);

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  const bool inRun = host::postingrun::current(connection->get()) != 0;
  if (inRun) {
    // Rows held for another invoice are dropped here; a full array goes now.
    host::postingrun::hold(heldWork, host::postingrun::invoiceKey(*company, *unit, *invoiceType, *invoiceNumber));
    if (heldRows == kHeldRows && !writeFullArray(session))
      return 1;
  }
  Row &row = inRun ? rows[heldRows] : single;
  if (!amountText(*amount, row.at(kAmountParameter - 1), row.lengths[kAmountParameter - 1]))
    return 2;
  if (const frame::CallStatus refused = checkAccount(session, *company, *account, *invoiceNumber, *lineNumber);
      refused != 0)
    return refused;
  row.put<0>(*documentType);
  row.put<1>(*documentNumber);
  row.put<2>(*batchCode);
  row.put<3>(*account);
  row.put<4>(*linkedCode);
  row.put<5>(*debitCredit);
  row.put<6>(*origin);
  row.put<7>(*constantCode);
  row.put<8>(*application);
  row.put<9>(*controlCode);
  row.put<11>(*postingDate);
  row.put<12>(*emissionDate);
  row.put<13>(*complement);
  row.put<14>(*constantNumber);
  row.put<15>(*history);
  row.put<16>(*sequence);
  row.put<17>(*partnerType);
  row.put<18>(*customer);
  row.put<19>(*invoiceType);
  row.put<20>(*invoiceNumber);
  row.put<21>(*lineNumber);
  row.put<22>(*company);
  row.put<23>(*unit);

  if (inRun) {
    ++heldRows;
    host::postingrun::holdLine(static_cast<unsigned>(lineNumber->number()));
    return 0;
  }
  return writeRows(session, &single, 1) ? 0 : 1;
}
