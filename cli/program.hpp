// The program around its commands: the global options, a usage error in
// words, the module root and the connection the environment gives.
#pragma once

#include "app.hpp"

namespace CLI {
class App;
class ParseError;
} // namespace CLI

namespace ledger {

// The global options that are not the commands' own: how the report is
// written and where the connection string may come from.
struct ProgramOptions {
  GlobalOptions global;
  std::string connectFile;
  bool json = false, csv = false; // read before parsing (formatOf); bound so the parser knows them
  std::string csvSeparator = ",";
  bool byteOrderMark = false;
};

// Adds the global options to the parser, and the exit codes to its help.
void addGlobalOptions(CLI::App &cli, ProgramOptions &options);

// Every value given to a command is text for the stored fields: it is
// converted from the terminal's UTF-8 into their code page before any check,
// so a width counts characters, and a character the code page does not hold
// is a usage error. The global options (file names, connection strings) stay
// as they are.
void takeStoredText(CLI::App &cli);

// The output form asked for, read before parsing: a usage error is reported
// in that form too.
Format formatOf(int argc, char **argv);

// Answers a failed parse: help and version as they were asked for, a usage
// error in words (masked: it may quote a connection string). Returns the
// exit code.
int answerParseError(const CLI::App &cli, const CLI::ParseError &e, const GlobalOptions &global, int argc, char **argv);

// The chosen command's name: "post", "item-account add", ...
std::string commandName(const CLI::App &cli);

// Sets MODULE_ROOT for the loader: --module-root, else MODULE_ROOT, else the
// program's own module root. An empty MODULE_ROOT counts as unset: it must
// not make the loader look in the current directory.
void chooseModuleRoot(const GlobalOptions &global);

// The connection without the command line: --connect-file, else
// LEDGER_CONNECT unless --db names the embedded file (an empty value counts
// as unset).
void takeConnection(const CLI::App &cli, ProgramOptions &options);

// The result of a command that ended with a Failure.
Result failed(const Failure &f);

} // namespace ledger
