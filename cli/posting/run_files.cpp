#include "posting/run_files.hpp"

#include "checks.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

namespace ledger {

namespace {

constexpr std::string_view kPrefix = "ledger-post-";

std::string folder() {
  const char *tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The process a run file's name gives, or nothing for any other name.
std::optional<pid_t> ownerOf(std::string_view name) {
  if (!name.starts_with(kPrefix))
    return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 9)
    return std::nullopt;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9')
      return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// Removes the run files whose owner the test accepts: regular files of this
// user only, never a link or another user's file.
template <class Test> void removeRunFiles(Test owned) {
  const std::string dir = folder();
  DIR *d = opendir(dir.c_str());
  if (d == nullptr)
    return;
  const uid_t me = geteuid();
  while (const dirent *entry = readdir(d)) {
    const auto pid = ownerOf(entry->d_name);
    if (!pid || !owned(*pid))
      continue;
    const std::string path = dir + "/" + entry->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me)
      unlink(path.c_str());
  }
  closedir(d);
}

// A process that is gone, or a zombie waiting for its parent to collect it.
bool ended(pid_t pid) {
  if (kill(pid, 0) != 0)
    return errno == ESRCH;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

} // namespace

std::string runFilePattern() { return folder() + "/" + std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX"; }

std::string createRunFile(const std::string &what) {
  std::string path = runFilePattern();
  const int fd = mkstemp(path.data());
  if (fd < 0)
    throw Failure{kExitDatabase,
                  "cannot create a file for the " + what + " in " + folder() + ": " + std::strerror(errno)};
  close(fd);
  return path;
}

void removeFilesOfEndedRuns() { removeRunFiles(ended); }

void removeRunFilesOf(pid_t pid) {
  removeRunFiles([pid](pid_t owner) { return owner == pid; });
}

} // namespace ledger
