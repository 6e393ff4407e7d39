// The real executable with an input changed while it reads it: another
// program writes over a table in place, appends to the series, writes a
// stray byte into a file, cuts it short, or renames a new copy of a map
// over the old one (also one with the same size and times), right after
// the tool has opened and mapped the file (a preloaded shim does it at
// that moment). The run must end with status
// 2 and one line naming the file, and leave the earlier results and every
// other file as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::Snapshot;
using testsupport::TempDir;

struct ChangeCase {
  const char* file;
  // As the shim takes it: rewrite, append, garble, truncate, replace or
  // replace-keeping-times.
  const char* how;
};

// The run in `dir` with `file` changed as `how` says once it is mapped.
testsupport::RunResult RunWhileChanging(const fs::path& dir, const ChangeCase& change) {
  const auto withOption = [](const char* variable, const std::string& option) {
    const char* value = std::getenv(variable);
    return std::string(value ? value : "") + (value && *value ? ":" : "") + option;
  };
  // The thread sanitizer's build: a run cut short ends from its signal
  // handler with helper threads that have finished but are not joined, as
  // intended; they are no leak to report. (Runs that end by an error join
  // theirs first.)
  const std::string tsanOptions = withOption("TSAN_OPTIONS", "report_thread_leaks=0");
  return RunIn(dir, "env",
               std::string("LD_PRELOAD='") + NO2AVK_CHANGE_SHIM + "' ASAN_OPTIONS='" +
                   withOption("ASAN_OPTIONS", "verify_asan_link_order=0") + "' TSAN_OPTIONS='" +
                   tsanOptions + "' NO2AVK_CHANGE_FILE='" + change.file + "' NO2AVK_CHANGE_HOW=" +
                   change.how + " timeout -s KILL 120 '" + NO2AVK_EXE + "'");
}

// A time long before any run: a file rewritten with its own bytes then
// shows a new modification time even on a file system with coarse clocks.
void SetOldTimes(const fs::path& file) {
  const struct timespec times[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

TEST(ChangedInput, AnInputChangedWhileReadEndsTheRunNamingIt) {
  TempDir example;
  testsupport::MakeExample380(example.path(), "--measurements 20");
  {
    // Without a change, the shim leaves the run as it is.
    TempDir dir;
    testsupport::CopyFiles(example.path(), dir.path());
    const auto result = RunWhileChanging(dir.path(), {"no_such_input.dat", "rewrite"});
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const ChangeCase cases[] = {
      {"input_file_no2_avk.dat", "rewrite"},
      {"no2_series.dat", "append"},
      {"no2_series.dat", "rewrite"},
      {"no2_avk_sr.dat", "rewrite"},
      {"no2_prof_ss.dat", "append"},
      {"no2_avk_ss.dat", "replace"},
      {"albedo_04_380nm.dat", "rewrite"},
      {"albedo_12_380nm.dat", "replace"},
      // The same size and modification time (cp -p, then mv over it): only
      // the file itself (its inode) and its change time tell.
      {"no2_prof_sr.dat", "replace-keeping-times"},
      // The read meets the change as a fault; the change is what is reported.
      {"no2_avk_sr.dat", "garble"},
      {"no2_series.dat", "garble"},
      {"albedo_07_380nm.dat", "garble"},
  };
  for (const ChangeCase& change : cases) {
    SCOPED_TRACE(std::string(change.file) + ", " + change.how);
    TempDir dir;
    testsupport::CopyFiles(example.path(), dir.path());
    testsupport::PutEarlierResults(dir.path());
    SetOldTimes(dir / change.file);
    auto before = Snapshot(dir.path());
    const auto result = RunWhileChanging(dir.path(), change);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "no2avk: " + std::string(change.file) +
                              ": expected the file as it was when opened, found it changed "
                              "while it was read\n");
    EXPECT_TRUE(testsupport::IsOnePrintableLine(result.err));
    EXPECT_TRUE(testsupport::TemporaryFiles(dir.path()).empty());
    // Everything but the changed input as it was, the earlier results too.
    auto after = Snapshot(dir.path());
    before.erase(change.file);
    after.erase(change.file);
    EXPECT_EQ(testsupport::SnapshotDifference(before, after), "");
  }
}

// A file cut short while it is read stops the run at the cut, however many
// threads read it (a table is read in parts side by side): one whole line
// naming the first byte no longer in the file.
TEST(ChangedInput, AnInputCutShortWhileReadEndsTheRunAtTheCut) {
  TempDir example;
  testsupport::MakeExample380(example.path(), "--measurements 20");
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (const char* file : {"no2_avk_sr.dat", "no2_prof_ss.dat", "albedo_02_380nm.dat"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    testsupport::CopyFiles(example.path(), dir.path());
    testsupport::PutEarlierResults(dir.path());
    const std::size_t kept = fs::file_size(dir / file) / 2 / page * page;
    auto before = Snapshot(dir.path());
    const auto result = RunWhileChanging(dir.path(), {file, "truncate"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "no2avk: " + std::string(file) + ": byte " + std::to_string(kept + 1) +
                              ": expected the rest of the file, found it cut short while it "
                              "was read\n");
    EXPECT_TRUE(testsupport::TemporaryFiles(dir.path()).empty());
    auto after = Snapshot(dir.path());
    before.erase(file);
    after.erase(file);
    EXPECT_EQ(testsupport::SnapshotDifference(before, after), "");
  }
}

}  // namespace
