// The floor of a posting run: the database work of INVPOSTG and the host
// modules it calls, done directly on the same driver with nothing in between,
// so that the run's cost can be judged against it.
//
//   - the same selection statement text, executed once, its 31 columns bound
//     as text and every row read in one pass, the amounts turned into cents,
//     the lines kept in memory and the statement released before posting;
//   - per line, the item's accounts for its fiscal code from VNDAITCE: by
//     default one execution per line of a prepared lookup with bound
//     parameters (the same per-line round trip the item-account lookup makes);
//     with --accounts preload, one query of all the unit's rows up front;
//     with --accounts direct, a statement per line with the values written
//     into its text, as the item-account lookup itself runs it;
//   - the chart of accounts read once, for the history texts and linked codes;
//   - per invoice: autocommit off, the invoice's entries through one prepared
//     INSERT into CTBALCON with bound parameters (the host's entry insert,
//     same statement and bindings) executed once over an array of parameter
//     sets, one per entry (with --entries row: executed once per entry), the
//     posted flag through one prepared UPDATE, commit, autocommit on;
//   - the posted period recorded at the end.
//
// Usage: bench_floor --engine sqlite|pg|mariadb --connect "<ODBC connection string>"
//                    [--accounts lookup|preload|direct] [--entries invoice|row]
// Prints one RESULT line (see bench_common.hpp) for bench/run.sh.
#include "bench_common.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using bench::check;
using bench::Connection;
using bench::Engine;
namespace period = bench::period;

// The selection of the posting run.
std::string selectionText() {
  return "SELECT 'F', ANFCD_TIPO_NOTA, ANFCD_NUM_NOTA, ANFCD_TIPO_EMPR, ANFCD_CLIENTE, ANFCD_DATA_EMISSAO, "
         "ANFCD_TIPO_OPER, ANFCD_TIPO_NF, ANFCD_SERIE_NF, ANFCD_TOT_DUPL, ANFLN_LINHA_NOTA, ANFLN_PRODUTO, "
         "ANFLN_COD_FISCAL, ANFLN_APLICACAO, ANFLN_VALOR_IPI, ANFLN_VALOR_ICMS, ANFLN_VALOR_DIF, ANFLN_VALOR_ISS, "
         "ANFLN_VALOR_SUBST, ANFLN_VALOR_PIS, ANFLN_VALOR_COFINS, ANFLN_VALOR_LINHA, AEMPR_CONTA, AVITM_CNT_RECEITA, "
         "AVITM_CNT_DESP_IPI, AVITM_CNT_DESP_ICM, AVITM_CNT_DESP_DIF, AVITM_CNT_DESP_ISS, AVITM_CNT_DESP_PIS, "
         "AVITM_CNT_DESP_COF, AVITM_CNT_DESP_SUB"
         " FROM VNDANFCD, VNDANFLN, SUPAEMPR, VNDAVITM"
         " WHERE " +
         bench::periodConditions() + " AND " + bench::selectedLineConditions() + " ORDER BY 2, 3, 11, 1";
}

constexpr long kMaxLines = 89999;

// Column widths of the selection, in select-list order.
constexpr std::array<std::size_t, 31> kWidths = {1,  1,  10, 1,  5,  8,  3,  3,  3,  14, 2,  16, 4,  15, 14, 14,
                                                 14, 14, 14, 14, 14, 14, 11, 11, 11, 11, 11, 11, 11, 11, 11};

// The accounts of a line, in the order the posting table names them.
enum Account {
  Customer,
  Revenue,
  IpiExpense,
  IcmsExpense,
  DifExpense,
  IssExpense,
  PisExpense,
  CofinsExpense,
  SubstExpense
};
// The amounts of a line, in cents.
enum Amount { Receivables, Ipi, Icms, Dif, Iss, Subst, Pis, Cofins, LineValue };

struct Line {
  char invoiceType[1];
  char invoiceNumber[10];
  char partnerType[1];
  char customer[5];
  char emissionDate[8];
  char operationType[3];
  char documentType[3];
  char series[3];
  char lineNumber[2];
  char item[16];
  char fiscalCode[4];
  char application[15];
  std::int64_t amounts[9];
  char accounts[9][11];
};

