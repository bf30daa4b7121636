// What the commands' options have in common on the command line. A command's
// option values live in a struct that its callbacks own, so they last as long
// as the parser.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace ledger {

// -c/--company and -u/--unit.
void addCompanyUnit(CLI::App *command, std::string &company, std::string &unit, bool required = true);
// A filter given with an empty value is refused, never read as no filter.
extern const CLI::Validator kNotEmpty;
// --from and --to of a command that reads the ledger by emission date.
void addEmissionRange(CLI::App *command, std::string &from, std::string &to);

} // namespace ledger
