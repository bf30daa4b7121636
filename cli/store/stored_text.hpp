// Text columns as the views read them. The program's connections speak
// Windows-1252; on a PostgreSQL database whose own encoding is UTF-8 another
// application may have stored a character that code page cannot hold, and
// the server would then refuse the whole query. There such a column travels
// as the UTF-8 bytes themselves (hexadecimal text), and a character outside
// the code page is shown as the replacement mark, with one note on stderr per
// value naming its table, key and character.
#pragma once

#include "store/db.hpp"

#include <optional>
#include <set>
#include <string>

namespace ledger {

class StoredText {
public:
  explicit StoredText(Connection &db);

  // The select-list expression that reads `column` (e.g. "p.APLCT_NOME").
  std::string select(const std::string &column) const;
  // The value read through select(), in the stored code page, trimmed of its
  // padding. `table` and `key` name the row in the note.
  std::string read(const std::optional<std::string> &value, const char *table, const std::string &key);

private:
  bool asUtf8_ = false;
  std::set<std::string> noted_;
};

} // namespace ledger