// A fetched value into its field: padded with the field's blank; a NULL keeps
// the blank.
void take(char *field, std::size_t width, const char *value, SQLLEN indicator, char blank) {
  std::size_t n = 0;
  if (indicator != SQL_NULL_DATA)
    n = std::min(indicator < 0 ? std::strlen(value) : static_cast<std::size_t>(indicator), width);
  std::memcpy(field, value, n);
  std::memset(field + n, blank, width - n);
}

// The driver's decimal text in cents, rounded half away from zero; blank text
// is zero. Stops the program on anything else, as the posting run would stop
// loading.
std::int64_t cents(const char *text) {
  const char *p = text;
  while (*p == ' ')
    ++p;
  bool negative = false;
  if (*p == '-' || *p == '+')
    negative = *p++ == '-';
  std::int64_t whole = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9')
    whole = whole * 10 + (*p++ - '0'), ++digits;
  int decimals[3] = {0, 0, 0};
  if (*p == '.') {
    ++p;
    // Digits past the third cannot change a rounding decided by the third.
    for (int i = 0; *p >= '0' && *p <= '9'; ++i, ++p)
      if (i < 3)
        decimals[i] = *p - '0';
  }
  while (*p == ' ')
    ++p;
  if (*p != '\0' || digits > 10)
    bench::fail(std::string("amount not understood: \"") + text + "\"");
  std::int64_t value = whole * 100 + decimals[0] * 10 + decimals[1] + (decimals[2] >= 5 ? 1 : 0);
  return negative ? -value : value;
}

// The amount as the host's entry insert binds it: integer digits without
// leading zeros ("0" when none), a point, two decimals.
SQLLEN amountText(std::int64_t value, char *text) {
  char digits[24];
  const int n = std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(value));
  std::memcpy(text, digits, n - 2);
  text[n - 2] = '.';
  std::memcpy(text + n - 1, digits + n - 2, 2);
  return n + 1;
}

// The history text the host's HISTTEXT gives an entry: the account name
// without trailing spaces, a space, "NF", a space, the series and "/" when
// the series is not blank, and the invoice number without leading zeros; the
// name is cut so the whole fits 55 characters.
void historyText(char *out, const char *name40, const Line &line) {
  char document[55];
  std::size_t length = 0;
  auto append = [&](const char *piece, std::size_t n) {
    n = std::min(n, sizeof document - length);
    std::memcpy(document + length, piece, n);
    length += n;
  };
  append("NF ", 3);
  std::size_t seriesEnd = 3, seriesStart = 0;
  while (seriesEnd > 0 && line.series[seriesEnd - 1] == ' ')
    --seriesEnd;
  while (seriesStart < seriesEnd && line.series[seriesStart] == ' ')
    ++seriesStart;
  if (seriesEnd > seriesStart) {
    append(line.series + seriesStart, seriesEnd - seriesStart);
    append("/", 1);
  }
  std::size_t first = 0;
  while (first < 9 && line.invoiceNumber[first] == '0')
    ++first;
  append(line.invoiceNumber + first, 10 - first);

  std::size_t nameLength = 40;
  while (nameLength > 0 && name40[nameLength - 1] == ' ')
    --nameLength;
  const std::size_t room = 55 - length;
  if (nameLength > 0)
    nameLength = std::min(nameLength, room > 0 ? room - 1 : 0);
  std::memset(out, ' ', 55);
  std::size_t at = 0;
  if (nameLength > 0) {
    std::memcpy(out, name40, nameLength);
    at = nameLength + 1;
  }
  std::memcpy(out + at, document, std::min(length, 55 - at));
}

// A prepared statement whose parameters are bound once to fixed buffers.
class Prepared {
public:
  Prepared(Connection &db, const std::string &sql) : statement_(db.conn()), h_(statement_.handle()) {
    std::string text = sql;
    check(SQLPrepare(h_, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), SQL_HANDLE_STMT, h_, sql);
  }
  void bindText(SQLUSMALLINT number, char *buffer, std::size_t width, SQLLEN *length) {
    *length = static_cast<SQLLEN>(width);
    check(SQLBindParameter(h_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, width, 0, buffer,
                           static_cast<SQLLEN>(width), length),
          SQL_HANDLE_STMT, h_, "binding a parameter");
  }
  void bindDecimal(SQLUSMALLINT number, char *buffer, std::size_t size, SQLLEN *length) {
    check(SQLBindParameter(h_, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 12, 2, buffer,
                           static_cast<SQLLEN>(size), length),
          SQL_HANDLE_STMT, h_, "binding a parameter");
  }
  void bindColumn(SQLUSMALLINT number, char *buffer, std::size_t width, SQLLEN *length) {
    check(SQLBindCol(h_, number, SQL_C_CHAR, buffer, static_cast<SQLLEN>(width + 1), length), SQL_HANDLE_STMT, h_,
          "binding a column");
  }
  void execute(std::string_view what) { check(SQLExecute(h_), SQL_HANDLE_STMT, h_, what); }
  SQLHSTMT handle() const { return h_; }

private:
  database::Statement statement_;
  SQLHSTMT h_;
};

