#include "output/result_files.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/run_error.hpp"
#include "output/result_records.hpp"

namespace no2avk {
namespace {

// Temporary names that a signal handler may still have to remove: fixed
// buffers, because the handler may only make async-signal-safe calls.
constexpr int MaxPendingFiles = 2;
constexpr std::size_t MaxPathLength = 4096;
char g_pendingPaths[MaxPendingFiles][MaxPathLength];
volatile std::sig_atomic_t g_pendingUsed[MaxPendingFiles];

int RegisterPending(const std::string& path) {
  for (int i = 0; i < MaxPendingFiles; ++i)
    if (!g_pendingUsed[i] && path.size() < MaxPathLength) {
      std::memcpy(g_pendingPaths[i], path.c_str(), path.size() + 1);
      g_pendingUsed[i] = 1;
      return i;
    }
  return -1;
}

void ReleasePending(int slot) {
  if (slot >= 0) g_pendingUsed[slot] = 0;
}

extern "C" void RemovePendingAndDie(int signalNumber) {
  for (int i = 0; i < MaxPendingFiles; ++i)
    if (g_pendingUsed[i]) ::unlink(g_pendingPaths[i]);
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

constexpr std::size_t BufferSize = std::size_t{1} << 20;

constexpr int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Holds the cleanup signals of the calling thread back for a few system
// calls that no signal may split; the run has no other thread by then.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : CleanupSignals) sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void InstallCleanupOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int s : CleanupSignals) sigaddset(&action.sa_mask, s);
  for (int s : CleanupSignals) ::sigaction(s, &action, nullptr);
}

// One result file being written under a temporary name next to its final one.
class ResultFiles::File {
 public:
  File(const std::string& directory, const char* finalName)
      : finalName_(finalName), finalPath_(directory + finalName) {
    struct stat info {};
    if (::stat(finalPath_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw OutputError("cannot write " + finalName_ + ": " + std::strerror(EISDIR));
    for (int attempt = 0; fd_ < 0; ++attempt) {
      tempPath_ = directory + "." + finalName + "." + std::to_string(::getpid()) + "." +
                  std::to_string(attempt) + ".tmp";
      // Block the cleanup signals while the name is created and registered,
      // so that no signal can leave an unregistered file behind.
      const SignalsBlocked blocked;
      fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      const int err = errno;
      if (fd_ >= 0) slot_ = RegisterPending(tempPath_);
      if (fd_ < 0 && (err != EEXIST || attempt > 100))
        throw OutputError("cannot create " + finalName_ + ": " + std::strerror(err));
    }
    buffer_.reserve(BufferSize);
  }

  ~File() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(tempPath_.c_str());
    ReleasePending(slot_);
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

  void RenameIntoPlace() {
    if (::rename(tempPath_.c_str(), finalPath_.c_str()) != 0) Fail(errno);
    renamed_ = true;
  }

  const std::string& finalPath() const { return finalPath_; }
  const std::string& tempPath() const { return tempPath_; }

 private:
  [[noreturn]] void Fail(int err) {
    throw OutputError("cannot write " + finalName_ + ": " + std::strerror(err));
  }

  std::string finalName_;
  std::string finalPath_;
  std::string tempPath_;
  int fd_ = -1;
  int slot_ = -1;
  bool renamed_ = false;
  std::uint64_t appended_ = 0;  // bytes of Append's text written out
  std::vector<char> buffer_;
};

ResultFiles::ResultFiles(const ResultHeader& header, const std::string& directory)
    : kernel_(std::make_unique<File>(directory, KernelFileName)),
      profile_(std::make_unique<File>(directory, ProfileFileName)) {
  kernel_->Append(KernelFileHeader(header));
  profile_->Append(ProfileFileHeader(header));
}

ResultFiles::~ResultFiles() = default;

void ResultFiles::WriteRecords(std::string_view lead, std::string_view kernelFields,
                               std::string_view profileFields) {
  kernel_->Append(lead);
  kernel_->Append(kernelFields);
  kernel_->Append("\r\n");
  profile_->Append(lead);
  profile_->Append(profileFields);
  profile_->Append("\r\n");
}

void ResultFiles::Append(Which file, std::string_view text) {
  (file == Which::Kernel ? kernel_ : profile_)->Append(text);
}

void ResultFiles::WriteAppended() {
  kernel_->Flush();
  profile_->Flush();
}

void ResultFiles::WriteAt(Which file, std::uint64_t offset, std::string_view text) {
  (file == Which::Kernel ? kernel_ : profile_)->WriteAt(offset, text);
}

void ResultFiles::Reserve(Which file, std::uint64_t bytes) {
  (file == Which::Kernel ? kernel_ : profile_)->Reserve(bytes);
}

void ResultFiles::Close() {
  kernel_->CloseFile();
  profile_->CloseFile();
  // The two renames go together: no signal between them, and when the
  // second fails the earlier kernel file, kept under a second name, is put
  // back, so the working directory never holds a kernel and a profile file
  // of different runs.
  const SignalsBlocked blocked;
  const std::string earlier = kernel_->tempPath() + ".earlier";
  const bool kept = ::link(kernel_->finalPath().c_str(), earlier.c_str()) == 0;
  try {
    kernel_->RenameIntoPlace();
  } catch (...) {
    if (kept) ::unlink(earlier.c_str());
    throw;
  }
  try {
    profile_->RenameIntoPlace();
  } catch (...) {
    if (kept)
      ::rename(earlier.c_str(), kernel_->finalPath().c_str());
    else
      ::unlink(kernel_->finalPath().c_str());
    throw;
  }
  if (kept) ::unlink(earlier.c_str());
}

}  // namespace no2avk
