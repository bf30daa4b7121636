// The code page of the stored text. Every text field holds one byte per
// character in Windows-1252, so a field's width in bytes is its width in
// characters. The program takes UTF-8 from the terminal and converts it into
// that form before any width check or module call, and converts stored text
// back into UTF-8 for everything it prints.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ledger::codepage {

// Text that has no place in the code page: a character Windows-1252 does not
// hold, or bytes that are not UTF-8. The message names the character and
// where it stands, in plain ASCII.
class OutsideCodePage : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// UTF-8 text in the stored form (Windows-1252); throws OutsideCodePage.
std::string toStored(std::string_view utf8);
// The same for messages, never for data: what the code page cannot hold is
// written as its nearest letter or as "?".
std::string toStoredLossy(std::string_view utf8);
// Stored text as UTF-8. The five bytes the code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD, so the result is always valid UTF-8.
std::string toUtf8(std::string_view stored);
// The mark that stands, in stored text, for a character the code page cannot
// hold: one of the bytes Windows-1252 leaves undefined, which toUtf8 shows as
// U+FFFD, the replacement character.
inline constexpr char kReplacementMark = '\x81';
// UTF-8 text that another program stored in a database of another encoding,
// in the stored form: each character the code page cannot hold becomes the
// replacement mark, and its code point is added to `outside`.
std::string toStoredMarked(std::string_view utf8, std::vector<char32_t> &outside);
// The width of UTF-8 text in characters (continuation bytes do not count).
std::size_t width(std::string_view utf8);

} // namespace ledger::codepage