struct ChartEntry {
  char name[40];
  char code[11];
};

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[9];
  std::strftime(text, sizeof text, "%Y%m%d", &local);
  return text;
}

std::vector<Line> loadLines(Connection &db) {
  std::vector<Line> lines;
  lines.reserve(kMaxLines);
  const database::Statement selection(db.conn());
  const SQLHSTMT h = selection.handle();
  std::string text = selectionText();
  check(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), SQL_HANDLE_STMT, h, text);
  char columns[31][16];
  SQLLEN indicators[31];
  for (SQLUSMALLINT c = 0; c < 31; ++c)
    check(SQLBindCol(h, c + 1, SQL_C_CHAR, columns[c], static_cast<SQLLEN>(kWidths[c] + 1), &indicators[c]),
          SQL_HANDLE_STMT, h, "binding the selection");
  for (;;) {
    const SQLRETURN fetched = SQLFetch(h);
    if (fetched == SQL_NO_DATA)
      break;
    if (fetched != SQL_SUCCESS)
      check(SQL_ERROR, SQL_HANDLE_STMT, h, "fetching a selected line");
    if (static_cast<long>(lines.size()) >= kMaxLines)
      bench::fail("more than 89,999 lines selected");
    Line &line = lines.emplace_back();
    auto field = [&](int c, char *to, std::size_t width, char blank) {
      take(to, width, columns[c], indicators[c], blank);
    };
    field(1, line.invoiceType, 1, ' ');
    field(2, line.invoiceNumber, 10, '0');
    field(3, line.partnerType, 1, ' ');
    field(4, line.customer, 5, '0');
    field(5, line.emissionDate, 8, '0');
    field(6, line.operationType, 3, ' ');
    field(7, line.documentType, 3, ' ');
    field(8, line.series, 3, ' ');
    field(10, line.lineNumber, 2, '0');
    field(11, line.item, 16, ' ');
    field(12, line.fiscalCode, 4, ' ');
    field(13, line.application, 15, ' ');
    // Receivables total (column 10), then the eight line amounts (15 to 22).
    line.amounts[Receivables] = indicators[9] == SQL_NULL_DATA ? 0 : cents(columns[9]);
    for (int a = 0; a < 8; ++a)
      line.amounts[Ipi + a] = indicators[14 + a] == SQL_NULL_DATA ? 0 : cents(columns[14 + a]);
    for (int a = 0; a < 9; ++a)
      field(22 + a, line.accounts[a], 11, ' ');
  }
  return lines;
}

// The options of a run: the engine, the connection, and how the item
// accounts are read and the entries written.
struct Options {
  Engine engine;
  std::string connect;
  std::string accountsMode; // lookup, preload or direct
  std::string entriesMode;  // invoice or row
};

Options readOptions(int argc, char **argv) {
  const char *usage = "bench_floor --engine sqlite|pg|mariadb --connect \"<ODBC connection string>\" [--accounts "
                      "lookup|preload|direct] [--entries invoice|row]";
  bench::Arguments args(argc, argv);
  args.allowOnly({"engine", "connect", "accounts", "entries"}, usage);
  if (!args.has("engine") || !args.has("connect"))
    bench::fail(std::string("usage: ") + usage);
  Options o{bench::parseEngine(args.get("engine")), args.get("connect"), args.get("accounts", "lookup"),
            args.get("entries", "invoice")};
  if (o.accountsMode != "lookup" && o.accountsMode != "preload" && o.accountsMode != "direct")
    bench::fail("--accounts is lookup, preload or direct");
  if (o.entriesMode != "invoice" && o.entriesMode != "row")
    bench::fail("--entries is invoice or row");
  return o;
}

// The chart of accounts of the company: name and code per account.
using Chart = std::unordered_map<std::string, ChartEntry>;

