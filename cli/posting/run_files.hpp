// The files a posting run keeps in the temporary folder (TMPDIR, or /tmp):
// the posting's parameter file, and the report and messages of each unit of
// a run over several units. Each is named after the process that made it
// ("ledger-post-<pid>-XXXXXX"). A run that is killed cannot remove its own;
// a later run removes those of every process that has ended, so they never
// pile up.
#pragma once

#include <sys/types.h>

#include <string>

namespace ledger {

// A new private (0600), empty file of this process; throws a Failure naming
// what it was for when it cannot be made.
std::string createRunFile(const std::string &what);
// The pattern mkstemp() turns into such a file's path.
std::string runFilePattern();
// Removes this user's run files of processes that have ended.
void removeFilesOfEndedRuns();
// Removes this user's run files of the given process (one that has ended).
void removeRunFilesOf(pid_t pid);

} // namespace ledger
