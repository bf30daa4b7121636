/*
 * Writes the call journal: each call looks up the journal file named by MODULE_JOURNAL, reopening
 * it in append mode when that path changes, and appends one escaped line per call. Each line is
 * flushed at once, so a reader sees every call written so far.
 */
#include "journal.hpp"

#include "standins/environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

namespace {

// The journal file stays open while MODULE_JOURNAL names the same file.
struct OpenJournal {
  std::string path;
  std::FILE *file = nullptr;
  ~OpenJournal() {
    if (file != nullptr)
      std::fclose(file);
  }
};

std::FILE *journalFile() {
  static OpenJournal open;
  const char *path = std::getenv(standins::environment::kJournal);
  if (path == nullptr || *path == '\0')
    return nullptr;
  // A changed path closes the old file first. A failed open leaves file null, so this line is
  // skipped and the open is tried again on the next call.
  if (open.file == nullptr || open.path != path) {
    if (open.file != nullptr)
      std::fclose(open.file);
    open.path = path;
    open.file = std::fopen(path, "a");
  }
  return open.file;
}

} // namespace

void writeJournal(std::string_view module, const JournalArg *args, std::size_t count) {
  std::FILE *file = journalFile();
  if (file == nullptr)
    return;
  std::string line(module);
  for (std::size_t i = 0; i < count; ++i) {
    line += '|';
    if (args[i].isHandle) {
      line += args[i].handleIsZero ? "#0" : "#h";
      continue;
    }
    for (unsigned char c : args[i].bytes) {
      if (c < 0x20 || c >= 0x7f || c == '|' || c == '\\') {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        line += escaped;
      } else {
        line += static_cast<char>(c);
      }
    }
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

} // namespace host
