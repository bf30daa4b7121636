/*
 * Intercepts ODBC calls by defining them under the driver manager's names and finding the real
 * functions with dlsym(RTLD_NEXT). Every wrapper counts its call and checks the fault armed for
 * its kind. The two execution wrappers also check the text fault: SQLExecDirect by its own text,
 * and SQLExecute by the text its handle was last prepared with. Counts, faults and recordings live
 * in one static State. A nonzero bypass count turns off counting, injection and the recording of
 * executed texts.
 */
#include "testbed/odbcfault.hpp"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace odbcfault {
namespace {

// Holds one slot per enumerator of Call, which has 10, so every Call used as an index stays below
// this.
constexpr std::size_t kCalls = 10;

struct Fault {
  // A positive nth is an absolute call count, not one relative to the moment of arming.
  int nth = 0; // 0: none; -1: every call
  SQLRETURN result = SQL_SUCCESS;
};

// A fault armed on the executions of statements whose text contains `part`.
struct TextFault {
  std::string part;
  int remaining = 0; // executions of such a statement still to pass; 0: none armed
  SQLRETURN result = SQL_SUCCESS;
};

struct State {
  std::array<int, kCalls> counts{};
  std::array<Fault, kCalls> faults{};
  std::vector<std::string> executed;
  std::map<SQLHSTMT, std::string> prepared; // the text each statement was prepared with
  TextFault textFault;
  // This is a counter rather than a flag, so nested Bypass objects keep the bypass on until the
  // last one is gone.
  int bypass = 0;
};

State &state() {
  static State s;
  return s;
}

// The driver manager's own function of that name.
template <class Fn> Fn real(const char *name) {
  // RTLD_NEXT searches the objects after this one in lookup order, so the lookup skips these
  // wrappers and reaches the driver manager. A missing symbol aborts the process.
  void *fn = dlsym(RTLD_NEXT, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "odbcfault: %s not found in the driver manager\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

// Counts the call; true with the armed result when it is to fail.
bool injected(Call call, SQLRETURN &result) {
  State &s = state();
  if (s.bypass > 0)
    return false;
  const auto i = static_cast<std::size_t>(call);
  // Every call is counted, armed or not, so calls() reports totals and failNth() can aim relative
  // to now.
  const int n = ++s.counts[i];
  const Fault &f = s.faults[i];
  // A numbered fault fires once: later calls have larger counts and pass, though the fault stays
  // set.
  if (f.nth == -1 || (f.nth > 0 && f.nth == n)) {
    result = f.result;
    return true;
  }
  return false;
}

// True with the armed result when this execution of a statement with that
// text is the one to fail.
bool injectedForText(const std::string &text, SQLRETURN &result) {
  State &s = state();
  TextFault &f = s.textFault;
  if (s.bypass > 0 || f.remaining == 0 || text.find(f.part) == std::string::npos)
    return false;
  // For example, armed with nth 2, the first matching execution leaves remaining at 1 and passes.
  // The second fails and leaves 0, which disarms the fault.
  if (--f.remaining > 0)
    return false;
  result = f.result;
  return true;
}

std::string textOf(SQLCHAR *text, SQLINTEGER length) {
  if (text == nullptr)
    return {};
  const char *chars = reinterpret_cast<const char *>(text);
  // SQL_NTS means a null-terminated text; otherwise exactly length bytes are taken.
  return length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<std::size_t>(length));
}

} // namespace

bool withInfo(SQLRETURN injected) { return injected == SQL_SUCCESS_WITH_INFO; }
// An injected SQL_SUCCESS_WITH_INFO still runs the real call: a success is reported with info, and
// a real failure passes through unchanged.
SQLRETURN asInfo(SQLRETURN real) { return SQL_SUCCEEDED(real) ? SQL_SUCCESS_WITH_INFO : real; }

void failNth(Call call, int nth, SQLRETURN result) {
  State &s = state();
  const auto i = static_cast<std::size_t>(call);
  // For example, after 3 counted calls, failNth(call, 2, r) stores 5, so the second call from now
  // fails.
  s.faults[i] = Fault{s.counts[i] + nth, result};
}

void failAll(Call call, SQLRETURN result) { state().faults[static_cast<std::size_t>(call)] = Fault{-1, result}; }

void failExecutionOf(std::string part, int nth, SQLRETURN result) {
  state().textFault = TextFault{std::move(part), nth, result};
}

void reset() {
  State &s = state();
  s.counts.fill(0);
  s.faults.fill(Fault{});
  s.executed.clear();
  s.textFault = TextFault{};
}

std::vector<std::string> executed() { return state().executed; }

int calls(Call call) { return state().counts[static_cast<std::size_t>(call)]; }

Bypass::Bypass() { ++state().bypass; }
Bypass::~Bypass() { --state().bypass; }

} // namespace odbcfault

