#include "output/result_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "base/cleanup_signals.hpp"
#include "base/errno_text.hpp"
#include "base/pending_files.hpp"
#include "base/run_error.hpp"
#include "output/directory_lock.hpp"
#include "output/result_records.hpp"

namespace no2avk {
namespace {

constexpr std::size_t BufferSize = std::size_t{1} << 20;

// The earlier file of a result name, kept under a second name while the new
// files are renamed into place, so that it can be put back.
struct KeptFile {
  enum class How { Nothing, Linked, Moved };
  How how = How::Nothing;  // no earlier file, a second link to it, or it moved aside
  std::string path;        // the second name
  // Until the renames are made, leaving in any way undoes the keeping.
  PendingFile pending;
};

}  // namespace

// One result file being written under a temporary name next to its final one.
class ResultFiles::File {
 public:
  File(const std::string& directory, const char* finalName)
      : finalName_(finalName), finalPath_(directory + finalName) {
    struct stat earlier {};
    const bool hasEarlier = ::lstat(finalPath_.c_str(), &earlier) == 0;
    if (hasEarlier && S_ISDIR(earlier.st_mode)) Fail(EISDIR);
    // Replacing the link by a file would cut it from its target; writing
    // through it would put the results beside the target, outside the lock.
    if (hasEarlier && S_ISLNK(earlier.st_mode))
      throw OutputError("cannot write " + finalName_ +
                        ": it is a symbolic link, and results are never written through one");
    for (int attempt = 0; fd_ < 0; ++attempt) {
      stem_ = directory + "." + finalName + "." + std::to_string(::getpid()) + "." +
              std::to_string(attempt);
      tempPath_ = stem_ + ".tmp";
      // Registered before it exists: no signal can find the file unknown.
      pending_ = PendingFile(tempPath_);
      fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) break;
      const int err = errno;
      pending_.Dismiss();  // the name may be another file's
      if (err != EEXIST || attempt > 100)
        throw OutputError("cannot create " + finalName_ + ": " + ErrnoText(err));
    }
    if (hasEarlier && S_ISREG(earlier.st_mode)) KeepModeOf(earlier);
    buffer_.reserve(BufferSize);
  }

  // The temporary file goes with it unless it has been renamed into place.
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Append(std::string_view text) {
    if (buffer_.size() + text.size() > BufferSize) Flush();
    buffer_.insert(buffer_.end(), text.begin(), text.end());
  }

  void Flush() {
    const char* data = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
      const ssize_t wrote = ::write(fd_, data, left);
      if (wrote < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      data += wrote;
      left -= static_cast<std::size_t>(wrote);
      appended_ += static_cast<std::uint64_t>(wrote);
    }
    buffer_.clear();
  }

  void WriteAt(std::uint64_t offset, std::string_view text) {
    const char* data = text.data();
    std::size_t left = text.size();
    offset += appended_;
    while (left > 0) {
      const ssize_t wrote = ::pwrite(fd_, data, left, static_cast<off_t>(offset));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        Fail(errno);
      }
      if (wrote == 0) Fail(EIO);  // no progress: the record would be lost
      data += wrote;
      left -= static_cast<std::size_t>(wrote);
      offset += static_cast<std::uint64_t>(wrote);
    }
  }

  void Reserve(std::uint64_t bytes) {
    if (bytes == 0) return;
    int result;
    do {
      result = ::fallocate(fd_, 0, static_cast<off_t>(appended_), static_cast<off_t>(bytes));
    } while (result != 0 && errno == EINTR);
    // Not supported here (EOPNOTSUPP and the like): the writes find out.
    if (result != 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO))
      Fail(errno);
  }

  void CloseFile() {
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
  }

  // The new file replaces the earlier one, so it takes over what the user
  // set on it: its permissions, and its owner and group where the user may
  // give them (root, or a group the user is in). The owner goes first, since
  // changing it clears the set-user and set-group bits.
  void KeepModeOf(const struct stat& earlier) {
    if (earlier.st_uid != ::geteuid() || earlier.st_gid != ::getegid()) {
      // What is not ours to give stays as the new file was created.
      if (::fchown(fd_, earlier.st_uid, earlier.st_gid) != 0)
        (void)::fchown(fd_, static_cast<uid_t>(-1), earlier.st_gid);
    }
    if (::fchmod(fd_, earlier.st_mode & 07777) != 0) Fail(errno);
  }

  // A name for the earlier file of this name during the rename pair; the
  // next name on each attempt.
  std::string KeptPath(int attempt) const {
    return stem_ + (attempt == 0 ? "" : "." + std::to_string(attempt)) + ".earlier.tmp";
  }

  // Keeps the earlier file of this name, if there is one, under a second
  // name: a hard link, or on a file system without them (FAT, exFAT, some
  // network mounts) the file itself moved aside, which must move back if
  // the renames fail. A kept name that exists is the earlier file a dead run
  // of the same process number left behind, perhaps the only copy of its
  // results: it is never taken over, the next name is tried. Throws
  // RunError (exit status 3) with nothing changed.
  KeptFile KeepEarlier() const {
    KeptFile kept;
    for (int attempt = 0;; ++attempt) {
      kept.path = KeptPath(attempt);
      kept.pending = PendingFile(kept.path);
      if (::link(finalPath_.c_str(), kept.path.c_str()) == 0) {
        kept.how = KeptFile::How::Linked;
        return kept;
      }
      int err = errno;
      if (err == ENOENT) break;  // no earlier file
      struct stat taken {};
      if (err != EEXIST && ::lstat(kept.path.c_str(), &taken) == 0) err = EEXIST;
      if (err == EEXIST) {
        kept.pending.Dismiss();
        if (attempt > 100) Fail(err);
        continue;
      }
      if (::rename(finalPath_.c_str(), kept.path.c_str()) == 0) {
        kept.how = KeptFile::How::Moved;
        kept.pending.RestoreTo(finalPath_);
        return kept;
      }
      if (errno != ENOENT) Fail(errno);
      break;  // gone meanwhile: none to keep
    }
    kept.pending.Dismiss();
    return kept;
  }

  // Renames the temporary file over the final name; returns errno or 0.
  int RenameIntoPlace() {
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) return errno;
    pending_.Dismiss();
    return 0;
  }

  const std::string& finalName() const { return finalName_; }
  const std::string& finalPath() const { return finalPath_; }

  [[noreturn]] void Fail(int err) const {
    throw OutputError("cannot write " + finalName_ + ": " + ErrnoText(err));
  }

 private:
  std::string finalName_;
  std::string finalPath_;
  std::string stem_;
  std::string tempPath_;
  PendingFile pending_;
  int fd_ = -1;
  std::uint64_t appended_ = 0;  // bytes of Append's text written out
  std::vector<char> buffer_;
};

