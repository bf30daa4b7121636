#include "codepage.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

namespace ledger::codepage {

namespace {

// What to do where the converter stops at input it cannot convert: append
// something to the output and step over some of the rest, or throw.
using OnInvalid = std::function<void(std::string &out, std::string_view &rest, bool incomplete)>;

std::string convert(const char *to, const char *from, std::string_view in, const OnInvalid &onInvalid) {
  // Both sides of every conversion here hold ASCII as it is: most text is
  // nothing else and needs no converter (a listing converts every value).
  if (std::all_of(in.begin(), in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(in);
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw std::system_error(errno, std::generic_category(), std::string("iconv_open ") + from + " -> " + to);
  struct Closer {
    iconv_t cd;
    ~Closer() { iconv_close(cd); }
  } closer{cd};

  std::string out;
  out.reserve(in.size() * 2);
  std::string_view rest = in;
  char buffer[1024];
  while (!rest.empty()) {
    char *input = const_cast<char *>(rest.data());
    std::size_t inputLeft = rest.size();
    char *output = buffer;
    std::size_t outputLeft = sizeof buffer;
    const std::size_t done = iconv(cd, &input, &inputLeft, &output, &outputLeft);
    const int why = errno;
    out.append(buffer, static_cast<std::size_t>(output - buffer));
    rest = rest.substr(rest.size() - inputLeft);
    if (done != static_cast<std::size_t>(-1) || why == E2BIG)
      continue;
    if (why != EILSEQ && why != EINVAL)
      throw std::system_error(why, std::generic_category(), std::string("iconv ") + from + " -> " + to);
    onInvalid(out, rest, why == EINVAL);
  }
  return out;
}

// The length of the UTF-8 sequence a lead byte starts, or 0 for a byte that
// cannot start one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80)
    return 1;
  if (lead >= 0xC2 && lead <= 0xDF)
    return 2;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 3;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  return 0;
}

} // namespace

std::size_t width(std::string_view utf8) {
  std::size_t characters = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
      ++characters;
  return characters;
}

std::string toStored(std::string_view utf8) {
  return convert("CP1252", "UTF-8", utf8, [&](std::string &, std::string_view &rest, bool incomplete) {
    const std::size_t position = width(utf8.substr(0, utf8.size() - rest.size())) + 1;
    const std::size_t length = sequenceLength(static_cast<unsigned char>(rest.front()));
    bool valid = !incomplete && length != 0 && length <= rest.size();
    for (std::size_t i = 1; valid && i < length; ++i)
      valid = (static_cast<unsigned char>(rest[i]) & 0xC0) == 0x80;
    if (!valid)
      throw OutsideCodePage("the text is not UTF-8 at character " + std::to_string(position));
    // A whole, valid sequence that the code page does not hold: name it.
    char32_t code = length == 1 ? rest[0] : static_cast<unsigned char>(rest[0]) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
      code = (code << 6) | (static_cast<unsigned char>(rest[i]) & 0x3F);
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
    throw OutsideCodePage("character " + std::to_string(position) + " (" + name +
                          ") is not in Windows-1252, the code page of the stored text");
  });
}

std::string toStoredLossy(std::string_view utf8) {
  return convert("CP1252//TRANSLIT", "UTF-8", utf8, [](std::string &out, std::string_view &rest, bool) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(rest.front()));
    out += '?';
    rest.remove_prefix(length == 0 || length > rest.size() ? 1 : length);
  });
}

std::string toUtf8(std::string_view stored) {
  // One byte is one character: each byte's UTF-8 form, looked up (a listing
  // converts millions of values).
  static const auto table = [] {
    std::array<std::string, 256> forms;
    for (int byte = 0; byte < 256; ++byte)
      forms[static_cast<std::size_t>(byte)] = convert("UTF-8", "CP1252", std::string(1, static_cast<char>(byte)),
                                                      [](std::string &out, std::string_view &rest, bool) {
                                                        out += "\xEF\xBF\xBD";
                                                        rest.remove_prefix(1);
                                                      });
    return forms;
  }();
  std::string out;
  out.reserve(stored.size());
  for (const char c : stored) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else
      out += table[byte];
  }
  return out;
}

std::string toStoredMarked(std::string_view utf8, std::vector<char32_t> &outside) {
  return convert("CP1252", "UTF-8", utf8, [&](std::string &out, std::string_view &rest, bool) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(rest.front()));
    const std::size_t step = length == 0 || length > rest.size() ? 1 : length;
    char32_t code =
        step == 1 ? static_cast<unsigned char>(rest[0]) : static_cast<unsigned char>(rest[0]) & (0x7F >> step);
    for (std::size_t i = 1; i < step; ++i)
      code = (code << 6) | (static_cast<unsigned char>(rest[i]) & 0x3F);
    outside.push_back(code);
    out += kReplacementMark;
    rest.remove_prefix(step);
  });
}

} // namespace ledger::codepage
