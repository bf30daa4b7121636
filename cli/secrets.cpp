#include "secrets.hpp"

#include "failure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>

namespace ledger {

std::string maskSecrets(std::string_view text) {
  // An attribute value is braced ({...}, which may hold ';', and "}}" for a
  // '}') or runs to the next ';'; a name is the whole word before '='.
  static const std::regex secret(R"((^|[^A-Za-z0-9_])(pwd|password)(\s*=\s*)(\{([^}]|\}\})*\}?|[^;]*))",
                                 std::regex::icase);
  return std::regex_replace(std::string(text), secret, "$1$2$3***");
}

std::string readConnectFile(const std::string &path) {
  const auto refuse = [&](const std::string &why) {
    return Failure{kExitBadInput, "--connect-file '" + path + "' " + why};
  };
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0)
    throw refuse(std::string("cannot be read: ") + std::strerror(errno));
  struct stat st = {};
  std::string content;
  bool readable = fstat(fd, &st) == 0;
  if (readable && S_ISREG(st.st_mode)) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      content.append(buffer, static_cast<std::size_t>(n));
    readable = n == 0;
  }
  close(fd);
  if (!readable)
    throw refuse("cannot be read");
  if (!S_ISREG(st.st_mode))
    throw refuse("is not a regular file");
  // The file holds a password: like a private key, it is its owner's alone.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw refuse("may be read or changed by others than its owner (mode " + std::to_string((st.st_mode >> 6) & 7) +
                 std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                 "): make it private with chmod 600");
  content = content.substr(0, content.find('\n'));
  if (!content.empty() && content.back() == '\r')
    content.pop_back();
  if (content.find_first_not_of(" \t") == std::string::npos)
    throw refuse("holds no connection string on its first line");
  return content;
}

} // namespace ledger
