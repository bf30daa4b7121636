/*
 * Sets up the command-line parser around the commands and handles what happens before and after a
 * parse. addGlobalOptions binds the global options into a ProgramOptions, and takeStoredText adds
 * a code-page converter to every command's options. formatOf reads --json and --csv from the raw
 * arguments before parsing, so that answerParseError can answer a failed parse in the requested
 * format. After a parse, takeConnection and chooseModuleRoot settle the connection string and
 * MODULE_ROOT from the options and the environment; failed turns a Failure into a Result for
 * render.
 */
#include "program.hpp"

#include "codepage.hpp"
#include "secrets.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace ledger {

namespace {

constexpr const char *kExitCodes =
    "Exit codes:\n"
    "  0  done\n"
    "  1  the module answered \"not done\" (posting refused or incomplete, no such row,\n"
    "     account in use, nothing to remove)\n"
    "  2  invalid input, an unknown company or unit, or a usage error: nothing was written\n"
    "     to the books\n"
    "  3  the database cannot be opened or refused the program's own work, or refused\n"
    "     part of an item-account change or a purge, which was then rolled back whole\n"
    "  4  a module library cannot be loaded\n"
    "A post over several units exits 0 when every unit was posted in full, 1 when some\n"
    "unit was not but something was written, and the worst unit's code only when\n"
    "nothing was written.\n"
    "\"Written\" means the books (entries, posted flags, closed dates, item accounts):\n"
    "the audit trail also records attempts that changed nothing, such as a refused post.";

// Walks the command and every subcommand at any depth; the filter that accepts every one lists
// them all. The validator rewrites the value in place, and an empty returned string tells CLI11
// that the value passed, while a non-empty one is the error message.
void takeStoredTextOf(CLI::App *command) {
  const CLI::Validator stored(
      [](std::string &value) {
        try {
          value = codepage::toStored(value);
          return std::string();
        } catch (const codepage::OutsideCodePage &e) {
          return std::string(e.what());
        }
      },
      "", "stored text");
  // A type size of 0 marks a flag, which takes no text to convert.
  for (CLI::Option *option : command->get_options())
    if (option->get_type_size() != 0 && option->get_name() != "--xlsx") // a file name is passed on as given
      option->transform(stored);
  for (CLI::App *sub : command->get_subcommands([](CLI::App *) { return true; }))
    takeStoredTextOf(sub);
}

// A usage error in words: a word that is no command is named as such (the
// parser would only say that a command is required).
std::string usageError(const CLI::App &cli, const CLI::ParseError &e, int argc, char **argv) {
  // A command was chosen, so the parser's own message already names the problem.
  if (!cli.get_subcommands().empty())
    return e.what();
  std::string known;
  // With an empty filter, every defined command is listed, not only the chosen ones.
  for (const auto *command : cli.get_subcommands({}))
    known += (known.empty() ? "" : ", ") + command->get_name();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // These global options take their value as the next word, which must be skipped: otherwise
    // "--db books.db" would report books.db as an unknown command.
    if (a == "--db" || a == "--connect" || a == "--connect-file" || a == "--module-root") {
      ++i; // its value
      continue;
    }
    if (a.starts_with("-"))
      continue;
    return "unknown command '" + std::string(a) + "'; the commands are " + known;
  }
  // No plain word was found, so a missing command is reported as such.
  if (e.get_name() == "RequiredError")
    return "no command given; the commands are " + known;
  return e.what();
}

// The modules of this copy of the program: the module root installed with it
// (LEDGER_MODULES_FROM_BIN, relative to the program's own directory, so a
// relocated or unpacked tree keeps its own modules); for the program of a
// build tree, where there is none, the build's own module root.
std::string defaultModuleRoot() {
  namespace fs = std::filesystem;
  std::error_code error;
  // When the link cannot be read, program is empty and installed becomes the bare relative
  // LEDGER_MODULES_FROM_BIN.
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  const fs::path installed = (program.parent_path() / LEDGER_MODULES_FROM_BIN).lexically_normal();
#ifdef LEDGER_BUILD_MODULE_ROOT
  // is_directory also fails on an error, so an unreadable path falls back to the build root as
  // well.
  if (error || !fs::is_directory(installed, error))
    return LEDGER_BUILD_MODULE_ROOT;
#endif
  return installed.string();
}

} // namespace

