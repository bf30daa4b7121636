// Where the report goes: stdout, written through one buffer whose every
// failure is noticed. A full disk or a closed file is a failure of the
// command (OutputFailed); a pipe that its reader closed ends the program
// quietly, as SIGPIPE would.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ledger {

// The report or the workbook could not be written; the message says what and
// why in one line.
struct OutputFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Sink {
public:
  explicit Sink(std::FILE *file) : file_(file) {}
  void put(std::string_view text);
  void flush();

private:
  [[noreturn]] void failed();
  std::FILE *file_;
};

} // namespace ledger
