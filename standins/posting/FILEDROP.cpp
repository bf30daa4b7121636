// The host's file removal: kind "F" removes the file named by the path, its
// trailing spaces trimmed. Result 0 when the file was removed; 1 when it
// could not be (missing, a directory, no permission: one line on stderr
// says why); 2 when the path is blank or holds a NUL byte (a NUL would make
// the system remove a file other than the one named), or the kind is not "F".
#include "frame/frame.hpp"
#include "journal.hpp"
#include "posting_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

MODULE_ENTRY frame::EntryResult FILEDROP(frame::Text<1> *kind, frame::Text<256> *path, frame::Text<15> *dbmsName,
                                         frame::Handle *environment, frame::Handle *connection) {
  host::journal("FILEDROP", *kind, *path, *dbmsName, *environment, *connection);
  // The removal of the parameter file ends the posting run on the connection:
  // the statements kept for it are freed while the connection is still open.
  host::postingrun::close(static_cast<SQLHDBC>(connection->get()));
  if (*kind != "F")
    return 2;

  std::string_view name = path->view();
  while (!name.empty() && name.back() == ' ')
    name.remove_suffix(1);
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return 2;

  const std::string file(name);
  if (unlink(file.c_str()) != 0) {
    std::fprintf(stderr, "FILEDROP: cannot remove %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}
