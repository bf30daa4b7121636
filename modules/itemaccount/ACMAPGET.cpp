// ACMAPGET: reads the item-account row of one company, unit, item and fiscal
// code and hands back its last-update date and ten accounts (mode "1") or its
// revenue account alone (mode "2"). The output parameters are written only
// when the row was read; otherwise they keep what the caller put there, so a
// caller can pass default accounts and get the row's only where one exists.
// Status "00000": done, or nothing to do; "01027": no row.
#include "frame/frame.hpp"
#include "itemaccount/item_account.hpp"
#include "sales_ledger_status.h"

#include <cstring>

using frame::Digits;
using frame::Handle;
using frame::Text;

namespace {

struct Record {
  frame::StatementArea<10000> area;
  Digits<8> receivingDate;             // AITCE_ULT_ATUALIZA, YYYYMMDD
  itemaccount::ItemAccounts receiving; // the ten accounts, in parameter order
  char spare;                          // takes the terminator after the last account
};
frame::ModuleState<Record> moduleState;

// Starting values of the receiving fields: date "00000000", every account
// spaces. A NULL column leaves its field at this value.
void clearReceiving(Record &r) {
  r.receivingDate.clear();
  std::memset(static_cast<void *>(&r.receiving), ' ', sizeof r.receiving);
}

// Whether the fetch just made placed a row in the receiving fields. A failed
// fetch is never a row, whatever the diagnostics module answered to it.
bool rowArrived(const frame::StatementRunner &runner) {
  return runner.lastCallAccepted() && runner.callStatus() == SQL_SUCCESS;
}

} // namespace

MODULE_ENTRY frame::EntryResult ACMAPGET(Text<1> *mode, Text<16> *item, Text<4> *fiscalCode, Digits<8> *updatedOn,
                                         Text<11> *ledger, Text<11> *revenue, Text<11> *salesReturns,
                                         Text<11> *ipiExpense, Text<11> *icmsExpense, Text<11> *difExpense,
                                         Text<11> *issExpense, Text<11> *pisExpense, Text<11> *cofinsExpense,
                                         Text<11> *substExpense, Digits<5> *status, Text<2> *company, Text<8> *unit,
                                         Text<15> *dbmsName, Handle *environment, Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);
  // A mode that matches nothing runs nothing and returns 0.
  runner.setCallStatus(0);

  clearReceiving(r);
  status->set(SL_ACMAPGET_DONE);

  if (*mode == "1") {
    // Row lookup: the date and all ten accounts.
    runner.statement()
        << "SELECT AITCE_ULT_ATUALIZA, AITCE_CNT_CONTABIL, AITCE_CNT_RECEITA, AITCE_CNT_DEVOLVE, "
           "AITCE_CNT_DESP_IPI, AITCE_CNT_DESP_ICM, AITCE_CNT_DESP_DIF, AITCE_CNT_DESP_ISS, "
           "AITCE_CNT_DESP_PIS, AITCE_CNT_DESP_COF, AITCE_CNT_DESP_SUB FROM VNDAITCE WHERE AITCE_EMPRESA = "
        << *company << " AND AITCE_UNIDADE = " << *unit << " AND AITCE_COD_ITEM = " << *item
        << " AND AITCE_COD_FISCAL = " << *fiscalCode;
    runner.openStatement();
    runner.executeStatement();
    runner.bindColumn(1, r.receivingDate);
    runner.bindColumn(2, r.receiving.ledger);
    runner.bindColumn(3, r.receiving.revenue);
    runner.bindColumn(4, r.receiving.salesReturns);
    runner.bindColumn(5, r.receiving.ipiExpense);
    runner.bindColumn(6, r.receiving.icmsExpense);
    runner.bindColumn(7, r.receiving.difExpense);
    runner.bindColumn(8, r.receiving.issExpense);
    runner.bindColumn(9, r.receiving.pisExpense);
    runner.bindColumn(10, r.receiving.cofinsExpense);
    runner.bindColumn(11, r.receiving.substExpense);

    // Only the first row counts: the full key names at most one.
    clearReceiving(r);
    runner.fetchRow();
    if (!rowArrived(runner)) {
      status->set(SL_ACMAPGET_NO_ROW);
    } else {
      frame::copyField(*updatedOn, frame::toParameterDate(r.receivingDate));
      frame::copyField(*ledger, r.receiving.ledger);
      frame::copyField(*revenue, r.receiving.revenue);
      frame::copyField(*salesReturns, r.receiving.salesReturns);
      frame::copyField(*ipiExpense, r.receiving.ipiExpense);
      frame::copyField(*icmsExpense, r.receiving.icmsExpense);
      frame::copyField(*difExpense, r.receiving.difExpense);
      frame::copyField(*issExpense, r.receiving.issExpense);
      frame::copyField(*pisExpense, r.receiving.pisExpense);
      frame::copyField(*cofinsExpense, r.receiving.cofinsExpense);
      frame::copyField(*substExpense, r.receiving.substExpense);
    }
    runner.closeStatement();
  } else if (*mode == "2") {
    // Revenue-account lookup: the revenue account alone.
    runner.statement() << "SELECT AITCE_CNT_RECEITA FROM VNDAITCE WHERE AITCE_EMPRESA = " << *company
                       << " AND AITCE_UNIDADE = " << *unit << " AND AITCE_COD_ITEM = " << *item
                       << " AND AITCE_COD_FISCAL = " << *fiscalCode;
    runner.openStatement();
    runner.executeStatement();
    runner.bindColumn(1, r.receiving.revenue);

    clearReceiving(r);
    runner.fetchRow();
    if (!rowArrived(runner))
      status->set(SL_ACMAPGET_NO_ROW);
    else
      frame::copyField(*revenue, r.receiving.revenue);
    runner.closeStatement();
  }
  return runner.result();
}
