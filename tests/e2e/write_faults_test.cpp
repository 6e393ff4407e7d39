// The real executable when its results cannot be written: a working directory
// it may not write to, a result name taken by a directory or a link, a disk
// that fills up in the middle of the run or has no room from the start, a
// file-size limit, a write that fails or makes no progress, memory that runs
// out, a run stopped by any terminating signal (in the middle, around the
// rename pair, while a failed run removes its files) or by a crash, a console
// that is full or gone, a file system that refuses hard links or renames
// (through a preloaded fault shim), a fault inside the tool, and two runs at
// once. Each must leave the results of an earlier run byte for byte and no
// file of its own behind, or, where the results are complete, both new ones.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

struct InjectedFault;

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

  static void ExpectEachLeavesTheDirectoryAsItWas(std::span<const InjectedFault> cases,
                                                  int measurements = 0);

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

bool EndsWithin(pid_t pid, int& status, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// How a run is started: extra environment, signals ignored at exec (as nohup
// leaves SIGHUP, and a script's background job SIGINT and SIGQUIT), a
// file-size limit (ulimit -f, as batch systems set), and the fault shim.
struct Launch {
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<int> ignored;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool shim = false;
  // Bytes of an earlier kernel file that a dead run of the same process
  // number left under its kept name (written just before the exec).
  std::string staleKept;
  // Standard output to this file instead of logs/stdout ("/dev/full").
  std::string console;
  // Standard error to this file instead of logs/stderr ("/dev/full").
  std::string errors;
  // The pipe of Start's `readEnd` takes standard error, not standard output.
  bool errorsToPipe = false;
  // That pipe has no reader from the start: its read end is closed before
  // the run begins (a reader gone before the first line comes).
  bool pipeWithoutReader = false;
  // A sanitizer build leaves SIGSEGV, SIGBUS and SIGFPE to the tool's own
  // handlers instead of reporting them itself.
  bool toolTakesFaults = false;
};

// A run with the fault shim, driven by `environment`, and `ignored` ignored.
Launch Shimmed(std::vector<std::pair<std::string, std::string>> environment,
               std::vector<int> ignored = {}) {
  Launch launch;
  launch.environment = std::move(environment);
  launch.ignored = std::move(ignored);
  launch.shim = true;
  return launch;
}

// A run under a file-size limit of `bytes`.
Launch Limited(rlim_t bytes) {
  Launch launch;
  launch.fileSizeLimit = bytes;
  return launch;
}

// The name under which a run of process `pid` first keeps the earlier kernel file.
std::string KeptName(pid_t pid) {
  return ".no2_avk_output.dat." + std::to_string(pid) + ".0.earlier.tmp";
}

// The environment of this process with the launch's variables put in.
std::vector<std::string> ChildEnvironment(const Launch& launch) {
  std::vector<std::pair<std::string, std::string>> set = launch.environment;
  // Options for a sanitizer runtime, added to those of this process.
  const auto addOptions = [&](const char* variable, const std::string& options) {
    const char* inherited = std::getenv(variable);
    set.emplace_back(variable, std::string(inherited ? inherited : "") +
                                   (inherited && *inherited ? ":" : "") + options);
  };
  std::string asanOptions;
  if (launch.shim) {
    set.emplace_back("LD_PRELOAD", NO2AVK_FAULT_SHIM);
    // A preloaded library comes before the sanitizer runtime in the sanitizer build.
    asanOptions = "verify_asan_link_order=0";
  }
  if (launch.toolTakesFaults) {
    const std::string faults = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
    asanOptions += (asanOptions.empty() ? "" : ":") + faults;
    addOptions("TSAN_OPTIONS", faults);
  }
  if (!asanOptions.empty()) addOptions("ASAN_OPTIONS", asanOptions);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : set) replaced = replaced || key == name;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [key, value] : set) environment.push_back(key + "=" + value);
  return environment;
}