ResultFiles::ResultFiles(const ResultHeader& header, const std::string& directory)
    : directory_(directory),
      kernel_(std::make_unique<File>(directory, KernelFileName)),
      profile_(std::make_unique<File>(directory, ProfileFileName)) {
  kernel_->Append(KernelFileHeader(header));
  profile_->Append(ProfileFileHeader(header));
}

ResultFiles::~ResultFiles() = default;

void ResultFiles::WriteHeaders() {
  kernel_->Flush();
  profile_->Flush();
}

void ResultFiles::WriteAt(Which file, std::uint64_t offset, std::string_view text) {
  (file == Which::Kernel ? kernel_ : profile_)->WriteAt(offset, text);
}

void ResultFiles::Reserve(Which file, std::uint64_t bytes) {
  (file == Which::Kernel ? kernel_ : profile_)->Reserve(bytes);
}

namespace {

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

void ResultFiles::Close() {
  kernel_->CloseFile();
  profile_->CloseFile();
  // Another run in this directory finishes its renames first; a signal may
  // still stop this one while it waits.
  const DirectoryLock lock(directory_);
  // The two renames go together: no signal between them, and the earlier
  // kernel file is kept under a second name and put back when the profile
  // rename fails, so the working directory never holds a kernel and a
  // profile file of different runs.
  CleanupSignalsBlocked blocked;
  const std::string& kernelPath = kernel_->finalPath();
  KeptFile kept = kernel_->KeepEarlier();
  using Kept = KeptFile::How;
  // A signal that came before the pair is taken here: the run ends with the
  // earlier pair as it was. One that comes from now on is taken after the
  // pair, and the run ends with both new files in place.
  blocked.TakePendingSignals();

  // After the rename of `failed` failed with `err`: puts the earlier kernel
  // file back (or removes the new one when there was none) through `undo`,
  // and says so when even that fails, since the earlier kernel file is then
  // left under the kept name.
  const auto fail = [&](const File& failed, int err, PendingFile& undo) {
    const int undoErr = undo.Undo();
    if (undoErr == 0) failed.Fail(err);
    std::string message = "cannot write " + failed.finalName() + ": " + ErrnoText(err) + "; ";
    if (kept.how == Kept::Nothing)
      message += "the new " + kernel_->finalName() + " could not be removed";
    else
      message += "the earlier " + kernel_->finalName() + " could not be put back and is kept as " +
                 BaseName(kept.path);
    throw OutputError(message + " (" + ErrnoText(undoErr) + ")");
  };

  if (const int err = kernel_->RenameIntoPlace(); err != 0) {
    if (kept.how == Kept::Moved) fail(*kernel_, err, kept.pending);
    kept.pending.Undo();  // a second link at most: the earlier file is still in place
    kernel_->Fail(err);
  }
  // The new kernel file is in place: until the profile file joins it, the
  // earlier one is to be restored, or the new one removed if none was.
  PendingFile newKernel;
  if (kept.how == Kept::Nothing)
    newKernel = PendingFile(kernelPath);
  else
    kept.pending.RestoreTo(kernelPath);
  if (const int err = profile_->RenameIntoPlace(); err != 0)
    fail(*profile_, err, kept.how == Kept::Nothing ? newKernel : kept.pending);
  newKernel.Dismiss();
  kept.pending.Dismiss();
  if (kept.how != Kept::Nothing) ::unlink(kept.path.c_str());
}

}  // namespace no2avk