using odbcfault::asInfo;
using odbcfault::Call;
using odbcfault::injected;
using odbcfault::injectedForText;
using odbcfault::real;
using odbcfault::textOf;
using odbcfault::withInfo;

extern "C" {

SQLRETURN SQL_API SQLAllocStmt(SQLHDBC connection, SQLHSTMT *statement) {
  // The real function is resolved once, on the first call, and cached in the static.
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHDBC, SQLHSTMT *)>("SQLAllocStmt");
  SQLRETURN result;
  if (injected(Call::AllocStmt, result))
    return withInfo(result) ? asInfo(fn(connection, statement)) : result;
  return fn(connection, statement);
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT statement, SQLUSMALLINT option, SQLULEN value) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT, SQLUSMALLINT, SQLULEN)>("SQLSetStmtOption");
  SQLRETURN result;
  if (injected(Call::SetStmtOption, result))
    return withInfo(result) ? asInfo(fn(statement, option, value)) : result;
  return fn(statement, option, value);
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT statement, SQLCHAR *text, SQLINTEGER length) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT, SQLCHAR *, SQLINTEGER)>("SQLExecDirect");
  auto &s = odbcfault::state();
  const std::string statementText = textOf(text, length);
  // The text is recorded before any fault is checked, so a failed execution still appears in
  // executed().
  if (s.bypass == 0 && text != nullptr)
    s.executed.push_back(statementText);
  SQLRETURN result;
  if (injected(Call::ExecDirect, result))
    return withInfo(result) ? asInfo(fn(statement, text, length)) : result;
  // A count fault answers first, and the text fault's countdown is then left untouched for this
  // call.
  if (injectedForText(statementText, result))
    return result;
  return fn(statement, text, length);
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT type, SQLPOINTER value,
                             SQLLEN bufferLength, SQLLEN *indicator) {
  static auto fn =
      real<SQLRETURN(SQL_API *)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN *)>("SQLBindCol");
  SQLRETURN result;
  if (injected(Call::BindCol, result))
    return withInfo(result) ? asInfo(fn(statement, column, type, value, bufferLength, indicator)) : result;
  return fn(statement, column, type, value, bufferLength, indicator);
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT statement) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT)>("SQLFetch");
  SQLRETURN result;
  if (injected(Call::Fetch, result))
    return withInfo(result) ? asInfo(fn(statement)) : result;
  return fn(statement);
}

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT statement, SQLUSMALLINT option) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT, SQLUSMALLINT)>("SQLFreeStmt");
  SQLRETURN result;
  if (injected(Call::FreeStmt, result)) {
    // The statement is still released, so an injected failure leaks nothing.
    if (option == SQL_DROP)
      fn(statement, option);
    return result;
  }
  return fn(statement, option);
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC connection, SQLUSMALLINT option, SQLULEN value) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHDBC, SQLUSMALLINT, SQLULEN)>("SQLSetConnectOption");
  SQLRETURN result;
  if (injected(Call::SetConnectOption, result))
    return withInfo(result) ? asInfo(fn(connection, option, value)) : result;
  return fn(connection, option, value);
}

SQLRETURN SQL_API SQLTransact(SQLHENV environment, SQLHDBC connection, SQLUSMALLINT completion) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHENV, SQLHDBC, SQLUSMALLINT)>("SQLTransact");
  SQLRETURN result;
  if (injected(Call::Transact, result))
    return withInfo(result) ? asInfo(fn(environment, connection, completion)) : result;
  return fn(environment, connection, completion);
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT statement, SQLCHAR *text, SQLINTEGER length) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT, SQLCHAR *, SQLINTEGER)>("SQLPrepare");
  // The text is recorded even while bypassed and before any fault, so a later SQLExecute on the
  // handle matches by text. A new prepare on the same handle replaces the text.
  odbcfault::state().prepared[statement] = textOf(text, length);
  SQLRETURN result;
  if (injected(Call::Prepare, result))
    return withInfo(result) ? asInfo(fn(statement, text, length)) : result;
  return fn(statement, text, length);
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT statement) {
  static auto fn = real<SQLRETURN(SQL_API *)(SQLHSTMT)>("SQLExecute");
  SQLRETURN result;
  if (injected(Call::Execute, result))
    return withInfo(result) ? asInfo(fn(statement)) : result;
  const auto &prepared = odbcfault::state().prepared;
  const auto found = prepared.find(statement);
  // Only statements prepared through this wrapper can match a text fault, and their executions are
  // not added to executed().
  if (found != prepared.end() && injectedForText(found->second, result))
    return result;
  return fn(statement);
}

} // extern "C"
