// TAXCPURG: removes a fiscal code of one company and unit: its GRLACOFI row,
// then its dependants through TAXDEL01 and TAXDEL02, then its item accounts
// (VNDAITCE) in that company and unit through ACMAPDEL in mode "2".
#include "frame/frame.hpp"

using frame::Handle;
using frame::Text;

namespace {

struct Record {
  frame::StatementArea<4096> area;
  Text<1> calleeMode; // one field, set to each callee's mode before its call
  Text<16> blankItem; // ACMAPDEL's item code: every item of the fiscal code
  Text<15> blankKey;  // TAXDEL02's key: every key of the fiscal code
};

frame::ModuleState<Record> moduleState;

} // namespace

MODULE_ENTRY frame::EntryResult TAXCPURG(Text<1> *mode, Text<4> *fiscalCode, Text<2> *company, Text<8> *unit,
                                         Text<15> *dbmsName, Handle *environment, Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);

  r.calleeMode.clear();
  r.blankItem.clear();
  r.blankKey.clear();
  // A call that runs nothing reports nothing failed.
  runner.setCallStatus(0);

  if (*mode != "1")
    return runner.result();

  runner.statement() << "DELETE FROM GRLACOFI WHERE ACOFI_EMPRESA = " << *company << " AND ACOFI_UNIDADE = " << *unit
                     << " AND ACOFI_CODIGO = " << *fiscalCode;
  runner.runStatement();

  // No result stops the chain: every callee is called whatever the one before
  // it returned; the last one's result is the module's, unless the delete
  // above failed.
  r.calleeMode.set("1");
  runner.callModule("PGMS\\DEL\\TAXDEL01.DLL", &r.calleeMode, fiscalCode, company, unit, dbmsName, environment,
                    connection);
  r.calleeMode.set("3");
  runner.callModule("PGMS\\DEL\\TAXDEL02.DLL", &r.calleeMode, &r.blankKey, fiscalCode, company, unit, dbmsName,
                    environment, connection);
  r.calleeMode.set("2");
  runner.callModule("PGMS\\DEL\\ACMAPDEL.DLL", &r.calleeMode, &r.blankItem, fiscalCode, company, unit, dbmsName,
                    environment, connection);
  return runner.result();
}
