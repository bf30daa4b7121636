// PRODPURG: removes an engineering item: its item-master row (ENGAITCD), then
// a log record (AUDTRAIL) and the item-master follow-up update (PRDMSTUP),
// then the fixed chain of thirty dependent deletes, the sales-item purge
// (SALEPURG) among them. Nothing in the chain is decided on a result: every
// call is made on every run, and the last one's result is the module's,
// unless the module's own delete failed (then that failure's result).
#include "frame/frame.hpp"

#include <cstring>
#include <string_view>
#include <tuple>

using frame::Digits;
using frame::Handle;
using frame::Text;

namespace {

// The blank arguments of the dependent calls. The five Share fields are each
// passed in several places; every other field belongs to one argument of one
// call, named after its callee.
struct BlankArguments {
  Text<10> ShareText10;
  Text<16> ShareText16;
  Text<15> ShareText15;
  Text<5> ShareText5;
  Text<3> depdel03Text3;
  Text<3> depdel07Text3;
  Text<5> depdel08Text5;
  Text<10> depdel08Text10a;
  Text<10> depdel08Text10b;
  Text<15> depdel08Text15;
  Text<2> depdel09Text2;
  Text<20> depdel12Text20;
  Text<15> depdel19Text15;
  Text<2> depdel20Text2;
  Text<16> depdel20Text16a;
  Text<16> depdel20Text16b;
  Text<2> depdel21Text2;
  Text<80> depdel23Text80;
  Text<1> depdel23Text1;
  Text<1> flag; // "F" for DEPDEL16
};

// The zero arguments of the dependent calls, on the same plan.
struct ZeroArguments {
  Digits<1> ShareDigit;
  Digits<8> depdel07Digits8;
  Digits<10> depdel07Digits10a;
  Digits<10> depdel07Digits10b;
  Digits<6> depdel09Digits6;
  Digits<4> depdel10Digits4;
  Digits<8> depdel11Digits8;
  Digits<10> depdel11Digits10;
  Digits<5> depdel16Digits5;
  Digits<8> depdel16Digits8;
  Digits<8> depdel17Digits8;
  Digits<3> depdel19Digits3;
  Digits<6> depdel24Digits6;
  Digits<8> depdel25Digits8a;
  Digits<8> depdel25Digits8b;
  Digits<11> depdel26Digits11;
  Digits<1> depdel28Digits1;
};

struct Record {
  frame::StatementArea<4096> area;
  BlankArguments blank;
  ZeroArguments zero;
};

frame::ModuleState<Record> moduleState;

// An argument list is built from single fields and from groups of fields
// (the session context); both become one flat list of pointers.
template <class Field> std::tuple<Field *> spread(Field *field) { return std::tuple<Field *>(field); }
template <class... Fields> std::tuple<Fields...> spread(std::tuple<Fields...> fields) { return fields; }

} // namespace