Chart readChart(Connection &db) {
  Chart chart;
  for (const auto &row : db.query("SELECT APLCT_CONTA, APLCT_NOME, APLCT_CONTA FROM CTBAPLCT WHERE APLCT_EMPRESA = '" +
                                  std::string(period::kCompany) + "'")) {
    ChartEntry entry;
    take(entry.name, 40, row[1].value_or("").c_str(), SQL_NTS, ' ');
    take(entry.code, 11, row[2].value_or("").c_str(), SQL_NTS, ' ');
    std::string key = row[0].value_or("");
    key.resize(11, ' ');
    chart.emplace(std::move(key), entry);
  }
  return chart;
}

// The item's accounts of each line: a prepared per-line lookup, a statement
// per line with its values in the text, or all rows of the unit read up front.
class ItemAccounts {
public:
  ItemAccounts(Connection &db, const std::string &mode)
      : db_(db), mode_(mode),
        lookup_(db, "SELECT AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
                    "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
                    "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB FROM VNDAITCE "
                    "WHERE AITCE_EMPRESA = ? AND AITCE_UNIDADE = ? AND AITCE_COD_ITEM = ? AND "
                    "AITCE_COD_FISCAL = ?") {
    std::memcpy(key_.company, period::kCompany.data(), 2);
    std::memcpy(key_.unit, period::kUnit.data(), 8);
    lookup_.bindText(1, key_.company, 2, &key_.lengths[0]);
    lookup_.bindText(2, key_.unit, 8, &key_.lengths[1]);
    lookup_.bindText(3, key_.item, 16, &key_.lengths[2]);
    lookup_.bindText(4, key_.fiscal, 4, &key_.lengths[3]);
    for (SQLUSMALLINT c = 0; c < 11; ++c)
      lookup_.bindColumn(c + 1, columns_[c], c == 0 ? 8 : 11, &indicators_[c]);
    if (mode_ == "preload")
      preload();
  }
  ItemAccounts(const ItemAccounts &) = delete;
  ItemAccounts &operator=(const ItemAccounts &) = delete;

  // Sets the line's revenue and expense accounts where its item has a row.
  void fill(Line &line) {
    if (mode_ == "lookup")
      lookUp(line);
    else if (mode_ == "direct")
      lookUpDirect(line);
    else
      takePreloaded(line);
  }

private:
  // Columns 3, 5 to 11 of the lookup (revenue, then the seven expense
  // accounts in the lookup's order IPI, ICMS, DIF, ISS, PIS, COFINS, SUBST).
  static constexpr int kLookupColumn[9] = {-1, 2, 4, 5, 6, 7, 8, 9, 10};

  void takeColumns(Line &line) {
    for (int a = Revenue; a <= SubstExpense; ++a)
      take(line.accounts[a], 11, columns_[kLookupColumn[a]], indicators_[kLookupColumn[a]], ' ');
  }

  void lookUp(Line &line) {
    std::memcpy(key_.item, line.item, 16);
    std::memcpy(key_.fiscal, line.fiscalCode, 4);
    lookup_.execute("looking up the item's accounts");
    const SQLRETURN fetched = SQLFetch(lookup_.handle());
    if (fetched == SQL_SUCCESS)
      takeColumns(line);
    else if (fetched != SQL_NO_DATA)
      check(SQL_ERROR, SQL_HANDLE_STMT, lookup_.handle(), "fetching the item's accounts");
    SQLFreeStmt(lookup_.handle(), SQL_CLOSE);
  }

  // As the item-account lookup runs it: a statement allocated per line, the
  // values written into the text, executed, fetched once, dropped.
  void lookUpDirect(Line &line) {
    SQLHSTMT h;
    check(SQLAllocHandle(SQL_HANDLE_STMT, db_.conn(), &h), SQL_HANDLE_DBC, db_.conn(), "allocating a lookup");
    std::string text = "SELECT AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
                       "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
                       "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB FROM VNDAITCE WHERE "
                       "AITCE_EMPRESA = '" +
                       std::string(period::kCompany) + "' AND AITCE_UNIDADE = '" + std::string(period::kUnit) +
                       "' AND AITCE_COD_ITEM = '" + std::string(line.item, 16) + "' AND AITCE_COD_FISCAL = '" +
                       std::string(line.fiscalCode, 4) + "'";
    check(SQLExecDirect(h, reinterpret_cast<SQLCHAR *>(text.data()), SQL_NTS), SQL_HANDLE_STMT, h, text);
    for (SQLUSMALLINT c = 0; c < 11; ++c)
      check(SQLBindCol(h, c + 1, SQL_C_CHAR, columns_[c], c == 0 ? 9 : 12, &indicators_[c]), SQL_HANDLE_STMT, h,
            "binding a lookup");
    const SQLRETURN fetched = SQLFetch(h);
    if (fetched == SQL_SUCCESS)
      takeColumns(line);
    else if (fetched != SQL_NO_DATA)
      check(SQL_ERROR, SQL_HANDLE_STMT, h, "fetching the item's accounts");
    SQLFreeHandle(SQL_HANDLE_STMT, h);
  }

