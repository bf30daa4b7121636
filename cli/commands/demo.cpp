// The demo period: company 01 with its head office (unit MATRIZ) and a branch
// (unit FILIAL01), a chart of accounts, customers, items with a tax mix,
// fiscal codes, item-account rows for some items, and the sales invoices of
// February and March 2024. February is posted through the posting run and
// then closed, as a month whose books were delivered. Among the invoices of
// March are some that the posting leaves out on purpose: a cancelled one,
// one whose item has no sales parameters, one with nothing to post, and one
// of April.
#include "codepage.hpp"
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "store/trail.hpp"

#include "itemaccount/item_account.hpp"

#include <map>

namespace ledger {

namespace {

// These company and unit codes go into every row below, always written with widths of 2 and 8
// respectively.
const std::string kCompany = "01";
const std::string kHeadOffice = "MATRIZ";
const std::string kBranch = "FILIAL01";

// The rows the demo wrote, per table, for its audit trail record.
std::map<std::string, long long> written;

// Builds one parameterised INSERT for the table and runs it once per row, so with columns {A, B}
// on table T the statement is INSERT INTO T (A, B) VALUES (?, ?). Each row must hold one Param per
// column, in the order of `columns`.
void insert(Connection &db, const std::string &table, const std::vector<std::string> &columns,
            const std::vector<std::vector<Param>> &rows) {
  // Counted before the rows run and summed over every call for the same table; loadDemo reads the
  // totals only after every writer has returned.
  written[table] += static_cast<long long>(rows.size());
  std::string sql = "INSERT INTO " + table + " (";
  std::string marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // The first column gets no leading separator, and `marks` grows in step with it, so there is
    // exactly one placeholder per column.
    sql += (i ? ", " : "") + columns[i];
    marks += i ? ", ?" : "?";
  }
  sql += ") VALUES (" + marks + ")";
  // Each row is copied, so converting its text parameters leaves the caller's vector unchanged;
  // null parameters and non-CHAR ones such as decimals pass through as given.
  for (auto row : rows) {
    // The demo's text is written here in UTF-8; the fields hold it in their
    // code page, padded to their width in characters.
    for (Param &p : row)
      if (p.sqlType == SQL_CHAR && !p.isNull)
        p = text(codepage::toStored(trimmed(p.value)), p.columnSize);
    db.exec(sql, row);
  }
}

// The payable and recoverable accounts of the company, and the chart.
void companyAccounts(Connection &db) {
  // A single row of 17 values naming the company's payable and recoverable accounts, every one of
  // which also appears in the chart below. Its EMPRESA column is what loadDemo queries to tell
  // whether company 01 is already present.
  insert(db, "GRLAPCTB",
         {"EMPRESA", "CT_DIFER_ICMS_ENT", "CT_DIFER_ICMS_SAI", "CT_ICMS_RECUPERAR", "CT_IPI_RECUPERAR",
          "CT_ISS_RECUPERAR", "CT_PIS_RECUPERAR", "CT_COFINS_RECUPERA", "CT_ESTQ_DE_TERC", "CT_ESTQ_EM_TERC",
          "CT_IPI_RECOLHER", "CT_ICMS_RECOLHER", "CT_ISS_RECOLHER", "CT_PIS_RECOLHER", "CT_COFINS_RECOLHER",
          "CT_SUBT_RECOLHER", "CT_AJUSTE_INVENT"},
         {{text(kCompany, 2), text("11303001", 11), text("21303001", 11), text("11302001", 11), text("11301001", 11),
           text("11304001", 11), text("11305001", 11), text("11306001", 11), text("11401001", 11), text("11402001", 11),
           text("21301001", 11), text("21302001", 11), text("21304001", 11), text("21305001", 11), text("21306001", 11),
           text("21307001", 11), text("41901001", 11)}});

  // 32 accounts, each written with an empty second name, type value A and date 20240101. The
  // customers' accounts 11201001 to 11201003 are the ones SUPAEMPR names below.
  const std::vector<std::pair<std::string, std::string>> chart = {
      {"11201001", "Clientes - Comércio Andrade & Filhos"},
      {"11201002", "Clientes - Ferragens São João"},
      {"11201003", "Clientes - Construtora Ribeirão Preto"},
      {"11301001", "IPI a recuperar"},
      {"11302001", "ICMS a recuperar"},
      {"11303001", "ICMS DIFAL entradas"},
      {"11304001", "ISS a recuperar"},
      {"11305001", "PIS a recuperar"},
      {"11306001", "COFINS a recuperar"},
      {"11401001", "Estoque de terceiros"},
      {"11402001", "Estoque em poder de terceiros"},
      {"21301001", "IPI a recolher"},
      {"21302001", "ICMS a recolher"},
      {"21303001", "ICMS DIFAL a recolher"},
      {"21304001", "ISS a recolher"},
      {"21305001", "PIS a recolher"},
      {"21306001", "COFINS a recolher"},
      {"21307001", "ICMS ST a recolher"},
      {"31101001", "Receita de venda de produtos"},
      {"31101002", "Receita de venda interestadual"},
      {"31102001", "Receita de serviços"},
      {"33101001", "IPI sobre vendas"},
      {"33102001", "ICMS sobre vendas"},
      {"33102002", "ICMS sobre vendas interestaduais"},
      {"33103001", "ICMS DIFAL sobre vendas"},
      {"33104001", "ISS sobre serviços"},
      {"33105001", "PIS sobre faturamento"},
      {"33106001", "COFINS sobre faturamento"},
      {"33107001", "ICMS ST sobre vendas"},
      {"41101001", "Custo dos produtos vendidos"},
      {"41201001", "Devoluções de vendas"},
      {"41901001", "Ajustes de inventário"},
  };
  std::vector<std::vector<Param>> rows;
  for (const auto &[account, name] : chart)
    rows.push_back(
        {text(kCompany, 2), text(account, 11), text(name, 40), text("", 40), text("A", 1), text("20240101", 8)});
  insert(db, "CTBAPLCT", {"APLCT_EMPRESA", "APLCT_CONTA", "APLCT_NOME", "APLCT_NOME_2", "APLCT_TIPO", "APLCT_DATA"},
         rows);
}

void partnersAndItems(Connection &db) {
  // Customers 00001 to 00003, whose codes the invoices' customer field refers to, each with its
  // own receivable account from the chart.
  insert(db, "SUPAEMPR", {"AEMPR_TIPO", "AEMPR_CODIGO", "AEMPR_NOME", "AEMPR_CONTA"},
         {{text("C", 1), text("00001", 5), text("Comércio Andrade & Filhos Ltda", 40), text("11201001", 11)},
          {text("C", 1), text("00002", 5), text("Ferragens São João", 40), text("11201002", 11)},
          {text("C", 1), text("00003", 5), text("Construtora Ribeirão Preto", 40), text("11201003", 11)}});

  std::vector<std::vector<Param>> fiscal;
  for (const auto &[code, name] :
       std::vector<std::pair<std::string, std::string>>{{"5102", "Venda de mercadoria no estado"},
                                                        {"6102", "Venda de mercadoria para outro estado"},
                                                        {"5933", "Prestação de serviço"},
                                                        {"5910", "Remessa em bonificação"},
                                                        {"5949", "Outra saída não especificada"}})
    fiscal.push_back({text(kCompany, 2), text(kHeadOffice, 8), text(code, 4), text(name, 40)});
  // The branch gets fiscal code 5102 alone, the only code its invoice 0000002001 uses, while the
  // head office gets all five.
  fiscal.push_back({text(kCompany, 2), text(kBranch, 8), text("5102", 4), text("Venda de mercadoria no estado", 40)});
  insert(db, "GRLACOFI", {"ACOFI_EMPRESA", "ACOFI_UNIDADE", "ACOFI_CODIGO", "ACOFI_DESCRICAO"}, fiscal);

  // Default accounts of a product and of a service: ledger, revenue, returns,
  // then the expense accounts of IPI, ICMS, DIF, ISS, PIS, COFINS and
  // substitution.
  const std::vector<std::string> product = {"41101001", "31101001", "41201001", "33101001", "33102001",
                                            "33103001", "",         "33105001", "33106001", "33107001"};
  // Blank entries are accounts a service row leaves empty: the IPI, ICMS, DIF and substitution
  // expense. The product list leaves only the ISS expense blank.
  const std::vector<std::string> service = {"41101001", "31102001", "41201001", "",         "",
                                            "",         "33104001", "33105001", "33106001", ""};
  const std::vector<std::string> columns = {
      "AVITM_EMPRESA",      "AVITM_UNIDADE",      "AVITM_COD_ITEM",     "AVITM_DESCRICAO",    "AVITM_CNT_CONTABIL",
      "AVITM_CNT_RECEITA",  "AVITM_CNT_DEVOLVE",  "AVITM_CNT_DESP_IPI", "AVITM_CNT_DESP_ICM", "AVITM_CNT_DESP_DIF",
      "AVITM_CNT_DESP_ISS", "AVITM_CNT_DESP_PIS", "AVITM_CNT_DESP_COF", "AVITM_CNT_DESP_SUB"};
  // Four key and description values followed by the accounts, matching the 14 columns above, so
  // each account list must have exactly ten entries.
  auto item = [&](const std::string &unit, const std::string &code, const std::string &name,
                  const std::vector<std::string> &accounts) {
    std::vector<Param> row = {text(kCompany, 2), text(unit, 8), text(code, 16), text(name, 40)};
    for (const auto &a : accounts)
      row.push_back(text(a, 11));
    return row;
  };
  // PROD-099 is a new product without sales parameters yet.
  insert(db, "VNDAVITM", columns,
         {item(kHeadOffice, "PROD-001", "Parafuso sextavado M8 (cento)", product),
          item(kHeadOffice, "PROD-002", "Motor elétrico 2 CV", product),
          item(kHeadOffice, "PROD-003", "Painel de comando", product),
          item(kHeadOffice, "SERV-001", "Instalação técnica", service),
          item(kBranch, "PROD-001", "Parafuso sextavado M8 (cento)", product)});
  // PROD-099 is listed here but has no VNDAVITM row, which is the gap that invoice 0000001005 runs
  // into.
  insert(db, "ENGAITCD", {"AITCD_COD_ITEM", "AITCD_DESCRICAO"},
         {{text("PROD-001", 16), text("Parafuso sextavado M8 (cento)", 40)},
          {text("PROD-002", 16), text("Motor elétrico 2 CV", 40)},
          {text("PROD-003", 16), text("Painel de comando", 40)},
          {text("PROD-099", 16), text("Sensor de temperatura", 40)}});

  // Item accounts: interstate sales of PROD-002 go to their own revenue and
  // ICMS expense accounts; PROD-003 has its row for sales in the state.
  std::vector<std::string> itce = {"AITCE_EMPRESA", "AITCE_UNIDADE", "AITCE_COD_ITEM", "AITCE_COD_FISCAL",
                                   "AITCE_ULT_ATUALIZA"};
  // The account columns are taken from itemaccount::kItemAccountColumns, so each mapping's account
  // list must follow that list's order and length.
  for (const char *c : itemaccount::kItemAccountColumns)
    itce.push_back(c);
  auto mapping = [&](const std::string &code, const std::string &fiscalCode, const std::string &date,
                     const std::vector<std::string> &accounts) {
    std::vector<Param> row = {text(kCompany, 2), text(kHeadOffice, 8), text(code, 16), text(fiscalCode, 4),
                              text(date, 8)};
    for (const auto &a : accounts)
      row.push_back(text(a, 11));
    return row;
  };
  // The PROD-002 row under 6102, dated 20240301, differs from the product defaults only in revenue
  // (31101002) and ICMS expense (33102002). Invoice 0000001002 sells PROD-002 under 6102 on
  // 20240308, while 0000001008 sells it under 5102, a pair with no row here. The PROD-003 row
  // under 5102 simply repeats the defaults.
  insert(db, "VNDAITCE", itce,
         {mapping("PROD-002", "6102", "20240301",
                  {"41101001", "31101002", "41201001", "33101001", "33102002", "33103001", "", "33105001", "33106001",
                   "33107001"}),
          mapping("PROD-003", "5102", "20240115", product)});
}

// Filled by position in the invoice list: item, fiscal code, application, value, then IPI, ICMS,
// DIF, ISS, substitution, PIS and COFINS. Taxes left out stay "0", so {"PROD-001", "5102",
// "REVENDA", "400.00", "0", "72.00"} is value 400.00, IPI 0, ICMS 72.00 and zero for the rest.
struct Line {
  std::string item, fiscalCode, application;
  std::string value, ipi = "0", icms = "0", dif = "0", iss = "0", subst = "0", pis = "0", cofins = "0";
};
// Also filled by position: unit, number, customer, emission date as YYYYMMDD, operation, kind,
// receivables, flag and the posted mark, which is a blank for every demo invoice.
struct Invoice {
  std::string unit, number, customer, date, operation, kind, receivables, flag, posted;
  std::vector<Line> lines;
};

void invoices(Connection &db) {
  // Except 0000001004 and 0000001006, whose receivables are 0, each invoice's receivables equal
  // the sum of its lines' value, IPI and substitution; for 0000001002 that is 4200.00 + 420.00 +
  // 300.00 + 54.00 = 4974.00. Only 0000000990 is emitted in February, so it alone is posted and
  // closed below.
  const std::vector<Invoice> all = {
      {kHeadOffice,
       "0000000990",
       "00001",
       "20240227",
       "VEN",
       "NFE",
       "400.00",
       "I",
       " ",
       {{"PROD-001", "5102", "REVENDA", "400.00", "0", "72.00"}}},
      {kHeadOffice,
       "0000001001",
       "00001",
       "20240305",
       "VEN",
       "NFE",
       "3850.00",
       "I",
       " ",
       {{"PROD-001", "5102", "REVENDA", "1000.00", "100.00", "180.00", "0", "0", "0", "16.50", "76.00"},
        {"PROD-003", "5102", "INDUSTRIALIZ", "2500.00", "250.00", "450.00", "0", "0", "0", "41.25", "190.00"}}},
      {kHeadOffice,
       "0000001002",
       "00002",
       "20240308",
       "VEN",
       "NFE",
       "4974.00",
       "I",
       " ",
       {{"PROD-002", "6102", "USO PRÓPRIO", "4200.00", "420.00", "504.00", "252.00", "0", "0", "69.30", "319.20"},
        {"PROD-001", "6102", "REVENDA", "300.00", "0", "36.00", "0", "0", "54.00", "4.95", "22.80"}}},
      {kHeadOffice,
       "0000001003",
       "00003",
       "20240312",
       "SER",
       "NFS",
       "1800.00",
       "K",
       " ",
       {{"SERV-001", "5933", "SERVIÇO", "1800.00", "0", "0", "0", "90.00", "0", "29.70", "136.80"}}},
      {kHeadOffice,
       "0000001004",
       "00001",
       "20240315",
       "BON",
       "NFE",
       "0",
       "I",
       " ",
       {{"PROD-001", "5910", "BONIFICAÇÃO", "150.00", "0", "27.00"}}},
      {kHeadOffice,
       "0000001005",
       "00002",
       "20240320",
       "VEN",
       "NFE",
       "780.00",
       "I",
       " ",
       {{"PROD-099", "5102", "REVENDA", "780.00", "0", "140.40", "0", "0", "0", "12.87", "59.28"}}},
      {kHeadOffice,
       "0000001006",
       "00003",
       "20240322",
       "REM",
       "NFE",
       "0",
       "I",
       " ",
       {{"PROD-003", "5949", "DEMONSTRAÇÃO", "900.00"}}},
      {kHeadOffice,
       "0000001007",
       "00001",
       "20240325",
       "VEN",
       "NFE",
       "500.00",
       "C",
       " ",
       {{"PROD-001", "5102", "REVENDA", "500.00", "0", "90.00"}}},
      {kHeadOffice,
       "0000001008",
       "00002",
       "20240329",
       "VEN",
       "NFE",
       "2365.00",
       "I",
       " ",
       {{"PROD-003", "5102", "INDUSTRIALIZ", "1200.00", "120.00", "216.00", "0", "0", "0", "19.80", "91.20"},
        {"PROD-001", "5102", "REVENDA", "600.00", "60.00", "108.00", "0", "0", "0", "9.90", "45.60"},
        {"PROD-002", "5102", "USO PRÓPRIO", "350.00", "35.00", "63.00", "0", "0", "0", "5.78", "26.60"}}},
      {kHeadOffice,
       "0000001009",
       "00003",
       "20240402",
       "VEN",
       "NFE",
       "700.00",
       "I",
       " ",
       {{"PROD-002", "5102", "USO PRÓPRIO", "700.00", "0", "126.00"}}},
      {kBranch,
       "0000002001",
       "00001",
       "20240310",
       "VEN",
       "NFE",
       "500.00",
       "I",
       " ",
       {{"PROD-001", "5102", "REVENDA", "500.00", "0", "90.00"}}},
  };
  std::vector<std::vector<Param>> headers, lines;
  for (const auto &inv : all) {
    // Header and lines share company, unit, the constant S and the invoice number as leading
    // values, which is what ties each line to its header. The constants C and 1 fill the
    // company-type and series columns.
    headers.push_back({text(kCompany, 2), text(inv.unit, 8), text("S", 1), text(inv.number, 10), text("C", 1),
                       text(inv.customer, 5), text(inv.date, 8), text(inv.operation, 3), text(inv.kind, 3),
                       text("1", 3), decimal(inv.receivables), text(inv.flag, 1), text(inv.posted, 1)});
    int n = 0;
    for (const auto &l : inv.lines) {
      char number[12];
      // Lines are numbered per invoice from 01 as two digits, so the third line of 0000001008 is
      // 03; the buffer has room to spare beyond those two characters.
      std::snprintf(number, sizeof number, "%02d", ++n);
      // Values go in column order, with the taxes before the line value, unlike the Line struct,
      // where the value comes first.
      lines.push_back({text(kCompany, 2), text(inv.unit, 8), text("S", 1), text(inv.number, 10), text(number, 2),
                       text(l.item, 16), text(l.fiscalCode, 4), text(l.application, 15), decimal(l.ipi),
                       decimal(l.icms), decimal(l.dif), decimal(l.iss), decimal(l.subst), decimal(l.pis),
                       decimal(l.cofins), decimal(l.value)});
    }
  }
  // On a new database this writes 11 headers and 15 lines, the counts loadDemo reports.
  insert(db, "VNDANFCD",
         {"ANFCD_EMPRESA", "ANFCD_UNIDADE", "ANFCD_TIPO_NOTA", "ANFCD_NUM_NOTA", "ANFCD_TIPO_EMPR", "ANFCD_CLIENTE",
          "ANFCD_DATA_EMISSAO", "ANFCD_TIPO_OPER", "ANFCD_TIPO_NF", "ANFCD_SERIE_NF", "ANFCD_TOT_DUPL",
          "ANFCD_FLAG_NOTA", "ANFCD_FLAG_CTB"},
         headers);
  insert(db, "VNDANFLN",
         {"ANFLN_EMPRESA", "ANFLN_UNIDADE", "ANFLN_TIPO_NOTA", "ANFLN_NUM_NOTA", "ANFLN_LINHA_NOTA", "ANFLN_PRODUTO",
          "ANFLN_COD_FISCAL", "ANFLN_APLICACAO", "ANFLN_VALOR_IPI", "ANFLN_VALOR_ICMS", "ANFLN_VALOR_DIF",
          "ANFLN_VALOR_ISS", "ANFLN_VALOR_SUBST", "ANFLN_VALOR_PIS", "ANFLN_VALOR_COFINS", "ANFLN_VALOR_LINHA"},
         lines);

  // The head office is posted up to January (the demo then posts February);
  // the branch is locked for posting while its inventory is counted.
  insert(db, "CTBAPERI", {"APERI_EMPRESA", "APERI_UNIDADE", "APERI_ORIGEM", "APERI_DATA"},
         {{text(kCompany, 2), text(kHeadOffice, 8), text("NF", 2), text("20240131", 8)}});
  // This row is what the summary line calls locked for posting; the head office has no such row.
  insert(db, "CTBABLOQ", {"ABLOQ_EMPRESA", "ABLOQ_UNIDADE", "ABLOQ_MOTIVO"},
         {{text(kCompany, 2), text(kBranch, 8), text("Inventário em andamento", 40)}});
}

// A few other tables that carry ledger accounts, so that the account check
// has something to find.
void otherAccountTables(Connection &db) {
  // Each of these three tables holds one row whose accounts all come from the chart, giving the
  // account-in-use check something to report.
  insert(db, "CSTADCIT",
         {"ADCIT_EMPRESA", "ADCIT_COD_ITEM", "ADCIT_CONTA_REC", "ADCIT_CONTA_ESTQ", "ADCIT_CONTA_PROC",
          "ADCIT_CONTA_DESP"},
         {{text(kCompany, 2), text("PROD-001", 16), text("31101001", 11), text("11401001", 11), text("", 11),
           text("41101001", 11)}});
  insert(db, "GRLADOCU", {"ADOCU_EMPRESA", "ADOCU_CODIGO", "ADOCU_CONTA_CONTAB"},
         {{text(kCompany, 2), text("NFE", 10), text("11201001", 11)}});
  insert(db, "LVFAREIT", {"AREIT_EMPRESA", "AREIT_CODIGO", "AREIT_COD_CTA"},
         {{text(kCompany, 2), text("ICMS-SAI", 10), text("21302001", 11)}});
}

// February goes through the posting run like any month, and is then closed;
// each leaves its audit trail record, as the commands would.
void postAndCloseFebruary(App &app) {
  // The head office's CTBAPERI row has it posted up to 20240131, so a --to of 29022024 (DDMMYYYY)
  // covers February, where 0000000990 of 27 February is the only head-office invoice.
  PostOptions post;
  post.company = kCompany;
  post.unit = kHeadOffice;
  post.to = "29022024";
  // Setting the invocation before each call gives that call's trail record the command line a user
  // would have typed for the same options.
  app.setInvocation("post", "-c 01 -u MATRIZ --to 29022024");
  const Result posted = runPost(app, post);
  // Any exit other than kExitDone becomes a Failure carrying the command's own error text, so the
  // demo stops before closing.
  if (posted.exit != kExitDone)
    throw Failure{posted.exit, "the demo's February was not posted: " + posted.error};
  // Closing comes after posting because allowUnposted stays false, so closing while 0000000990 is
  // still to post would be refused. Once February is closed, the checks in closing.hpp refuse to
  // unpost that invoice.
  CloseOptions close;
  close.company = kCompany;
  close.unit = kHeadOffice;
  close.to = "29022024";
  close.reason = "February delivered to the accountant";
  app.setInvocation("close", "-c 01 -u MATRIZ --to 29022024 --reason '" + close.reason + "'");
  const Result closed = closePeriod(app, close);
  if (closed.exit != kExitDone)
    throw Failure{closed.exit, "the demo's February was not closed: " + closed.error};
}

} // namespace