MODULE_ENTRY frame::EntryResult PRODPURG(Text<1> *mode, Text<16> *item, Text<15> *passText, Text<1> *passCode,
                                         Text<2> *company, Text<8> *unit, Text<15> *dbmsName, Handle *environment,
                                         Handle *connection) {
  Record &r = moduleState.enter();
  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  frame::StatementRunner runner(r.area, session);

  // Every argument starts each run blank or zero, whatever a callee wrote
  // into it during an earlier run; within a run it is not set again.
  std::memset(&r.blank, ' ', sizeof r.blank);
  std::memset(&r.zero, '0', sizeof r.zero);
  // A call that runs nothing reports nothing failed.
  runner.setCallStatus(0);

  if (*mode != "1")
    return runner.result();

  runner.statement() << "DELETE FROM ENGAITCD WHERE AITCD_COD_ITEM = " << *item;
  runner.runStatement();

  runner.callModule("PGMS\\INS\\AUDTRAIL.DLL", item, passText, passCode, company, unit, dbmsName, environment,
                    connection);
  runner.callModule("PGMS\\UPD\\PRDMSTUP.DLL", item, company, unit, dbmsName, environment, connection);

  // Each dependent call: parameter 1 takes the call's mode and is passed as
  // the callee's mode argument, followed by the call's further arguments.
  auto dependent = [&](std::string_view callMode, std::string_view modulePath, auto... arguments) {
    mode->set(callMode);
    std::apply([&](auto *...all) { runner.callModule(modulePath, mode, all...); },
               std::tuple_cat(spread(arguments)...));
  };
  const auto context = std::tuple(company, unit, dbmsName, environment, connection);
  const auto dbmsAndHandles = std::tuple(dbmsName, environment, connection);
  BlankArguments &b = r.blank;
  ZeroArguments &z = r.zero;

  // clang-format off
  dependent("1", "PGMS\\DEL\\DEPDEL01.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL02.DLL", item, context);
  dependent("2", "PGMS\\DEL\\DEPDEL03.DLL", item, &b.ShareText10, &b.depdel03Text3, context);
  dependent("2", "PGMS\\DEL\\DEPDEL04.DLL", item, &b.ShareText16, &b.ShareText10, &b.ShareText10, &z.ShareDigit, context);
  dependent("3", "PGMS\\DEL\\DEPDEL04.DLL", &b.ShareText16, item, &b.ShareText10, &b.ShareText10, &z.ShareDigit, context);
  dependent("1", "PGMS\\DEL\\DEPDEL05.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL06.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL07.DLL", passText, &b.ShareText15, &b.depdel07Text3, item, &z.depdel07Digits8, &z.depdel07Digits10a, &z.depdel07Digits10b, context);
  dependent("1", "PGMS\\DEL\\DEPDEL08.DLL", item, &b.depdel08Text5, &b.depdel08Text10a, &b.depdel08Text10b, &b.depdel08Text15, context);
  dependent("1", "PGMS\\DEL\\DEPDEL09.DLL", item, &b.depdel09Text2, &z.depdel09Digits6, dbmsAndHandles);
  dependent("1", "PGMS\\DEL\\DEPDEL10.DLL", item, &z.depdel10Digits4, context);
  dependent("1", "PGMS\\DEL\\DEPDEL11.DLL", item, &z.depdel11Digits8, &z.depdel11Digits10, context);
  dependent("1", "PGMS\\DEL\\DEPDEL12.DLL", item, &b.depdel12Text20, context);
  dependent("1", "PGMS\\DEL\\DEPDEL13.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL14.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL15.DLL", item, dbmsAndHandles);
  b.flag.set("F");
  dependent("1", "PGMS\\DEL\\DEPDEL16.DLL", item, &b.flag, &z.depdel16Digits5, &z.depdel16Digits8, context);
  dependent("1", "PGMS\\DEL\\DEPDEL17.DLL", item, &b.ShareText5, &z.depdel17Digits8, context);
  dependent("1", "PGMS\\DEL\\SALEPURG.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL18.DLL", item, dbmsAndHandles);
  dependent("2", "PGMS\\DEL\\DEPDEL19.DLL", item, &z.depdel19Digits3, &b.depdel19Text15, context);
  dependent("4", "PGMS\\DEL\\DEPDEL20.DLL", item, &b.depdel20Text2, &b.depdel20Text16a, &b.depdel20Text16b, context);
  dependent("2", "PGMS\\DEL\\DEPDEL21.DLL", item, &b.depdel21Text2, context);
  dependent("1", "PGMS\\DEL\\DEPDEL22.DLL", item, context);
  dependent("1", "PGMS\\DEL\\DEPDEL23.DLL", item, &b.depdel23Text80, &b.depdel23Text1, dbmsAndHandles);
  dependent("3", "PGMS\\DEL\\DEPDEL24.DLL", item, &z.depdel24Digits6, context);
  dependent("1", "PGMS\\DEL\\DEPDEL25.DLL", &b.ShareText15, item, &z.depdel25Digits8a, &z.depdel25Digits8b, context);
  dependent("3", "PGMS\\DEL\\DEPDEL26.DLL", item, &b.ShareText5, &z.depdel26Digits11, context);
  dependent("2", "PGMS\\DEL\\DEPDEL27.DLL", item, &b.ShareText5, context);
  dependent("2", "PGMS\\DEL\\DEPDEL28.DLL", &z.depdel28Digits1, item, item, &z.ShareDigit, &b.ShareText10, &b.ShareText10, context);
  // clang-format on

  return runner.result();
}
