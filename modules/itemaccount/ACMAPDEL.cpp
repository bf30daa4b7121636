// ACMAPDEL: deletes item-account rows in one of three scopes chosen by the
// mode: "1" the one row of a full key, "2" every item of a fiscal code within
// a company and unit, "3" every row of an item in every company and unit. The
// purges of a sales item and of a fiscal code call it.
#include "frame/frame.hpp"

using frame::Handle;
using frame::Text;

namespace {

struct Record {
  frame::StatementArea<4096> area;
};
frame::ModuleState<Record> moduleState;

} // namespace

MODULE_ENTRY frame::EntryResult ACMAPDEL(Text<1> *mode, Text<16> *item, Text<4> *fiscalCode, Text<2> *company,
                                         Text<8> *unit, Text<15> *dbmsName, Handle *environment, Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);
  // A mode that matches nothing runs nothing and returns 0.
  runner.setCallStatus(0);

  if (*mode == "1") {
    runner.statement() << "DELETE FROM VNDAITCE WHERE AITCE_EMPRESA = " << *company << " AND AITCE_UNIDADE = " << *unit
                       << " AND AITCE_COD_ITEM = " << *item << " AND AITCE_COD_FISCAL = " << *fiscalCode;
    runner.runStatement();
  } else if (*mode == "2") {
    runner.statement() << "DELETE FROM VNDAITCE WHERE AITCE_EMPRESA = " << *company << " AND AITCE_UNIDADE = " << *unit
                       << " AND AITCE_COD_FISCAL = " << *fiscalCode;
    runner.runStatement();
  } else if (*mode == "3") {
    // Every company and unit: the item is gone everywhere.
    runner.statement() << "DELETE FROM VNDAITCE WHERE AITCE_COD_ITEM = " << *item;
    runner.runStatement();
  }
  return runner.result();
}
