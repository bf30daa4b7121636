#include "output/output.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace ledger {

void Sink::put(std::string_view text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size())
    failed();
}

void Sink::flush() {
  if (std::fflush(file_) != 0 || std::ferror(file_))
    failed();
}

void Sink::failed() {
  const int error = errno;
  if (error == EPIPE) {
    // The reader has all it wanted (ledger entries ... | head): end as a
    // program that never set SIGPIPE aside would, without a word.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    std::_Exit(128 + SIGPIPE);
  }
  throw OutputFailed("cannot write the report to the standard output: " +
                     std::string(error != 0 ? std::strerror(error) : "write error"));
}

} // namespace ledger
