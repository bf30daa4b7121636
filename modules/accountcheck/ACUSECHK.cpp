// ACUSECHK: tells whether a ledger account is still referenced by any of the
// twelve tables that carry ledger accounts. The checks run in a fixed order and
// the first one that finds a row referring to the account writes its result
// code (the family of tables) into the caller's result field; "00000" means no
// table refers to the account. The module only reads.
#include "frame/frame.hpp"
#include "sales_ledger_status.h"

#include <span>
#include <string_view>

namespace {

// One check: a SELECT of the first account column from the table, for the
// caller's company (unless the table has no company column: every company),
// where any of the account columns equals the account.
struct AccountCheck {
  std::string_view table;
  std::string_view companyColumn; // empty: the table is not filtered by company
  std::span<const std::string_view> accountColumns;
  std::string_view resultCode;
};

constexpr std::string_view kCstadcitAccounts[] = {"ADCIT_CONTA_REC", "ADCIT_CONTA_ESTQ", "ADCIT_CONTA_PROC",
                                                  "ADCIT_CONTA_DESP"};
constexpr std::string_view kCtbalconAccounts[] = {"CONTA_CONTABIL", "CT_CONTRA_PARTIDA"};
constexpr std::string_view kGrladocuAccounts[] = {"ADOCU_CONTA_CONTAB"};
constexpr std::string_view kSupaemprAccounts[] = {"AEMPR_CONTA"};
constexpr std::string_view kSupaocitAccounts[] = {"AOCIT_CONT_CONT"};
constexpr std::string_view kSuparccdAccounts[] = {"ARCCD_CONT_CONTAB"};
// The rate-difference account is compared last.
constexpr std::string_view kVndavitmAccounts[] = {
    "AVITM_CNT_CONTABIL", "AVITM_CNT_RECEITA",  "AVITM_CNT_DEVOLVE",  "AVITM_CNT_DESP_IPI", "AVITM_CNT_DESP_ICM",
    "AVITM_CNT_DESP_ISS", "AVITM_CNT_DESP_PIS", "AVITM_CNT_DESP_COF", "AVITM_CNT_DESP_SUB", "AVITM_CNT_DESP_DIF"};
constexpr std::string_view kLvfareitAccounts[] = {"AREIT_COD_CTA"};
constexpr std::string_view kGrlaplcoAccounts[] = {"APLCO_CONT_PARTIDA"};
constexpr std::string_view kGrlapctbAccounts[] = {
    "CT_DIFER_ICMS_ENT", "CT_DIFER_ICMS_SAI",  "CT_ICMS_RECUPERAR",  "CT_IPI_RECUPERAR",
    "CT_ISS_RECUPERAR",  "CT_PIS_RECUPERAR",   "CT_COFINS_RECUPERA", "CT_ESTQ_DE_TERC",
    "CT_ESTQ_EM_TERC",   "CT_IPI_RECOLHER",    "CT_ICMS_RECOLHER",   "CT_ISS_RECOLHER",
    "CT_PIS_RECOLHER",   "CT_COFINS_RECOLHER", "CT_SUBT_RECOLHER",   "CT_AJUSTE_INVENT"};
constexpr std::string_view kLvfarsitAccounts[] = {"ARSIT_COD_CTA"};
// The rate-difference account is compared last.
constexpr std::string_view kVndaitceAccounts[] = {
    "AITCE_CNT_CONTABIL", "AITCE_CNT_RECEITA",  "AITCE_CNT_DEVOLVE",  "AITCE_CNT_DESP_IPI", "AITCE_CNT_DESP_ICM",
    "AITCE_CNT_DESP_ISS", "AITCE_CNT_DESP_PIS", "AITCE_CNT_DESP_COF", "AITCE_CNT_DESP_SUB", "AITCE_CNT_DESP_DIF"};

// The checks in the order they run. Several share a result code: the code
// names the family of tables, not always the single table.
constexpr AccountCheck kChecks[] = {
    {"CSTADCIT", "ADCIT_EMPRESA", kCstadcitAccounts, SL_ACUSECHK_ITEM_TABLES},
    {"CTBALCON", "CODIGOEMP", kCtbalconAccounts, SL_ACUSECHK_LEDGER_ENTRIES},
    {"GRLADOCU", "ADOCU_EMPRESA", kGrladocuAccounts, SL_ACUSECHK_DOCUMENTS},
    {"SUPAEMPR", "", kSupaemprAccounts, SL_ACUSECHK_PARTNERS},
    {"SUPAOCIT", "AOCIT_EMPRESA", kSupaocitAccounts, SL_ACUSECHK_SUPAOCIT},
    {"SUPARCCD", "ARCCD_EMPRESA", kSuparccdAccounts, SL_ACUSECHK_SUPARCCD},
    {"VNDAVITM", "AVITM_EMPRESA", kVndavitmAccounts, SL_ACUSECHK_ITEM_TABLES},
    {"LVFAREIT", "AREIT_EMPRESA", kLvfareitAccounts, SL_ACUSECHK_TAX_BOOKS},
    {"GRLAPLCO", "APLCO_EMPRESA", kGrlaplcoAccounts, SL_ACUSECHK_GRLAPLCO},
    {"GRLAPCTB", "EMPRESA", kGrlapctbAccounts, SL_ACUSECHK_LEDGER_SETTINGS},
    {"LVFARSIT", "ARSIT_EMPRESA", kLvfarsitAccounts, SL_ACUSECHK_TAX_BOOKS},
    {"VNDAITCE", "AITCE_EMPRESA", kVndaitceAccounts, SL_ACUSECHK_ITEM_TABLES},
};
constexpr std::size_t kCheckCount = std::size(kChecks);

struct Record {
  frame::StatementArea<10000> area;
  frame::Digits<3> checkCounter; // 001 to 012 while the checks run
  frame::Text<11> received;      // first column of a found row; not used after the fetch
  char receivedEnd;              // takes the terminator the driver writes after the received value
};

frame::ModuleState<Record> state;

constexpr std::string_view kNothingFound = SL_ACUSECHK_FREE;

// Runs one check and, when it finds the account referenced, writes its result
// code into the result field.
void runCheck(const AccountCheck &check, Record &rec, frame::StatementRunner &runner, const frame::Text<11> &account,
              const frame::Text<2> &company, frame::Digits<5> &result) {
  auto text = runner.statement();
  text << "SELECT " << check.accountColumns.front() << " FROM " << check.table << " WHERE ";
  if (!check.companyColumn.empty())
    text << check.companyColumn << " = " << company << " AND ";
  const bool several = check.accountColumns.size() > 1;
  if (several)
    text << "(";
  for (std::size_t i = 0; i < check.accountColumns.size(); ++i)
    text << (i == 0 ? "" : " OR ") << check.accountColumns[i] << " = " << account;
  if (several)
    text << ")";

  runner.openStatement();
  runner.executeStatement();
  // A statement that did not execute (a missing table, a lost connection) was
  // reported, and the CallStatus holds the diagnostics module's answer.
  const bool executed = runner.lastCallAccepted();
  runner.bindColumn(1, rec.received);

  rec.received.clear();
  runner.fetchRow();
  // Only a fetch that answered "no row" after a clean execution says the
  // account is not referenced here. A row is a reference, and so is a failed
  // check, whatever the diagnostics module answered: an account must never
  // be reported unused because its check could not run.
  const bool noRow = executed && runner.lastCallAccepted() && runner.callStatus() == SQL_NO_DATA;
  if (!noRow)
    result.set(check.resultCode);

  runner.closeStatement();
}

} // namespace

MODULE_ENTRY frame::EntryResult ACUSECHK(frame::Text<1> *mode, frame::Text<11> *account, frame::Digits<5> *result,
                                         frame::Text<2> *company, frame::Text<8> *unit, frame::Text<15> *dbmsName,
                                         frame::Handle *environment, frame::Handle *connection) {
  Record &rec = state.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(rec.area, session);

  rec.checkCounter.setNumber(0);
  rec.received.clear();
  result->set(kNothingFound);
  // No external call yet in this call.
  runner.setCallStatus(0);

  if (*mode == std::string_view("1")) {
    // The checks stop at the first one that finds the account referenced.
    for (rec.checkCounter.setNumber(1); rec.checkCounter.number() <= kCheckCount && *result == kNothingFound;
         rec.checkCounter.setNumber(rec.checkCounter.number() + 1))
      runCheck(kChecks[rec.checkCounter.number() - 1], rec, runner, *account, *company, *result);
  }

  return runner.result();
}
