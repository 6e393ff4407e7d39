#pragma once
// An exclusive advisory lock on the working directory itself, held while a
// run puts its two result files in place, so that two runs in the same
// directory (an overlapping cron job, a run started twice) never interleave
// their renames: the later one waits, then replaces both files. Locking the
// directory needs no lock file, so none is left behind. Where the directory
// cannot be opened for the lock (a directory the user may enter and write
// but not read) or the file system refuses the lock (some network mounts),
// the run goes on without it, and two runs at once are not kept apart.
#include <string>

namespace no2avk {

class DirectoryLock {
 public:
  // `directory` as a prefix for file names ("" for the current one).
  explicit DirectoryLock(const std::string& directory);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace no2avk