  void preload() {
    for (const auto &row :
         db_.query("SELECT AITCE_COD_ITEM, AITCE_COD_FISCAL, AITCE_CNT_RECEITA, AITCE_CNT_DESP_IPI, "
                   "AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, AITCE_CNT_DESP_PIS, "
                   "AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB FROM VNDAITCE WHERE AITCE_EMPRESA = '" +
                   std::string(period::kCompany) + "' AND AITCE_UNIDADE = '" + std::string(period::kUnit) + "'")) {
      std::string key = row[0].value_or("");
      key.resize(16, ' ');
      std::string fiscal = row[1].value_or("");
      fiscal.resize(4, ' ');
      auto &accounts = preloaded_[key + fiscal];
      for (int a = 1; a < 9; ++a)
        take(accounts[a].data(), 11, row[1 + a].value_or("").c_str(), SQL_NTS, ' ');
    }
  }

  void takePreloaded(Line &line) {
    const auto found = preloaded_.find(std::string(line.item, 16) + std::string(line.fiscalCode, 4));
    if (found != preloaded_.end())
      for (int a = Revenue; a <= SubstExpense; ++a)
        std::memcpy(line.accounts[a], found->second[a].data(), 11);
  }

  Connection &db_;
  const std::string mode_;
  struct {
    char company[2], unit[8], item[16], fiscal[4];
    SQLLEN lengths[4];
  } key_;
  char columns_[11][12];
  SQLLEN indicators_[11];
  Prepared lookup_;
  std::unordered_map<std::string, std::array<std::array<char, 11>, 9>> preloaded_;
};

