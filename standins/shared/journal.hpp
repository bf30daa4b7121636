// The call journal of the host stand-ins: when MODULE_JOURNAL names a file,
// every stand-in appends one line per call with its name and its arguments,
// so tests can see which host modules were called, in what order and with
// what values.
#pragma once

#include "frame/fields.hpp"

#include <string>
#include <string_view>

namespace host {

// One argument as it appears in the journal.
struct JournalArg {
  std::string_view bytes;
  bool isHandle = false;
  bool handleIsZero = false;
};

template <std::size_t N, char B> JournalArg journalArg(const frame::FixedField<N, B> &field) {
  return {field.view(), false};
}
inline JournalArg journalArg(const frame::Handle &h) { return {{}, true, h.get() == nullptr}; }

// Appends "NAME|arg|arg..." to the journal (nothing when MODULE_JOURNAL is
// unset): text and digits as their bytes, with any byte outside printable
// ASCII and the characters "|" and "\" written as \xNN; handles as "#0"
// when zero and "#h" otherwise.
void writeJournal(std::string_view module, const JournalArg *args, std::size_t count);

template <class... Fields> void journal(std::string_view module, const Fields &...fields) {
  const JournalArg args[] = {journalArg(fields)..., JournalArg{}};
  writeJournal(module, args, sizeof...(Fields));
}

} // namespace host
