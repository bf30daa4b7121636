// The host's report of a failed file operation: one line on stderr naming the
// program, the two-character file status and what it means. Nothing is
// written back to the caller.
#include "frame/frame.hpp"
#include "journal.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// What a file status says, by the whole status where it is a known one and
// by its first character otherwise.
std::string_view meaning(std::string_view status) {
  struct Known {
    std::string_view status, meaning;
  };
  static constexpr Known known[] = {
      {"00", "successful"},
      {"10", "end of file, no record"},
      {"30", "permanent input-output error"},
      {"34", "no room to write the file"},
      {"35", "file not found"},
      {"37", "permission denied"},
      {"38", "file locked"},
      {"39", "record or file attributes do not match"},
      {"41", "file already open"},
      {"42", "file not open"},
      {"46", "read after end of file"},
      {"47", "file not open for reading"},
      {"9D", "file is a directory"},
  };
  for (const Known &k : known)
    if (k.status == status)
      return k.meaning;
  switch (status[0]) {
  case '0':
    return "successful";
  case '1':
    return "end of file";
  case '2':
    return "invalid key";
  case '3':
    return "permanent input-output error";
  case '4':
    return "logic error in the file operation";
  case '9':
    return "file system failure";
  default:
    return "unknown file status";
  }
}

// The field's bytes with trailing spaces removed and anything unprintable
// shown as "?", so the line stays one readable line.
std::string printable(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == ' ')
    bytes.remove_suffix(1);
  std::string out(bytes);
  for (char &c : out)
    if (c < 0x20 || c >= 0x7f)
      c = '?';
  return out;
}

} // namespace

MODULE_ENTRY frame::EntryResult FILERRDL(frame::Text<8> *program, frame::Text<2> *fileStatus,
                                         frame::Handle *environment, const unsigned char *code) {
  // The fourth argument is a 4-byte integer field of the caller's record,
  // which need not be aligned: it is read byte for byte.
  std::int32_t value = 0;
  std::memcpy(&value, code, sizeof value);
  frame::Text<11> codeText;
  codeText.set(std::to_string(value));
  host::journal("FILERRDL", *program, *fileStatus, *environment, codeText);

  const std::string status = printable(fileStatus->view());
  std::fprintf(stderr, "FILERRDL: program %s: file status %s %s\n", printable(program->view()).c_str(), status.c_str(),
               std::string(meaning(fileStatus->view())).c_str());
  return 0;
}