// The ledger entries, through one prepared INSERT as the host's entry insert
// prepares it: per invoice, gathered in an array of parameter sets bound row
// by row and executed once; per entry, bound to the entry itself.
class EntryWriter {
public:
  EntryWriter(Connection &db, bool perInvoice, const std::string &postingDate, const Chart &chart)
      : perInvoice_(perInvoice), chart_(chart), held_(perInvoice ? kHeld : 0),
        insert_(db, "INSERT INTO CTBALCON (TIPO_DOCTO, NUM_DOCTO, COD_LOTE, CONTA_CONTABIL, CT_CONTRA_PARTIDA, "
                    "DEB_CRED, ORIGEM, COD_CONSTANTE, APLICACAO, COD_CONTROLE, VALOR, DATA_LANCTO, DATA_EMISSAO, "
                    "COMPLEMENTO, NUM_CONSTANTE, HISTORICO, SEQUENCIA, TIPO_EMPR, CLIENTE, TIPO_NOTA, NUM_NOTA, "
                    "LINHA_NOTA, CODIGOEMP, UNIDADE) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)") {
    EntryRow &bound = perInvoice_ ? held_[0] : entry_;
    if (perInvoice_)
      check(
          SQLSetStmtAttr(insert_.handle(), SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(EntryRow)), 0),
          SQL_HANDLE_STMT, insert_.handle(), "binding by rows");
    for (SQLUSMALLINT p = 0; p < 24; ++p) {
      std::memset(entry_.values[p], ' ', kEntryWidths[p]);
      entry_.lengths[p] = static_cast<SQLLEN>(kEntryWidths[p]);
      if (p == 10)
        insert_.bindDecimal(p + 1, bound.values[p], kEntryWidths[p], &bound.lengths[p]);
      else
        insert_.bindText(p + 1, bound.values[p], kEntryWidths[p], &bound.lengths[p]);
    }
    // The values that every entry of the run carries.
    set(2, period::kLotCode.data(), 5);
    set(6, "NF", 2);
    set(7, "G", 1);
    set(9, "PC011", 5); // the host's precheck control code for company "01", mode "1"
    set(11, postingDate.data(), 8);
    set(14, "01", 2);
    set(16, "000", 3);
    set(22, period::kCompany.data(), 2);
    set(23, period::kUnit.data(), 8);
  }
  EntryWriter(const EntryWriter &) = delete;
  EntryWriter &operator=(const EntryWriter &) = delete;

  // The values of the line that each of its entries carries.
  void startLine(const Line &line) {
    set(0, line.documentType, 3);
    set(1, line.invoiceNumber, 10);
    set(8, line.application, 15);
    set(12, line.emissionDate, 8);
    set(17, line.partnerType, 1);
    set(18, line.customer, 5);
    set(19, line.invoiceType, 1);
    set(20, line.invoiceNumber, 10);
    set(21, line.lineNumber, 2);
  }

  void write(const Line &line, char side, const char *account, std::int64_t amount) {
    set(3, account, 11);
    const auto found = chart_.find(std::string(account, 11));
    static const std::string blank(40, ' ');
    const char *blanks = blank.data();
    set(4, found == chart_.end() ? blanks : found->second.code, 11);
    set(5, &side, 1);
    entry_.lengths[10] = amountText(amount, entry_.values[10]);
    historyText(entry_.values[15], found == chart_.end() ? blanks : found->second.name, line);
    if (!perInvoice_) {
      insert_.execute("inserting a ledger entry");
      return;
    }
    if (heldCount_ == kHeld)
      writeHeld();
    held_[heldCount_++] = entry_;
  }

  // Writes the entries gathered so far.
  void writeHeld() {
    if (heldCount_ == 0)
      return;
    check(SQLSetStmtAttr(insert_.handle(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(heldCount_), 0),
          SQL_HANDLE_STMT, insert_.handle(), "sizing the array");
    insert_.execute("inserting the invoice's ledger entries");
    heldCount_ = 0;
  }

private:
  static constexpr std::size_t kEntryWidths[24] = {10, 10, 5, 11, 11, 1, 2, 1, 15, 5, 13, 8,
                                                   8,  16, 2, 55, 3,  1, 5, 1, 10, 2, 2,  8};
  static constexpr std::size_t kHeld = 256;
  struct EntryRow {
    char values[24][56];
    SQLLEN lengths[24];
  };

  void set(int p, const char *value, std::size_t n) { std::memcpy(entry_.values[p], value, n); }

  const bool perInvoice_;
  const Chart &chart_;
  EntryRow entry_{};
  std::vector<EntryRow> held_;
  std::size_t heldCount_ = 0;
  Prepared insert_;
};

// The posted flag of an invoice, through one prepared UPDATE.
class FlagUpdate {
public:
  explicit FlagUpdate(Connection &db)
      : update_(db, "UPDATE VNDANFCD SET ANFCD_FLAG_CTB = ? WHERE ANFCD_EMPRESA = ? AND "
                    "ANFCD_UNIDADE = ? AND ANFCD_TIPO_NOTA = ? AND ANFCD_NUM_NOTA = ?") {
    flag_.flag[0] = 'S';
    std::memcpy(flag_.company, period::kCompany.data(), 2);
    std::memcpy(flag_.unit, period::kUnit.data(), 8);
    update_.bindText(1, flag_.flag, 1, &flag_.lengths[0]);
    update_.bindText(2, flag_.company, 2, &flag_.lengths[1]);
    update_.bindText(3, flag_.unit, 8, &flag_.lengths[2]);
    update_.bindText(4, flag_.type, 1, &flag_.lengths[3]);
    update_.bindText(5, flag_.number, 10, &flag_.lengths[4]);
  }
  FlagUpdate(const FlagUpdate &) = delete;
  FlagUpdate &operator=(const FlagUpdate &) = delete;

  // The invoice the next mark() flags.
  void of(const Line &line) {
    std::memcpy(flag_.type, line.invoiceType, 1);
    std::memcpy(flag_.number, line.invoiceNumber, 10);
  }

  void mark() {
    update_.execute("marking the invoice as posted");
    SQLLEN rows = 0;
    SQLRowCount(update_.handle(), &rows);
    if (rows != 1)
      bench::fail("the posted flag of invoice " + std::string(flag_.number, 10) + " was not set");
  }

private:
  struct {
    char flag[1], company[2], unit[8], type[1], number[10];
    SQLLEN lengths[5];
  } flag_;
  Prepared update_;
};

