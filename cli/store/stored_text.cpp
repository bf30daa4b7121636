/*
 * On a PostgreSQL server whose encoding is UTF8, the column travels as hex text of its UTF-8
 * bytes, which read() decodes and converts to the stored code page, marking characters outside it;
 * elsewhere the column passes through and is only trimmed. The constructor fixes the mode once, so
 * read() must get the value of select()'s expression on the same connection.
 */
#include "store/stored_text.hpp"

#include "codepage.hpp"
#include "values.hpp"

#include <cstdio>
#include <vector>

namespace ledger {

StoredText::StoredText(Connection &db) {
  asUtf8_ = db.engine() == schema::Engine::PostgreSQL && db.scalar("SHOW server_encoding") == "UTF8";
}

std::string StoredText::select(const std::string &column) const {
  return asUtf8_ ? "encode(convert_to(" + column + ", 'UTF8'), 'hex')" : column;
}

std::string StoredText::read(const std::optional<std::string> &value, const char *table, const std::string &key) {
  if (!value)
    return "";
  if (!asUtf8_)
    return trimmed(*value);
  std::string utf8;
  utf8.reserve(value->size() / 2);
  // A hex digit's value: letters are lowered by setting bit 0x20, so 'B' and 'b' both give 11.
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  // Each pair of digits makes one byte: "c5" then "91" gives 0xC5 0x91.
  for (std::size_t i = 0; i + 1 < value->size(); i += 2)
    utf8 += static_cast<char>(nibble((*value)[i]) << 4 | nibble((*value)[i + 1]));
  std::vector<char32_t> outside;
  std::string stored = codepage::toStoredMarked(utf8, outside);
  // insert() reports true only the first time a table and key are seen, so each gets one note.
  if (!outside.empty() && noted_.insert(std::string(table) + "\t" + key).second) {
    const char32_t c = outside.front();
    std::string character; // the character itself, as UTF-8
    // Re-encodes the first outside character as UTF-8: U+0151 gives 0xC5, 0x91.
    if (c < 0x800) {
      character = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      character = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                   static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      character = {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                   static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    char code[32];
    std::snprintf(code, sizeof code, "'%s' (U+%04X)", character.c_str(), static_cast<unsigned>(c));
    std::fprintf(stderr,
                 "ledger: note: %s %s holds %s, a character that Windows-1252 cannot hold%s; shown as \xEF\xBF\xBD\n",
                 table, codepage::toUtf8(key).c_str(), code,
                 outside.size() > 1 ? (" (and " + std::to_string(outside.size() - 1) + " more)").c_str() : "");
  }
  return trimmed(stored);
}

} // namespace ledger
