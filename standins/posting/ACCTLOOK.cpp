// The host's account lookup (mode "1"): the company's account in the chart
// of accounts (CTBAPLCT). Status "00000" when it exists, with its name
// (APLCT_NOME), second text (APLCT_NOME_2), code (APLCT_CONTA), flag
// (APLCT_TIPO) and date (APLCT_DATA) written into the outputs, each padded
// with spaces and a NULL column as spaces. Status "00001" when the company
// has no such account, "00002" when the chart could not be read (reported
// through SQLERRDL); in both cases the outputs are left as they came. Any
// other mode looks nothing up and writes nothing.
//
// A posting run looks up the same few accounts for every entry, so inside a
// run (posting_run.hpp) the answers, found or not, are remembered with the
// query that the run keeps: an account already answered in the run is not
// asked again.
// The answers are forgotten when the query is prepared anew (a new run, a
// failure) and when the table of answers is three quarters full; outside a
// run every call asks. A chart changed while a run goes on is seen from the
// next run on.
#include "frame/frame.hpp"
#include "journal.hpp"
#include "prepared.hpp"

#include <cstdint>
#include <cstring>

namespace {

using frame::succeeded;
using frame::Text;
using host::PreparedStatement;

PreparedStatement query("SELECT APLCT_NOME, APLCT_NOME_2, APLCT_CONTA, APLCT_TIPO, APLCT_DATA "
                        "FROM CTBAPLCT WHERE APLCT_EMPRESA = ? AND APLCT_CONTA = ?");

// What the lookup answers for one account.
struct Answer {
  bool found;
  Text<40> name;
  Text<40> text2;
  Text<11> code;
  Text<1> flag;
  Text<8> date;
};

// The query's bound parameters and columns (each column one byte wider than
// its value, for the driver's terminator).
struct Bound {
  char company[2];
  char account[11];
  SQLLEN companyLength, accountLength;
  char name[41], text2[41], code[12], flag[2], date[9];
  SQLLEN lengths[5];
} bound;

// The remembered answers: open addressing over a fixed block, keyed by
// company and account; a slot counts only when it carries the current
// epoch, so forgetting them all is one increment.
constexpr std::size_t kSlots = 4096;
constexpr std::size_t kKey = 2 + 11;
struct Slot {
  std::uint64_t epoch;
  char key[kKey];
  Answer answer;
};
Slot slots[kSlots];
std::uint64_t epoch = 1;
std::size_t remembered = 0;

void forgetAnswers() {
  ++epoch;
  remembered = 0;
}

// The slot of the key: the one holding it, or the free one where it goes.
Slot &slotFor(const char *key) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < kKey; ++i)
    hash = (hash ^ static_cast<unsigned char>(key[i])) * 16777619u;
  for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    Slot &slot = slots[i];
    if (slot.epoch != epoch || std::memcmp(slot.key, key, kKey) == 0)
      return slot;
  }
}

bool bind(SQLHSTMT h) {
  return host::bindText(h, 1, bound.company, sizeof bound.company, &bound.companyLength) &&
         host::bindText(h, 2, bound.account, sizeof bound.account, &bound.accountLength) &&
         host::bindColumnText(h, 1, bound.name, 40, &bound.lengths[0]) &&
         host::bindColumnText(h, 2, bound.text2, 40, &bound.lengths[1]) &&
         host::bindColumnText(h, 3, bound.code, 11, &bound.lengths[2]) &&
         host::bindColumnText(h, 4, bound.flag, 1, &bound.lengths[3]) &&
         host::bindColumnText(h, 5, bound.date, 8, &bound.lengths[4]);
}

// Asks the database; false when it could not answer.
bool ask(SQLHSTMT h, Answer &answer) {
  if (!succeeded(SQLExecute(h)))
    return false;
  const SQLRETURN fetched = SQLFetch(h);
  SQLCloseCursor(h);
  if (fetched == SQL_NO_DATA) {
    answer.found = false;
    return true;
  }
  if (!succeeded(fetched))
    return false;
  answer.found = true;
  host::takeColumn(answer.name.bytes, 40, bound.name, bound.lengths[0]);
  host::takeColumn(answer.text2.bytes, 40, bound.text2, bound.lengths[1]);
  host::takeColumn(answer.code.bytes, 11, bound.code, bound.lengths[2]);
  host::takeColumn(answer.flag.bytes, 1, bound.flag, bound.lengths[3]);
  host::takeColumn(answer.date.bytes, 8, bound.date, bound.lengths[4]);
  return true;
}

} // namespace

MODULE_ENTRY frame::EntryResult ACCTLOOK(Text<1> *mode, Text<11> *account, Text<40> *name, Text<40> *text2,
                                         Text<11> *code, Text<1> *flag, Text<8> *date, frame::Digits<5> *status,
                                         Text<2> *company, Text<8> *unit, Text<15> *dbmsName,
                                         frame::Handle *environment, frame::Handle *connection) {
  host::journal("ACCTLOOK", *mode, *account, *name, *text2, *code, *flag, *date, *status, *company, *unit, *dbmsName,
                *environment, *connection);
  if (*mode != "1")
    return 0;

  const frame::SessionContext session{company, unit, dbmsName, environment, connection};
  const PreparedStatement::Readiness readiness = query.ready(session);
  if (readiness == PreparedStatement::Readiness::Failed) {
    status->set("00002");
    return 1;
  }
  SQLHSTMT h = query.handle();
  if (readiness == PreparedStatement::Readiness::Prepared) {
    forgetAnswers();
    if (!bind(h)) {
      query.report(session);
      query.drop();
      status->set("00002");
      return 1;
    }
  }

  char key[kKey];
  std::memcpy(key, company->bytes, 2);
  std::memcpy(key + 2, account->bytes, 11);
  Slot *slot = &slotFor(key);
  if (slot->epoch != epoch) {
    std::memcpy(bound.company, company->bytes, sizeof bound.company);
    std::memcpy(bound.account, account->bytes, sizeof bound.account);
    Answer answer;
    if (!ask(h, answer)) {
      query.report(session);
      query.drop();
      status->set("00002");
      return 1;
    }
    if (remembered >= kSlots / 4 * 3) {
      forgetAnswers();
      slot = &slotFor(key);
    }
    slot->epoch = epoch;
    std::memcpy(slot->key, key, kKey);
    slot->answer = answer;
    ++remembered;
  }

  query.done();
  const Answer &answer = slot->answer;
  if (!answer.found) {
    status->set("00001");
    return 0;
  }
  frame::copyField(*name, answer.name);
  frame::copyField(*text2, answer.text2);
  frame::copyField(*code, answer.code);
  frame::copyField(*flag, answer.flag);
  frame::copyField(*date, answer.date);
  status->set("00000");
  return 0;
}