// The tax pairs in posting order, with the line account of each expense.
struct TaxPair {
  Amount amount;
  Account expense;
};
constexpr TaxPair kTaxes[7] = {{Ipi, IpiExpense},     {Icms, IcmsExpense}, {Dif, DifExpense},      {Iss, IssExpense},
                               {Subst, SubstExpense}, {Pis, PisExpense},   {Cofins, CofinsExpense}};

// The payable account of each tax, by the line account of its expense.
std::array<std::string, 9> payableAccounts() {
  std::array<std::string, 9> payable;
  payable[IpiExpense] = period::kIpiPayable;
  payable[IcmsExpense] = period::kIcmsPayable;
  payable[DifExpense] = period::kDifPayable;
  payable[IssExpense] = period::kIssPayable;
  payable[PisExpense] = period::kPisPayable;
  payable[CofinsExpense] = period::kCofinsPayable;
  payable[SubstExpense] = period::kSubstPayable;
  return payable;
}

// Each invoice in a transaction of its own: its lines' accounts, their
// entries, its posted flag, commit.
void postInvoices(Connection &db, std::vector<Line> &lines, ItemAccounts &accounts, EntryWriter &entries,
                  FlagUpdate &flags) {
  const std::array<std::string, 9> payable = payableAccounts();
  std::size_t index = 0;
  while (index < lines.size()) {
    db.setAutocommit(false);
    const Line &first = lines[index];
    flags.of(first);
    for (; index < lines.size() && std::memcmp(lines[index].invoiceType, first.invoiceType, 1) == 0 &&
           std::memcmp(lines[index].invoiceNumber, first.invoiceNumber, 10) == 0;
         ++index) {
      Line &line = lines[index];
      accounts.fill(line);
      entries.startLine(line);
      if (line.amounts[Receivables] != 0) {
        entries.write(line, 'D', line.accounts[Customer], line.amounts[LineValue]);
        entries.write(line, 'C', line.accounts[Revenue], line.amounts[LineValue]);
      }
      for (const TaxPair &tax : kTaxes)
        if (line.amounts[tax.amount] != 0) {
          entries.write(line, 'C', payable[tax.expense].c_str(), line.amounts[tax.amount]);
          entries.write(line, 'D', line.accounts[tax.expense], line.amounts[tax.amount]);
        }
    }
    entries.writeHeld();
    flags.mark();
    db.commit();
    db.setAutocommit(true);
  }
}

// The posted period, as the host's period update records it.
void recordPeriod(Connection &db) {
  const std::string where = " WHERE APERI_EMPRESA = '" + std::string(period::kCompany) + "' AND APERI_UNIDADE = '" +
                            std::string(period::kUnit) + "' AND APERI_ORIGEM = 'NF'";
  if (db.scalar("SELECT COUNT(*) FROM CTBAPERI" + where) == "0")
    db.exec("INSERT INTO CTBAPERI (APERI_DATA, APERI_EMPRESA, APERI_UNIDADE, APERI_ORIGEM) VALUES ('" +
            std::string(period::kEndYyyymmdd) + "', '" + std::string(period::kCompany) + "', '" +
            std::string(period::kUnit) + "', 'NF')");
  else
    db.exec("UPDATE CTBAPERI SET APERI_DATA = '" + std::string(period::kEndYyyymmdd) + "'" + where);
}

} // namespace

static int benchMain(int argc, char **argv) {
  const Options o = readOptions(argc, argv);
  Connection db(o.connect, database::OdbcBehaviour::Odbc2);
  const std::string postingDate = today();
  const double started = bench::monotonicSeconds();

  std::vector<Line> lines = loadLines(db);
  const Chart chart = readChart(db);
  ItemAccounts accounts(db, o.accountsMode);
  EntryWriter entries(db, o.entriesMode == "invoice", postingDate, chart);
  FlagUpdate flags(db);
  postInvoices(db, lines, accounts, entries, flags);
  recordPeriod(db);

  const double seconds = bench::monotonicSeconds() - started;
  const long peakKb = bench::peakRssKb();
  const auto ledger = bench::summarizeLedger(db, o.engine);
  bench::printResult("floor", o.engine, seconds, ledger, peakKb,
                     "accounts=" + o.accountsMode + " entry_writes=" + o.entriesMode);
  return 0;
}

int main(int argc, char **argv) {
  return bench::runReportingFailures([&] { return benchMain(argc, argv); });
}
