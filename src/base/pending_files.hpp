#pragma once
// Names in the working directory that a run has made and must not leave
// behind: the temporary result files and, while the two result files are
// renamed into place, the earlier kernel file kept under a second name.
// A signal handler or the terminate handler may have to clean them up on
// any thread, so the registry is fixed storage behind lock-free flags and
// CleanUpPendingFiles makes only async-signal-safe calls.
#include <string>

namespace no2avk {

// One registered name: the file is removed (or renamed back, see
// RestoreTo) when the object goes, unless Dismiss has been called, so an
// error on the way out of a run undoes it as a signal would.
class PendingFile {
 public:
  PendingFile() = default;
  // Registers `path` for removal. A path longer than any the system takes
  // is not registered: creating a file under it fails anyway.
  explicit PendingFile(const std::string& path);
  ~PendingFile() { Undo(); }
  PendingFile(PendingFile&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // From now on the file is renamed back to `target` instead of removed:
  // it is the only copy of an earlier result.
  void RestoreTo(const std::string& target);
  // Removes the file or renames it back now; returns 0, or the errno of the
  // call that failed. Either way the name leaves the registry.
  int Undo();
  // Leaves the file as it is and takes its name off the registry.
  void Dismiss();

 private:
  int slot_ = -1;
};

// Removes every registered file, or renames it back where RestoreTo asked
// for that; each name is handled once however often this is called.
void CleanUpPendingFiles();

}  // namespace no2avk