Result loadDemo(App &app) {
  // The demo's own record names the tables created with its data; an update
  // refused part-way is recorded as it stays.
  Connection &db = app.open(/*createTables=*/true, Access::Read, trail::recordCreated(app, /*complete=*/false));
  // Company 01's row in GRLAPCTB marks the company as present, and this check runs before any
  // insert.
  if (db.count("SELECT COUNT(*) FROM GRLAPCTB WHERE EMPRESA = ?", {text(kCompany, 2)}) > 0)
    throw Failure{kExitBadInput, "the database already holds company " + kCompany +
                                     ", so the demo was not written; give a new database file with --db"};
  try {
    // The four writers and the trail record run in one transaction, so the counts taken from
    // `written` describe the rows this transaction inserted.
    db.inTransaction([&] {
      companyAccounts(db);
      partnersAndItems(db);
      invoices(db);
      otherAccountTables(db);
      Json rows = Json::object();
      for (const auto &[table, count] : written)
        rows[table] = count;
      trail::append(app, "", "", {{"tablesCreated", app.createdTables()}, {"inserted", rows}});
    });
  } catch (const DatabaseError &e) {
    throw Failure{kExitDatabase, std::string("the demo data was not written: ") + e.what(), e.sqlState(),
                  e.driverMessage()};
  }
  // Runs only after the data transaction has finished, because posting reads the invoices written
  // above.
  postAndCloseFebruary(app);

  // Counts every invoice and line in the tables, not only company 01's; on a fresh database they
  // are 11 and 15.
  const long long invoiceCount = db.count("SELECT COUNT(*) FROM VNDANFCD");
  const long long lineCount = db.count("SELECT COUNT(*) FROM VNDANFLN");
  const auto &options = app.options();
  Result r;
  // The database file is named only when options.connectGiven is false.
  r.line("Demo database ready" +
         std::string(options.connectGiven ? "" : ": " + codepage::toStoredLossy(options.databaseFile)) + ".");
  r.line("  company 01, units MATRIZ (head office) and FILIAL01 (branch, locked for posting)");
  r.line("  " + std::to_string(invoiceCount) + " sales invoices with " + std::to_string(lineCount) +
         " lines; February is posted and closed, March is open");
  // The next command names the same database as this one did.
  const std::string target = databaseWords(options);
  // Invoice 1005 has an item without sales parameters: the period is refused
  // until they exist, or posted without that line when the user says so.
  r.line("  invoice 1005 sells an item without sales parameters: post refuses March unless told --allow-partial");
  r.line("Next: ledger" + target + " post --company 01 --unit MATRIZ --to 31032024 --allow-partial");
  // The fields repeat the summary for machine-readable output: the company, both units, the two
  // counts and the tables created.
  r.field("company", "", value(kCompany));
  r.field("units", "", Value{Json::array({kHeadOffice, kBranch}), ""});
  r.field("invoices", "", value(invoiceCount)).field("lines", "", value(lineCount));
  r.field("tablesCreated", "", Value{Json(app.createdTables()), ""});
  return r;
}

// The callback only stores loadDemo in `chosen`, which is captured by reference, so `chosen` must
// outlive the parse; the work runs later, when main() calls the handler.
void addDemoCommand(CLI::App &cli, Handler &chosen) {
  cli.add_subcommand("demo", "create the database with every table and a demo period (March 2024)")
      ->callback([&chosen] { chosen = loadDemo; });
}

} // namespace ledger