// Starts the tool in `dir`, stderr to logs/stderr (or the launch's errors)
// and stdout to logs/stdout (or the launch's console); stdout, or stderr
// when the launch says so, goes to a pipe when `readEnd` is given: the
// caller reads from it, or closes it as a reader that went away.
pid_t Start(const fs::path& dir, const Launch& launch, const fs::path& logs,
            int* readEnd = nullptr) {
  const std::vector<std::string> environment = ChildEnvironment(launch);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const std::string outPath = launch.console.empty() ? (logs / "stdout").string() : launch.console;
  const std::string errPath = launch.errors.empty() ? (logs / "stderr").string() : launch.errors;
  int fds[2] = {-1, -1};
  const bool piped = readEnd != nullptr || launch.pipeWithoutReader;
  if (piped && ::pipe(fds) != 0) return -1;
  if (launch.pipeWithoutReader) ::close(fds[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
    for (int s : launch.ignored) ::signal(s, SIG_IGN);
    const struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    const struct rlimit fileSize {launch.fileSizeLimit, launch.fileSizeLimit};
    if (launch.fileSizeLimit != RLIM_INFINITY && ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0)
      ::_exit(126);
    const auto openOr = [&](const std::string& path, bool toPipe) {
      return piped && toPipe ? fds[1] : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    };
    const int out = openOr(outPath, !launch.errorsToPipe);
    const int err = openOr(errPath, launch.errorsToPipe);
    if (::chdir(dir.c_str()) != 0 || out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    if (readEnd) ::close(fds[0]);
    if (!launch.staleKept.empty()) {
      const int kept = ::open(KeptName(::getpid()).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (kept < 0 || ::write(kept, launch.staleKept.data(), launch.staleKept.size()) !=
                          static_cast<ssize_t>(launch.staleKept.size()))
        ::_exit(125);
      ::close(kept);
    }
    char* const argv[] = {const_cast<char*>(NO2AVK_EXE), nullptr};
    ::execve(NO2AVK_EXE, argv, envp.data());
    ::_exit(127);
  }
  if (piped) ::close(fds[1]);
  if (readEnd) *readEnd = fds[0];
  return pid;
}

// The exit status of `pid`, 128 + N when signal N ended it; a run that has
// not ended after two minutes is killed and counts as 137.
int Finish(pid_t pid) {
  int status = 0;
  if (!EndsWithin(pid, status, std::chrono::seconds(120))) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

Outcome RunWith(const fs::path& dir, const Launch& launch) {
  TempDir logs;
  Outcome outcome;
  const pid_t pid = Start(dir, launch, logs.path());
  if (pid < 0) return outcome;
  outcome.status = Finish(pid);
  outcome.out = ReadFile(logs / "stdout");
  outcome.err = ReadFile(logs / "stderr");
  return outcome;
}

// Waits until `ready` holds, at most a minute.
template <typename Ready>
bool WaitFor(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool HasEnded(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

// Waits until the run `pid` ends (its status then in `status`) or `ready`
// holds, at most a minute; true when the run has ended.
template <typename Ready>
bool EndsBefore(pid_t pid, int& status, Ready ready) {
  bool ended = false;
  EXPECT_TRUE(WaitFor([&] {
    ended = ended || HasEnded(pid, status);
    return ended || ready();
  }));
  return ended;
}

// The shim's switches.
const std::string Link = "NO2AVK_FAULT_LINK";
const std::string Rename = "NO2AVK_FAULT_RENAME";
const std::string OpenThrow = "NO2AVK_FAULT_OPEN_THROW";
const std::string Pwrite = "NO2AVK_FAULT_PWRITE";
const std::string Fallocate = "NO2AVK_FAULT_FALLOCATE";
const std::string AnonMmap = "NO2AVK_FAULT_ANON_MMAP";

// The shim's pause at a call: it marks `paused` and waits for `resume`.
struct Pause {
  TempDir marks;
  fs::path paused = marks / "paused";
  fs::path resume = marks / "resume";
  std::vector<std::pair<std::string, std::string>> At(const std::string& fault,
                                                       const std::string& rule) const {
    return {{fault, rule},
            {"NO2AVK_FAULT_PAUSED", paused.string()},
            {"NO2AVK_FAULT_RESUME", resume.string()}};
  }
};

// Every signal whose default action ends the process, but SIGKILL and
// SIGSTOP (which cannot be caught), SIGXFSZ (ignored for the run, see
// FileSizeLimitReachedDuringTheRun) and those of SignalsOfFaults.
const std::vector<int>& SentSignals() {
  static const std::vector<int> signals = {
      SIGHUP,  SIGINT,    SIGQUIT, SIGALRM,  SIGTERM,      SIGUSR1,  SIGUSR2, SIGSTKFLT, SIGXCPU,
      SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,   SIGRTMIN, SIGRTMIN + 1, SIGRTMAX};
  return signals;
}

// The signals of a fault (and SIGPIPE, of a write to a pipe nobody reads),
// here sent from outside all the same, as `kill -SEGV` does.
const std::vector<int>& SignalsOfFaults() {
  static const std::vector<int> signals = {SIGPIPE, SIGILL, SIGTRAP, SIGABRT,
                                           SIGBUS,  SIGFPE, SIGSEGV, SIGSYS};
  return signals;
}

// Each signal, sent while the run writes its records (held at its first
// record write by the shim, with the record threads running), ends it by
// that signal with the directory as it was: the two temporary files are
// gone, whichever thread the signal meets.
void StopInTheMiddleOfALongRun(const fs::path& example, const std::vector<int>& signals) {
  const std::string series = Series(5000);  // several slices, several threads
  for (const int signalNumber : signals) {
    SCOPED_TRACE(std::to_string(signalNumber) + " " + strsignal(signalNumber));
    TempDir dir, logs;
    testsupport::CopyFiles(example, dir.path());
    testsupport::PutEarlierResults(dir.path());
    WriteFile(dir / S, series);
    WriteFile(dir / P, testsupport::ReplaceLine(ReadFile(dir / P), 16, "1    show progress"));
    const auto before = Snapshot(dir.path());

    const Pause pause;
    Launch launch = Shimmed(pause.At(Pwrite, "pause"));
    launch.toolTakesFaults = true;
    const pid_t pid = Start(dir.path(), launch, logs.path());
    ASSERT_GT(pid, 0);
    int status = 0;
    const bool ended = EndsBefore(pid, status, [&] { return fs::exists(pause.paused); });
    if (!ended) {
      EXPECT_EQ(testsupport::TemporaryFiles(dir.path()).size(), 2u);
      ::kill(pid, signalNumber);
      if (!EndsWithin(pid, status, std::chrono::seconds(60))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the run did not end on the signal";
      }
    }
    ASSERT_FALSE(ended) << "the run ended before it was stopped: " << ReadFile(logs / "stderr");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber)
        << "status " << status << "; stderr: " << ReadFile(logs / "stderr");
    EXPECT_EQ(ReadFile(logs / "stderr"), "");
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
  }
}

TEST_F(WriteFault, StoppedBySignalInTheMiddleOfALongRun) {
  StopInTheMiddleOfALongRun(example_->path(), SentSignals());
}

TEST_F(WriteFault, StoppedBySignalOfAFaultSentInTheMiddleOfALongRun) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs the handler of these at once, wherever the thread
  // is in its own bookkeeping, and then may crash itself; a real fault of the
  // tool is CrashInTheMiddleOfTheRun, which this build runs.
  GTEST_SKIP() << "ThreadSanitizer takes the signals of faults as they come, even sent ones";
#endif
  StopInTheMiddleOfALongRun(example_->path(), SignalsOfFaults());
}

struct InjectedFault {
  const char* what;
  std::vector<std::pair<std::string, std::string>> faults;
  bool earlierResults;  // result files of an earlier run in the directory
  int status;
  std::string err;
};

// Each fault, injected into a run in a fresh copy of the example (its
// series `measurements` long when given), ends the run with the row's
// status and line and leaves the directory as it was.
void WriteFault::ExpectEachLeavesTheDirectoryAsItWas(std::span<const InjectedFault> cases,
                                                     int measurements) {
  for (const InjectedFault& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    PutExample(dir.path());
    if (measurements > 0) WriteFile(dir / S, Series(measurements));
    if (!c.earlierResults) {
      fs::remove(dir / testsupport::KernelResult);
      fs::remove(dir / testsupport::ProfileResult);
    }
    const auto before = Snapshot(dir.path());
    const Outcome outcome = RunWith(dir.path(), Shimmed(c.faults));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
  }
}

// A crash of the tool itself in the middle of writing the records (a real
// fault, raised by the shim on a record thread) still removes the
// temporary files before the run ends by the fault. A breakpoint is not
// tried again when its handler returns, so the run must not go on after it.
TEST_F(WriteFault, CrashInTheMiddleOfTheRun) {
  struct Case {
    const char* action;
    int signalNumber;
  };
  std::vector<Case> cases = {{"segv", SIGSEGV}, {"ill", SIGILL}};
#if defined(__x86_64__) || defined(__i386__)
  cases.push_back({"trap", SIGTRAP});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    TempDir dir, logs;
    PutExample(dir.path());
    WriteFile(dir / S, Series(5000));
    const auto before = Snapshot(dir.path());
    Launch launch = Shimmed({{Pwrite, c.action}});
    launch.toolTakesFaults = true;
    const pid_t pid = Start(dir.path(), launch, logs.path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Finish(pid), 128 + c.signalNumber) << ReadFile(logs / "stderr");
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
  }
}

// A failed run removes its temporary files on its way out; a signal that
// arrives while it removes one (held by the shim inside the unlink) waits
// until that file is gone, then ends the run with the other one gone too,
// instead of finding the first neither removed nor left to the cleanup.
TEST_F(WriteFault, SignalWhileAFailedRunRemovesItsFiles) {
  TempDir dir, logs;
  PutExample(dir.path());
  const auto before = Snapshot(dir.path());
  const Pause pause;
  std::vector<std::pair<std::string, std::string>> faults =
      pause.At("NO2AVK_FAULT_UNLINK", ".tmp=pause");
  faults.emplace_back(Pwrite, "EIO");
  const pid_t pid = Start(dir.path(), Shimmed(faults), logs.path());
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_FALSE(EndsBefore(pid, status, [&] { return fs::exists(pause.paused); }))
      << "the run ended before it removed its files: " << ReadFile(logs / "stderr");
  // Sent before the run may go on: held, it is pending from here on.
  ::kill(pid, SIGTERM);
  WriteFile(pause.resume, "");
  EXPECT_EQ(Finish(pid), 128 + SIGTERM) << ReadFile(logs / "stderr");
  EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
}

// Failures at the end of the run, when the two result files are renamed into
// place, and faults of the tool itself. The earlier pair (or the absence of
// one) must be found exactly as it was, with no temporary, new or kept file.
TEST_F(WriteFault, RenamePairFailsOrTheToolFaults) {
  const std::string profileEio = "no2avk: cannot write no2_prof_output.dat: Input/output error\n";
  const std::string inRename = "no2avk: internal error: injected fault in rename\n";
  const InjectedFault cases[] = {
      {"profile rename fails", {{Rename, "no2_prof_output.dat=EIO"}}, true, 3, profileEio},
      {"profile rename fails, no earlier results", {{Rename, "no2_prof_output.dat=EIO"}}, false, 3,
       profileEio},
      {"hard links refused, profile rename fails",
       {{Link, "EPERM"}, {Rename, "no2_prof_output.dat=EIO"}}, true, 3, profileEio},
      {"hard links refused, profile rename fails, no earlier results",
       {{Link, "EPERM"}, {Rename, "no2_prof_output.dat=EIO"}}, false, 3, profileEio},
      {"hard links refused, kernel rename fails",
       {{Link, "EPERM"}, {Rename, "no2_avk_output.dat#1=EIO"}}, true, 3,
       "no2avk: cannot write no2_avk_output.dat: Input/output error\n"},
      {"hard links refused, the earlier kernel file cannot be moved aside",
       {{Link, "EPERM"}, {Rename, ".earlier.tmp=EACCES"}}, true, 3,
       "no2avk: cannot write no2_avk_output.dat: Permission denied\n"},
      {"exception while the profile file is created",
       {{OpenThrow, ".no2_prof_output.dat."}}, true, 4,
       "no2avk: internal error: injected fault in open\n"},
      {"exception in the kernel rename", {{Rename, "no2_avk_output.dat#1=throw"}}, true, 4,
       inRename},
      {"exception in the profile rename", {{Rename, "no2_prof_output.dat=throw"}}, true, 4,
       inRename},
      {"hard links refused, exception in the profile rename",
       {{Link, "EPERM"}, {Rename, "no2_prof_output.dat=throw"}}, true, 4, inRename},
      {"std::terminate in the kernel rename", {{Rename, "no2_avk_output.dat#1=terminate"}}, true,
       4, inRename},
      {"std::terminate in the profile rename", {{Rename, "no2_prof_output.dat=terminate"}}, true,
       4, inRename},
      {"std::terminate in the profile rename, no earlier results",
       {{Rename, "no2_prof_output.dat=terminate"}}, false, 4, inRename},
      {"hard links refused, std::terminate in the profile rename",
       {{Link, "EPERM"}, {Rename, "no2_prof_output.dat=terminate"}}, true, 4, inRename},
  };
  ExpectEachLeavesTheDirectoryAsItWas(cases);
}

// The shim must reach the tool: without faults the run succeeds as usual,
// so the rows above fail through their faults and not through the preload.
TEST_F(WriteFault, ShimWithoutFaultsChangesNothing) {
  TempDir plain, shimmed;
  PutExample(plain.path());
  PutExample(shimmed.path());
  ASSERT_EQ(testsupport::RunTool(plain.path()).status, 0);
  const Outcome outcome = RunWith(shimmed.path(), Shimmed({}));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(testsupport::SnapshotDifference(Snapshot(plain.path()), Snapshot(shimmed.path())), "");
}

// When even the restoring rename fails, the run says where the earlier
// kernel file now is, and it is there with every byte.
TEST_F(WriteFault, EarlierKernelFileCannotBePutBack) {
  TempDir dir;
  PutExample(dir.path());
  const std::string earlierKernel = ReadFile(dir / testsupport::KernelResult);
  const std::string earlierProfile = ReadFile(dir / testsupport::ProfileResult);
  const Outcome outcome =
      RunWith(dir.path(), Shimmed({{Link, "EPERM"},
                                   {Rename, "no2_prof_output.dat=EIO,no2_avk_output.dat#2=EACCES"}}));
  EXPECT_EQ(outcome.status, 3);
  const std::string lead =
      "no2avk: cannot write no2_prof_output.dat: Input/output error; the earlier "
      "no2_avk_output.dat could not be put back and is kept as ";
  ASSERT_TRUE(outcome.err.starts_with(lead) && outcome.err.ends_with(" (Permission denied)\n"))
      << outcome.err;
  EXPECT_TRUE(testsupport::IsOnePrintableLine(outcome.err));
  const std::string keptName = outcome.err.substr(
      lead.size(), outcome.err.size() - lead.size() - std::strlen(" (Permission denied)\n"));
  EXPECT_TRUE(keptName.starts_with(".no2_avk_output.dat.") && keptName.ends_with(".tmp"))
      << keptName;
  EXPECT_EQ(ReadFile(dir / keptName), earlierKernel);
  EXPECT_EQ(ReadFile(dir / testsupport::ProfileResult), earlierProfile);
  EXPECT_TRUE(ReadFile(dir / testsupport::KernelResult).starts_with("% NO2 column averaging kernels"));
  EXPECT_EQ(testsupport::TemporaryFiles(dir.path()), std::vector<std::string>{keptName});
}

// With no earlier results, the new kernel file must go again when the
// profile rename fails; when it cannot, the run says so.
TEST_F(WriteFault, NewKernelFileCannotBeRemoved) {
  TempDir dir;
  PutExample(dir.path());
  fs::remove(dir / testsupport::KernelResult);
  fs::remove(dir / testsupport::ProfileResult);
  const Outcome outcome =
      RunWith(dir.path(), Shimmed({{Rename, "no2_prof_output.dat=EIO"},
                                   {"NO2AVK_FAULT_UNLINK", "no2_avk_output.dat=EACCES"}}));
  EXPECT_EQ(outcome.status, 3);
  EXPECT_EQ(outcome.err,
            "no2avk: cannot write no2_prof_output.dat: Input/output error; the new "
            "no2_avk_output.dat could not be removed (Permission denied)\n");
  EXPECT_TRUE(ReadFile(dir / testsupport::KernelResult).starts_with("% NO2 column averaging kernels"));
  EXPECT_FALSE(fs::exists(dir / testsupport::ProfileResult));
  EXPECT_EQ(testsupport::TemporaryFiles(dir.path()), std::vector<std::string>{});
}

// A file-size limit below the size of the results: the write fails with
// EFBIG instead of the process being killed by SIGXFSZ.
TEST_F(WriteFault, FileSizeLimitReachedDuringTheRun) {
  TempDir dir;
  PutExample(dir.path());
  WriteFile(dir / S, Series(5000));  // about 3.4 MB in each result file
  const auto before = Snapshot(dir.path());
  const Outcome outcome = RunWith(dir.path(), Limited(1 << 20));
  EXPECT_EQ(outcome.status, 3);
  // Which of the two reaches the limit first depends on how the writes are buffered.
  const std::string tooLarge = ": File too large\n";
  EXPECT_TRUE(outcome.err == "no2avk: cannot write no2_avk_output.dat" + tooLarge ||
              outcome.err == "no2avk: cannot write no2_prof_output.dat" + tooLarge)
      << outcome.err;
  EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
}

// A signal that was ignored when the run started (nohup, a background job)
// stays ignored: the run, sent that signal in its middle, completes with the
// same results as an undisturbed one.
TEST_F(WriteFault, SignalIgnoredAtStartStaysIgnored) {
  TempDir undisturbed;
  PutExample(undisturbed.path());
  WriteFile(undisturbed / S, Series(20000));
  WriteFile(undisturbed / P,
            testsupport::ReplaceLine(ReadFile(undisturbed / P), 16, "1    show progress"));
  const auto undisturbedRun = testsupport::RunTool(undisturbed.path());
  ASSERT_EQ(undisturbedRun.status, 0);
  const auto expected = Snapshot(undisturbed.path());

  for (const int signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGXCPU}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempDir dir, logs;
    PutExample(dir.path());
    WriteFile(dir / S, ReadFile(undisturbed / S));
    WriteFile(dir / P, ReadFile(undisturbed / P));

    // Held by the shim at its first record write, with the temporary files made.
    const Pause pause;
    int readEnd = -1;
    const pid_t pid = Start(dir.path(), Shimmed(pause.At(Pwrite, "pause"), {signalNumber}),
                            logs.path(), &readEnd);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_FALSE(EndsBefore(pid, status, [&] { return fs::exists(pause.paused); }))
        << "the run ended before the signal: " << ReadFile(logs / "stderr");
    ::kill(pid, signalNumber);
    WriteFile(pause.resume, "");
    std::string progress;
    char block[1 << 16];
    for (ssize_t got; (got = ::read(readEnd, block, sizeof block)) > 0;)
      progress.append(block, static_cast<std::size_t>(got));
    ::close(readEnd);
    EXPECT_EQ(Finish(pid), 0) << ReadFile(logs / "stderr");
    EXPECT_EQ(ReadFile(logs / "stderr"), "");
    EXPECT_EQ(progress, undisturbedRun.out);
    EXPECT_EQ(testsupport::SnapshotDifference(expected, Snapshot(dir.path())), "");
  }
}

// A run's results when nothing disturbs it: the example, 20 measurements.
std::map<std::string, std::string> UndisturbedResults(const fs::path& example,
                                                      const std::string& parameters = "") {
  TempDir plain;
  testsupport::CopyFiles(example, plain.path());
  testsupport::PutEarlierResults(plain.path());
  if (!parameters.empty()) WriteFile(plain / P, parameters);
  EXPECT_EQ(testsupport::RunTool(plain.path()).status, 0);
  return Snapshot(plain.path());
}

// A signal sent before the rename pair (here while the earlier kernel file
// is linked to its kept name) stops the run with the earlier pair in place;
// one sent during the pair (here between the two renames) is held until
// both are made: the run then ends by the signal with both new files in
// place, complete, and nothing else.
TEST_F(WriteFault, SignalAroundTheRenamePair) {
  const auto newResults = UndisturbedResults(example_->path());
  struct Case {
    const char* what;
    std::string fault, rule;
    bool renamed;  // the run ends with the new pair in place
  };
  const Case cases[] = {
      {"before the pair", Link, "pause", false},
      {"between the two renames", Rename, "no2_prof_output.dat=pause", true},
  };
  for (const Case& c : cases) {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGUSR1}) {
      SCOPED_TRACE(std::string(c.what) + ", " + strsignal(signalNumber));
      TempDir dir, logs;
      PutExample(dir.path());
      const auto before = Snapshot(dir.path());
      const Pause pause;
      const pid_t pid =
          Start(dir.path(), Shimmed(pause.At(c.fault, c.rule)), logs.path());
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_FALSE(EndsBefore(pid, status, [&] { return fs::exists(pause.paused); }))
          << "the run ended before the pause: " << ReadFile(logs / "stderr");
      // Sent before the run may go on: held, it is pending from here on.
      ::kill(pid, signalNumber);
      WriteFile(pause.resume, "");
      EXPECT_EQ(Finish(pid), 128 + signalNumber);
      EXPECT_EQ(ReadFile(logs / "stderr"), "");
      EXPECT_EQ(testsupport::SnapshotDifference(c.renamed ? newResults : before,
                                                Snapshot(dir.path())),
                "");
    }
  }
}