void addGlobalOptions(CLI::App &cli, ProgramOptions &options) {
  GlobalOptions &global = options.global;
  cli.add_option("--db", global.databaseFile,
                 "embedded SQLite database file (init and demo create it; other commands need it to exist)")
      ->capture_default_str();
  auto *connect =
      cli.add_option("--connect", global.connect, "ODBC connection string or DSN instead of the embedded file");
  // --connect and --db exclude each other, and --connect-file excludes both, so the command line
  // gives at most one source.
  connect->excludes(cli.get_option("--db"));
  cli.add_option("--connect-file", options.connectFile,
                 "file whose first line is the connection string (readable by its owner only); or set " +
                     std::string(kConnectVariable))
      ->excludes(connect)
      ->excludes(cli.get_option("--db"));
  cli.add_option("--module-root", global.moduleRoot, "directory of the module libraries (overrides MODULE_ROOT)");
  cli.add_flag("--json", options.json, "one JSON object on stdout, also for errors");
  cli.add_flag("--csv", options.csv, "the command's table as CSV on stdout");
  cli.add_option("--csv-sep", options.csvSeparator,
                 "the CSV separator: ',' (default; amounts with a decimal point, dates as YYYY-MM-DD) or ';' (for a "
                 "spreadsheet set to Portuguese (Brazil): amounts with a decimal comma, dates as DD/MM/YYYY, codes "
                 "with leading zeros kept)")
      ->check(CLI::IsMember({",", ";"}));
  cli.add_flag("--bom", options.byteOrderMark,
               "CSV begins with a UTF-8 byte order mark (with --csv-sep ';': what a spreadsheet set to Portuguese "
               "(Brazil) opens as columns with accents right)");
  cli.add_flag("-q,--quiet", global.quiet, "no report and no progress display; the exit code tells the outcome");
  cli.set_version_flag("--version", LEDGER_VERSION);
  cli.footer(kExitCodes);
}

void takeStoredText(CLI::App &cli) {
  for (CLI::App *command : cli.get_subcommands([](CLI::App *) { return true; }))
    takeStoredTextOf(command);
}

Format formatOf(int argc, char **argv) {
  Format format = Format::Text;
  // --json wins over --csv in either order, so "--csv --json" gives Json. Words after "--" are not
  // options and are not read.
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--")
      break;
    if (a == "--json")
      format = Format::Json;
    else if (a == "--csv" && format != Format::Json)
      format = Format::Csv;
  }
  return format;
}

int answerParseError(const CLI::App &cli, const CLI::ParseError &e, const GlobalOptions &global, int argc,
                     char **argv) {
  // Help and version are answers, not errors; in JSON they are one object too.
  if (e.get_exit_code() == 0 && global.format == Format::Json) {
    Json answer = Json::object();
    answer[e.get_name() == "CallForVersion" ? "version" : "help"] =
        e.get_name() == "CallForVersion" ? std::string(e.what()) : cli.help();
    answer["exit"] = 0;
    std::printf("%s\n", answer.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    return kExitDone;
  }
  // In text or CSV form, CLI11 prints the help or the version itself and gives the exit code.
  if (e.get_exit_code() == 0)
    return cli.exit(e);
  // A usage error may quote a connection string that was given.
  const std::string error = maskSecrets(usageError(cli, e, argc, argv));
  if (global.format == Format::Text) {
    std::fprintf(stderr, "ledger: %s\nRun with --help for more information.\n", error.c_str());
    return kExitBadInput;
  }
  // Converted into the stored code page because render converts every string back to UTF-8 before
  // printing.
  Result r = failed(Failure{kExitBadInput, codepage::toStoredLossy(error)});
  // After a failed parse this may name only part of the command, or nothing.
  r.command = commandName(cli);
  render(r, global.format, global.quiet);
  return kExitBadInput;
}

std::string commandName(const CLI::App &cli) {
  std::string name;
  // Follows the first chosen subcommand at each level, so a chosen "item-account" with "add" under
  // it gives "item-account add".
  for (const CLI::App *at = &cli; at != nullptr;) {
    const auto chosen = at->get_subcommands();
    at = chosen.empty() ? nullptr : chosen.front();
    if (at != nullptr)
      name += (name.empty() ? "" : " ") + at->get_name();
  }
  return name;
}

void chooseModuleRoot(const GlobalOptions &global) {
  const char *environmentRoot = std::getenv("MODULE_ROOT");
  // --module-root overrides the environment; a non-empty MODULE_ROOT from the environment is kept
  // as it is.
  if (!global.moduleRoot.empty())
    setenv("MODULE_ROOT", global.moduleRoot.c_str(), 1);
  else if (environmentRoot == nullptr || *environmentRoot == '\0')
    setenv("MODULE_ROOT", defaultModuleRoot().c_str(), 1);
}

void takeConnection(const CLI::App &cli, ProgramOptions &options) {
  // Recorded before a file or the environment can fill connect, so these flags tell what the
  // command line itself gave.
  options.global.connectGiven = cli.count("--connect") > 0;
  options.global.databaseGiven = cli.count("--db") > 0;
  const char *environmentConnect = std::getenv(kConnectVariable);
  // The option given with an empty value still goes to readConnectFile, which then deals with the
  // empty name.
  if (!options.connectFile.empty() || cli.count("--connect-file") > 0) {
    options.global.connect = readConnectFile(options.connectFile);
    options.global.connectGiven = true;
  } else if (!options.global.connectGiven && !options.global.databaseGiven && environmentConnect != nullptr &&
             *environmentConnect != '\0') {
    options.global.connect = environmentConnect;
    options.global.connectGiven = true;
  }
}

Result failed(const Failure &f) {
  Result r;
  // The exit code and message go through fail(); the driver's SQL state and message are copied
  // alongside them.
  r.fail(f.exitCode, f.message);
  r.sqlState = f.sqlState;
  r.driverMessage = f.driverMessage;
  return r;
}

} // namespace ledger
