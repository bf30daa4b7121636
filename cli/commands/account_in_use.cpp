// ledger account-in-use: whether a ledger account is still referenced, and
// by which family of tables (ACUSECHK).
#include "commands/command_line.hpp"
#include "commands/commands.hpp"

#include <map>

namespace ledger {

namespace {

constexpr const char *kCheckModule = "PGMS\\CRI\\ACUSECHK.DLL";

// The code names the family of tables in which the first reference was found.
const std::map<std::string, std::string> kFamilies = {
    {"00772", "item tables: item costs (CSTADCIT), item sales parameters (VNDAVITM) or item accounts (VNDAITCE)"},
    {"00779", "ledger entries (CTBALCON)"},
    {"00778", "documents (GRLADOCU)"},
    {"00777", "partners, in any company (SUPAEMPR)"},
    {"00774", "table SUPAOCIT"},
    {"00773", "table SUPARCCD"},
    {"02060", "tax books (LVFAREIT or LVFARSIT)"},
    {"00775", "table GRLAPLCO"},
    {"00655", "the company's ledger account settings (GRLAPCTB)"},
};

} // namespace

Result runAccountInUse(App &app, const std::string &company, const std::string &account) {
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
  frame::ModuleLoader::callWithSession(kCheckModule, s.context(), &mode, &accountField, &answer);

  const std::string code = answer.str();
  std::string words;
  if (code == "00000")
    words = "not in use: no table of company " + company + " refers to account " + account;
  else if (auto found = kFamilies.find(code); found != kFamilies.end())
    words = "in use: account " + account + " is referenced by " + found->second;
  else
    words = "in use (code " + code + ")";
  Result r;
  r.line("Result " + code + ": " + words);
  r.field("company", "", value(company)).field("account", "", value(account));
  r.field("result", "", value(code)).field("inUse", "", value(code != "00000")).field("resultText", "", value(words));
  if (code != "00000")
    r.fail(kExitNotDone, words);
  return r;
}

void addAccountInUseCommand(CLI::App &cli, Handler &chosen) {
  struct Options {
    std::string company, account;
  };
  auto o = std::make_shared<Options>();
  auto *command = cli.add_subcommand("account-in-use", "tell whether a ledger account is still referenced");
  command->add_option("-c,--company", o->company, "company code (2 characters)")->required();
  command->add_option("account", o->account, "ledger account code (up to 11 characters)")->required();
  command->callback([o, &chosen] { chosen = [o](App &app) { return runAccountInUse(app, o->company, o->account); }; });
}

} // namespace ledger