// The console is the lesser output: a full disk under it or a reader gone
// away costs the progress lines or a warning, never the results. Both
// result files are in place, complete, and one line on stderr names the
// console's error; when stderr itself is what failed, nothing can.
TEST_F(WriteFault, ConsoleFullOrGoneAfterTheResults) {
  const std::string parameters =
      testsupport::ReplaceLine(ReadFile(example_->path() / P), 16, "1    show progress");
  // The series ends in a year alone: the run warns of it while it reads.
  const std::string warnedSeries = ReadFile(example_->path() / S) + "2014\n";
  struct Case {
    const char* what;
    bool onStderr;        // standard error is the one at fault, not standard output
    std::string target;   // "" for a pipe whose reader has gone
    const char* err;      // nullptr: stderr is the one at fault
  };
  const Case cases[] = {
      {"standard output on a full disk", false, "/dev/full",
       "no2avk: cannot write the progress lines: No space left on device\n"},
      {"the reader of the progress lines gone (no2avk | head -1)", false, "",
       "no2avk: cannot write the progress lines: Broken pipe\n"},
      {"a warning to standard error on a full disk", true, "/dev/full", nullptr},
      {"a warning to a standard error whose reader has gone "
       "((sleep 0.2; no2avk 2>&1 >/dev/null) | true)",
       true, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir plain, dir, logs;
    for (const fs::path& at : {plain.path(), dir.path()}) {
      PutExample(at);
      WriteFile(at / P, parameters);
      if (c.onStderr) WriteFile(at / S, warnedSeries);
    }
    ASSERT_EQ(testsupport::RunTool(plain.path()).status, 0);
    const auto newResults = Snapshot(plain.path());
    Launch launch;
    (c.onStderr ? launch.errors : launch.console) = c.target;
    launch.errorsToPipe = c.onStderr;
    launch.pipeWithoutReader = c.target.empty();
    const pid_t pid = Start(dir.path(), launch, logs.path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Finish(pid), 6);
    if (c.err != nullptr)
      EXPECT_EQ(ReadFile(logs / "stderr"), c.err);
    else
      EXPECT_NE(ReadFile(logs / "stdout"), "");  // the progress lines
    EXPECT_EQ(testsupport::SnapshotDifference(newResults, Snapshot(dir.path())), "");
  }
}

// Faults of the writes themselves, from the shim: a disk without room for
// the results shows at the room set aside before the first record; a write
// that makes no progress or fails is the run's error, never a short file;
// memory that runs out is a status of its own.
TEST_F(WriteFault, RecordWritesFailOrMemoryRunsOut) {
  const std::string kernelError = "no2avk: cannot write no2_avk_output.dat: ";
  const InjectedFault cases[] = {
      {"no room for the results", {{Fallocate, "ENOSPC"}}, true, 3,
       kernelError + "No space left on device\n"},
      {"no room for the results, no earlier results", {{Fallocate, "ENOSPC"}}, false, 3,
       kernelError + "No space left on device\n"},
      {"a record write that makes no progress", {{Pwrite, "zero"}}, true, 3,
       kernelError + "Input/output error\n"},
      {"record writes fail", {{Pwrite, "EIO"}}, true, 3, kernelError + "Input/output error\n"},
      {"memory runs out", {{AnonMmap, "ENOMEM"}}, true, 5, "no2avk: out of memory\n"},
  };
  ExpectEachLeavesTheDirectoryAsItWas(cases, 2000);
}

// A file system that cannot set room aside (fallocate not supported) is no
// failure: the run writes the same results.
TEST_F(WriteFault, RoomCannotBeSetAside) {
  const auto newResults = UndisturbedResults(example_->path());
  TempDir dir;
  PutExample(dir.path());
  const Outcome outcome = RunWith(dir.path(), Shimmed({{Fallocate, "EOPNOTSUPP"}}));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(testsupport::SnapshotDifference(newResults, Snapshot(dir.path())), "");
}

fs::perms PermissionsOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// As root, the new result files also keep the owner and group of the
// earlier ones (a results folder shared with a group, files made for a user).
TEST_F(WriteFault, EarlierResultFilesKeepTheirOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the earlier files another owner";
  const auto newResults = UndisturbedResults(example_->path());
  TempDir dir;
  PutExample(dir.path());
  ASSERT_EQ(::chown((dir / testsupport::KernelResult).c_str(), 1234, 2345), 0);
  ASSERT_EQ(::chown((dir / testsupport::ProfileResult).c_str(), 3456, 4567), 0);
  const Outcome outcome = RunWith(dir.path(), {});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(testsupport::SnapshotDifference(newResults, Snapshot(dir.path())), "");
  struct stat kernel {}, profile {};
  ASSERT_EQ(::stat((dir / testsupport::KernelResult).c_str(), &kernel), 0);
  ASSERT_EQ(::stat((dir / testsupport::ProfileResult).c_str(), &profile), 0);
  EXPECT_EQ(kernel.st_uid, 1234u);
  EXPECT_EQ(kernel.st_gid, 2345u);
  EXPECT_EQ(profile.st_uid, 3456u);
  EXPECT_EQ(profile.st_gid, 4567u);
}

// The earlier result files as the user left them: their permissions carry
// over to the new files; a result file that is a symbolic link is refused
// with one line before anything is written (the link and its target stay);
// an earlier kernel file that a dead run of the same process number left
// under its kept name is left alone, not taken for a file system without
// hard links and overwritten.
TEST_F(WriteFault, EarlierResultFilesAsTheUserLeftThem) {
  const auto newResults = UndisturbedResults(example_->path());
  {
    SCOPED_TRACE("permissions");
    const fs::perms kernelMode = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms profileMode = kernelMode | fs::perms::group_read | fs::perms::others_read |
                                  fs::perms::group_write;
    TempDir dir;
    PutExample(dir.path());
    fs::permissions(dir / testsupport::KernelResult, kernelMode);
    fs::permissions(dir / testsupport::ProfileResult, profileMode);
    const Outcome outcome = RunWith(dir.path(), {});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(testsupport::SnapshotDifference(newResults, Snapshot(dir.path())), "");
    EXPECT_EQ(PermissionsOf(dir / testsupport::KernelResult), kernelMode);
    EXPECT_EQ(PermissionsOf(dir / testsupport::ProfileResult), profileMode);
  }
  for (const std::string name : {testsupport::KernelResult, testsupport::ProfileResult}) {
    SCOPED_TRACE("a symbolic link in place of " + name);
    TempDir dir, elsewhere;
    PutExample(dir.path());
    fs::rename(dir / name, elsewhere / name);
    fs::create_symlink(elsewhere / name, dir / name);
    const auto before = Snapshot(dir.path());
    const auto target = Snapshot(elsewhere.path());
    const Outcome outcome = RunWith(dir.path(), {});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err,
              "no2avk: cannot write " + name +
                  ": it is a symbolic link, and results are never written through one\n");
    EXPECT_TRUE(fs::is_symlink(dir / name));
    EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
    EXPECT_EQ(testsupport::SnapshotDifference(target, Snapshot(elsewhere.path())), "");
  }
  for (const bool hardLinks : {true, false}) {
    SCOPED_TRACE(hardLinks ? "a stale kept file" : "a stale kept file, no hard links");
    TempDir dir, logs;
    PutExample(dir.path());
    Launch launch;
    launch.staleKept = "% the earlier kernels of a dead run\r\n";
    launch.shim = !hardLinks;
    if (!hardLinks) launch.environment = {{Link, "EPERM"}};
    const pid_t pid = Start(dir.path(), launch, logs.path());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Finish(pid), 0) << ReadFile(logs / "stderr");
    EXPECT_EQ(ReadFile(logs / "stderr"), "");
    auto expected = newResults;
    expected[KeptName(pid)] = launch.staleKept;
    EXPECT_EQ(testsupport::SnapshotDifference(expected, Snapshot(dir.path())), "");
  }
}

