// Keeping the connection's password to the program: where the connection
// string may come from besides the command line, and the masking of every
// connection string the program echoes.
#pragma once

#include <string>
#include <string_view>

namespace ledger {

// The environment variable that gives the connection string (or DSN) when
// neither --connect, --connect-file nor --db is given; a multi-unit post
// hands its connection to each unit's process through it.
inline constexpr const char *kConnectVariable = "LEDGER_CONNECT";

// The text with the value of every PWD= and Password= attribute of a
// connection string in it (any case, braced or up to the next ';') replaced
// by "***".
std::string maskSecrets(std::string_view text);

// The connection string in FILE (its first line). Throws Failure (exit 2)
// when the file cannot be read, is not a regular file, may be read or
// written by others than its owner, or holds no connection string.
std::string readConnectFile(const std::string &path);

} // namespace ledger
