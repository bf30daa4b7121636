// ledger: the command-line host of the sales ledger modules. It opens an ODBC
// connection (by default an embedded SQLite database file), calls the modules
// through the module loader by their module paths exactly as the host
// application does, and tells the user in words what happened.
//
// main() parses the command line, runs the chosen command and prints its
// Result; every outcome, a usage error included, ends in one Result.
#include "commands/commands.hpp"
#include "program.hpp"
#include "secrets.hpp"
#include "store/trail.hpp"

#include <CLI/CLI.hpp>

#include <memory>

using namespace ledger;

int main(int argc, char **argv) {
  CLI::App cli{"ledger: posts sales invoices to the ledger and maintains item accounts, through the ledger "
               "modules.\nThe modules are loaded from MODULE_ROOT (default: the module root installed with the "
               "program, " LEDGER_MODULES_FROM_BIN " from its directory"
#ifdef LEDGER_BUILD_MODULE_ROOT
               ", or for this program of a build tree " LEDGER_BUILD_MODULE_ROOT
#endif
               ")."};
  cli.require_subcommand(1);
  // Global options may also follow the subcommand.
  cli.fallthrough();
  ProgramOptions options;
  GlobalOptions &global = options.global;
  addGlobalOptions(cli, options);
  Handler chosen;
  for (const Registration add : kCommands)
    add(cli, chosen);
  takeStoredText(cli);

  global.format = formatOf(argc, argv);
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return answerParseError(cli, e, global, argc, argv);
  }
  global.command = commandName(cli);
  global.arguments = trail::argumentsOf(argc, argv, global.command);
  chooseModuleRoot(global);

  // The application outlives the result: a streamed table reads its rows
  // on the connection while the result is printed.
  std::unique_ptr<App> app;
  Result result;
  try {
    takeConnection(cli, options);
    app = std::make_unique<App>(global);
    result = chosen(*app);
  } catch (const Failure &f) {
    result = failed(f);
  } catch (const DatabaseError &e) {
    result = failed(Failure{kExitDatabase, e.what(), e.sqlState(), e.driverMessage()});
  }
  // A driver's message may quote the connection string.
  result.error = maskSecrets(result.error);
  result.driverMessage = maskSecrets(result.driverMessage);
  result.command = commandName(cli);
  return render(result, Output{global.format, global.quiet, options.csvSeparator.front(), options.byteOrderMark});
}
