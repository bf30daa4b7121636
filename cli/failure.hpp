// How a command ends when it cannot do its work: an exit code and the words
// that say why.
#pragma once

#include <string>

namespace ledger {

// Exit codes.
inline constexpr int kExitDone = 0;     // the work was done
inline constexpr int kExitNotDone = 1;  // the module answered "not done" (refused, not found, in use)
inline constexpr int kExitBadInput = 2; // invalid arguments, unknown company or unit: nothing was written
inline constexpr int kExitDatabase = 3; // the database cannot be opened or refused the program's own work
inline constexpr int kExitNoModule = 4; // a module library cannot be loaded

// Ends a command with a message on stderr (and an error object in JSON mode).
struct Failure {
  int exitCode;
  std::string message;
  std::string sqlState = {};
  std::string driverMessage = {};
};

} // namespace ledger
