// The real executable when its results cannot be written: a working directory
// it may not write to, a result name taken by a directory, a disk that fills
// up in the middle of the run, and a run stopped by a signal. Each must leave
// the results of an earlier run byte for byte and no temporary file behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string P = "input_file_no2_avk.dat";
const std::string S = "no2_series.dat";

// Year 2013, fractional days running through the year, one a line.
std::string Series(int count) {
  std::string text;
  char line[40];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "2013 %.5f\n", 1.0 + (i % 36400) * 0.01);
    text += line;
  }
  return text;
}

// A tmpfs of `bytes` mounted on `at` for the life of the object.
class TmpfsMount {
 public:
  TmpfsMount(const fs::path& at, std::uintmax_t bytes) : at_(at) {
    fs::create_directory(at);
    const std::string options = "size=" + std::to_string((bytes + 4095) / 4096 * 4) + "k";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~TmpfsMount() {
    if (mounted_ && ::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  bool MakeReadOnly() {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string error_;
};

std::uintmax_t TotalSize(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

class WriteFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    example_ = new TempDir;
    testsupport::MakeExample380(example_->path(), "--measurements 20");
  }
  static void TearDownTestSuite() { delete example_; }

  // The example with earlier results in `dir`.
  static void PutExample(const fs::path& dir) {
    testsupport::CopyFiles(example_->path(), dir);
    testsupport::PutEarlierResults(dir);
  }

  static TempDir* example_;
};

TempDir* WriteFault::example_ = nullptr;

TEST_F(WriteFault, WorkingDirectoryNotWritable) {
  TempDir dir;
  std::unique_ptr<TmpfsMount> mount;
  fs::path work = dir.path();
  std::string reason = "Permission denied";
  if (::geteuid() == 0) {
    // Root writes through any permission bits; a read-only file system still stops it.
    work = dir / "readonly";
    mount = std::make_unique<TmpfsMount>(work, 64 << 20);
    if (!mount->mounted()) GTEST_SKIP() << "running as root and cannot mount a tmpfs: " << mount->error();
    PutExample(work);
    if (!mount->MakeReadOnly()) GTEST_SKIP() << "running as root and cannot remount the tmpfs read-only";
    reason = "Read-only file system";
  } else {
    PutExample(work);
    fs::permissions(work, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const auto before = Snapshot(work);
  const auto result = testsupport::RunTool(work);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "no2avk: cannot create no2_avk_output.dat: " + reason + "\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(work)), "");
}

TEST_F(WriteFault, ResultNameIsADirectory) {
  for (const std::string name : {testsupport::KernelResult, testsupport::ProfileResult}) {
    SCOPED_TRACE(name);
    TempDir dir;
    PutExample(dir.path());
    fs::remove(dir / name);
    fs::create_directory(dir / name);
    WriteFile(dir / name / "inside", "kept");
    const auto before = Snapshot(dir.path());
    const auto result = testsupport::RunTool(dir.path());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "no2avk: cannot write " + name + ": Is a directory\n");
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
    EXPECT_EQ(ReadFile(dir / name / "inside"), "kept");
  }
}

TEST_F(WriteFault, DiskFillsUpDuringTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  // Room for the inputs and one more MiB; the 5000 measurements need about
  // 3.4 MB in each result file.
  const std::string series = Series(5000);
  const std::uintmax_t inputs = TotalSize(example_->path()) + series.size() + 16 * 4096;
  const fs::path work = dir / "small_disk";
  TmpfsMount mount(work, inputs + (1 << 20));
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << mount.error();
  PutExample(work);
  WriteFile(work / S, series);
  ASSERT_EQ(ReadFile(work / S), series) << "the inputs do not fit the tmpfs";

  const auto before = Snapshot(work);
  const auto result = testsupport::RunTool(work);
  EXPECT_EQ(result.status, 3);
  // Which of the two fills the disk first depends on how the writes are buffered.
  const std::string full = ": No space left on device\n";
  EXPECT_TRUE(result.err == "no2avk: cannot write no2_avk_output.dat" + full ||
              result.err == "no2avk: cannot write no2_prof_output.dat" + full)
      << result.err;
  EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(work)), "");
}

// Starts the tool in `dir` with its stdout on a pipe that is never read, so
// that a long run with progress lines stalls in the middle and cannot end
// before the test acts on it. Returns the process id and the pipe's read end.
pid_t StartStalledRun(const fs::path& dir, const fs::path& errFile, int& readEnd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::chdir(dir.c_str()) != 0 || err < 0 || ::dup2(fds[1], 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(NO2AVK_EXE, NO2AVK_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  readEnd = fds[0];
  return pid;
}

bool EndsWithin(pid_t pid, int& status, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(WriteFault, StoppedBySignalInTheMiddleOfALongRun) {
  const std::string series = Series(500000);
  // SIGPIPE comes from the reader of the progress lines going away.
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir, logs;
    PutExample(dir.path());
    WriteFile(dir / S, series);
    WriteFile(dir / P, testsupport::ReplaceLine(ReadFile(dir / P), 16, "1    show progress"));
    const auto before = Snapshot(dir.path());

    int readEnd = -1;
    const pid_t pid = StartStalledRun(dir.path(), logs / "stderr", readEnd);
    ASSERT_GT(pid, 0);
    // The temporary result files exist from the headers on.
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (testsupport::TemporaryFiles(dir.path()).empty() &&
           std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!ended) {
      EXPECT_FALSE(testsupport::TemporaryFiles(dir.path()).empty()) << "no temporary result file appeared";
      if (signalNumber == SIGPIPE) {
        ::close(readEnd);
        readEnd = -1;
      } else {
        ::kill(pid, signalNumber);
      }
      if (!EndsWithin(pid, status, std::chrono::seconds(60))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end on the signal";
      }
    }
    if (readEnd >= 0) ::close(readEnd);

    ASSERT_FALSE(ended) << "the run ended before it was stopped: " << ReadFile(logs / "stderr");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
        << "status " << status << "; stderr: " << ReadFile(logs / "stderr");
    EXPECT_EQ(ReadFile(logs / "stderr"), "");
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
  }
}

}  // namespace