// Two runs with different wavelengths in one directory, the second started
// while the first is held between its two renames (by the shim). The second
// waits for the first to finish its pair, then replaces both files: the two
// result files always come from the same run.
TEST_F(WriteFault, TwoRunsAtOnceNeverMixTheirResults) {
  TempDir dir, logs, alone;
  PutExample(dir.path());
  const std::string firstParameters = ReadFile(dir / P);
  const std::string secondParameters = testsupport::ReplaceLine(firstParameters, 4, "400.0");
  // The second run's results, from a run of its own.
  PutExample(alone.path());
  WriteFile(alone / P, secondParameters);
  ASSERT_EQ(testsupport::RunTool(alone.path()).status, 0);
  const auto expected = Snapshot(alone.path());
  TempDir firstAlone;
  PutExample(firstAlone.path());
  ASSERT_EQ(testsupport::RunTool(firstAlone.path()).status, 0);
  ASSERT_NE(ReadFile(firstAlone / testsupport::KernelResult),
            ReadFile(alone / testsupport::KernelResult));
  ASSERT_NE(ReadFile(firstAlone / testsupport::ProfileResult),
            ReadFile(alone / testsupport::ProfileResult));

  const fs::path paused = logs / "first.paused", resume = logs / "first.resume";
  const fs::path locking = logs / "second.locking";
  TempDir firstLogs, secondLogs;
  const pid_t first = Start(dir.path(),
                            Shimmed({{Rename, "no2_prof_output.dat=pause"},
                                     {"NO2AVK_FAULT_PAUSED", paused.string()},
                                     {"NO2AVK_FAULT_RESUME", resume.string()}}),
                            firstLogs.path());
  ASSERT_GT(first, 0);
  int status = 0;
  ASSERT_FALSE(EndsBefore(first, status, [&] { return fs::exists(paused); }))
      << "the first run ended before its profile rename";
  // The first run holds its new kernel file in place and waits.
  WriteFile(dir / P, secondParameters);
  const pid_t second =
      Start(dir.path(), Shimmed({{"NO2AVK_FAULT_FLOCK_MARK", locking.string()}}),
            secondLogs.path());
  ASSERT_GT(second, 0);
  // Let the first run go on once the second waits for the lock, or has ended
  // without taking it.
  int secondStatus = 0;
  const bool secondEnded = EndsBefore(second, secondStatus, [&] { return fs::exists(locking); });
  WriteFile(resume, "");
  EXPECT_EQ(Finish(first), 0) << ReadFile(firstLogs / "stderr");
  if (secondEnded)
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0);
  else
    EXPECT_EQ(Finish(second), 0) << ReadFile(secondLogs / "stderr");
  EXPECT_EQ(ReadFile(firstLogs / "stderr"), "");
  EXPECT_EQ(ReadFile(secondLogs / "stderr"), "");
  EXPECT_EQ(ReadFile(dir / testsupport::KernelResult).substr(0, 200),
            ReadFile(alone / testsupport::KernelResult).substr(0, 200));
  EXPECT_EQ(ReadFile(dir / testsupport::ProfileResult).substr(0, 200),
            ReadFile(alone / testsupport::ProfileResult).substr(0, 200));
  EXPECT_EQ(testsupport::SnapshotDifference(expected, Snapshot(dir.path())), "");
}

}  // namespace
