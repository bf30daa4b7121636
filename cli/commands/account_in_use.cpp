// ledger account-in-use: whether a ledger account is still referenced, and
// by which family of tables (ACUSECHK).
#include "commands/command_line.hpp"
#include "commands/commands.hpp"
#include "sales_ledger_status.h"

#include <map>

namespace ledger {

namespace {

// Passed to requireModules before the call, with the diagnostics module.
constexpr const char *kCheckModule = "PGMS\\CRI\\ACUSECHK.DLL";

// The code names the family of tables in which the first reference was found.
const std::map<std::string, std::string> kFamilies = {
    {SL_ACUSECHK_ITEM_TABLES, SL_ACUSECHK_ITEM_TABLES_TEXT},
    {SL_ACUSECHK_LEDGER_ENTRIES, SL_ACUSECHK_LEDGER_ENTRIES_TEXT},
    {SL_ACUSECHK_DOCUMENTS, SL_ACUSECHK_DOCUMENTS_TEXT},
    {SL_ACUSECHK_PARTNERS, SL_ACUSECHK_PARTNERS_TEXT},
    {SL_ACUSECHK_SUPAOCIT, SL_ACUSECHK_SUPAOCIT_TEXT},
    {SL_ACUSECHK_SUPARCCD, SL_ACUSECHK_SUPARCCD_TEXT},
    {SL_ACUSECHK_TAX_BOOKS, SL_ACUSECHK_TAX_BOOKS_TEXT},
    {SL_ACUSECHK_GRLAPLCO, SL_ACUSECHK_GRLAPLCO_TEXT},
    {SL_ACUSECHK_LEDGER_SETTINGS, SL_ACUSECHK_LEDGER_SETTINGS_TEXT},
};

} // namespace

// Returns its outcome as a Result instead of printing: any answer other than SL_ACUSECHK_FREE
// marks the Result failed with kExitNotDone, still carrying the line and fields.
Result checkAccountInUse(App &app, const std::string &company, const std::string &account) {
  checkCode("company", company, 2);
  checkCode("account", account, 11);
  app.openFor(company, std::nullopt);
  requireModules({kCheckModule, frame::kDiagnosticsModule});

  frame::HostSession s = app.session(company, "");
  frame::Text<1> mode;
  mode.set("1");
  frame::Text<11> accountField;
  accountField.set(account);
  frame::Digits<5> answer;
  answer.clear();
  // The session context goes with the three fields; the answer was cleared first, so its text is
  // what the module wrote.
  frame::ModuleLoader::callWithSession(kCheckModule, s.context(), &mode, &accountField, &answer);

  const std::string code = answer.str();
  std::string words;
  // Free answers not in use; a code in kFamilies names where the reference was found; any other
  // code still counts as in use and is shown raw.
  if (code == SL_ACUSECHK_FREE)
    words = "not in use: no table of company " + company + " refers to account " + account;
  else if (auto found = kFamilies.find(code); found != kFamilies.end())
    words = "in use: account " + account + " is " + found->second;
  else
    words = "in use (code " + code + ")";
  Result r;
  r.line("Result " + code + ": " + words);
  r.field("company", "", value(company)).field("account", "", value(account));
  r.field("result", "", value(code))
      .field("inUse", "", value(code != SL_ACUSECHK_FREE))
      .field("resultText", "", value(words));
  if (code != SL_ACUSECHK_FREE)
    r.fail(kExitNotDone, words);
  return r;
}

// The options live in a shared_ptr so the parse callback and the handler it stores both reach them
// after this function returns; the check runs only when the chosen handler is later given the App.
void addAccountInUseCommand(CLI::App &cli, Handler &chosen) {
  struct Options {
    std::string company, account;
  };
  auto o = std::make_shared<Options>();
  auto *command = cli.add_subcommand("account-in-use", "tell whether a ledger account is still referenced");
  command->add_option("-c,--company", o->company, "company code (2 characters)")->required();
  command->add_option("account", o->account, "ledger account code (up to 11 characters)")->required();
  command->callback(
      [o, &chosen] { chosen = [o](App &app) { return checkAccountInUse(app, o->company, o->account); }; });
}

} // namespace ledger
