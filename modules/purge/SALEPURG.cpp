// SALEPURG: removes a sales item from the sales tables, in every company and
// unit: its sales parameters (VNDAVITM), then its item accounts (VNDAITCE)
// through ACMAPDEL in mode "3".
#include "frame/frame.hpp"

using frame::Handle;
using frame::Text;

namespace {

struct Record {
  frame::StatementArea<4096> area;
  Text<1> calleeMode;      // the mode handed to ACMAPDEL
  Text<4> blankFiscalCode; // ACMAPDEL's fiscal code: every fiscal code of the item
};

frame::ModuleState<Record> moduleState;

} // namespace

MODULE_ENTRY frame::EntryResult SALEPURG(Text<1> *mode, Text<16> *item, Text<2> *company, Text<8> *unit,
                                         Text<15> *dbmsName, Handle *environment, Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);

  r.calleeMode.clear();
  r.blankFiscalCode.clear();
  // A call that runs nothing reports nothing failed.
  runner.setCallStatus(0);

  if (*mode != "1")
    return runner.result();

  runner.statement() << "DELETE FROM VNDAVITM WHERE AVITM_COD_ITEM = " << *item;
  runner.runStatement();

  r.calleeMode.set("3");
  runner.callModule("PGMS\\DEL\\ACMAPDEL.DLL", &r.calleeMode, item, &r.blankFiscalCode, company, unit, dbmsName,
                    environment, connection);
  return runner.result();
}
