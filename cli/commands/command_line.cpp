/*
 * Registers options that several commands share, binding them to strings the caller owns: company
 * and unit, required unless told otherwise, and the emission date range, whose values kNotEmpty
 * refuses when given empty.
 */
#include "commands/command_line.hpp"

namespace ledger {

void addCompanyUnit(CLI::App *command, std::string &company, std::string &unit, bool required) {
  command->add_option("-c,--company", company, "company code (2 characters)")->required(required);
  command->add_option("-u,--unit", unit, "unit code (up to 8 characters)")->required(required);
}

// Returning a message refuses the value; an empty string accepts it.
const CLI::Validator kNotEmpty(
    [](std::string &value) {
      return value.empty() ? std::string("must not be empty (leave the option out for no such filter)") : std::string();
    },
    "", "not empty");

void addEmissionRange(CLI::App *command, std::string &from, std::string &to) {
  command->add_option("--from", from, "entries of invoices emitted on or after this day, DDMMYYYY")->check(kNotEmpty);
  command->add_option("--to", to, "entries of invoices emitted up to and including this day, DDMMYYYY")
      ->check(kNotEmpty);
}

} // namespace ledger
