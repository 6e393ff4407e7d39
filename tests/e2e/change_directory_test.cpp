// The real executable with `-C DIR`: a run in DIR must be the run that
// `cd DIR && no2avk` gives, byte for byte and message for message, and must
// leave the directory it was started from untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::Snapshot;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int SeriesNameLine = 14;
constexpr int ProgressLine = 16;

// One station made by the generator, progress lines on so that the console
// output is compared too; `edit` then breaks or moves something in it.
void MakeStation(const fs::path& dir, void (*edit)(const fs::path&)) {
  fs::create_directory(dir);
  testsupport::MakeExample380(dir, "--measurements 12");
  const std::string parameters = ReadFile(dir / "input_file_no2_avk.dat");
  WriteFile(dir / "input_file_no2_avk.dat",
            testsupport::ReplaceLine(parameters, ProgressLine, "1    show progress"));
  testsupport::PutEarlierResults(dir);
  // The edit comes last, so it works on the finished station, with the progress switch set and the
  // earlier results in place.
  if (edit != nullptr) edit(dir);
}

void SeriesInSubfolder(const fs::path& dir) {
  fs::create_directory(dir / "series");
  fs::rename(dir / "no2_series.dat", dir / "series" / "twilight.dat");
  const std::string parameters = ReadFile(dir / "input_file_no2_avk.dat");
  // The new name is relative to the station, so it can only be opened if the tool looks it up from
  // DIR and not from the directory it was started in.
  WriteFile(dir / "input_file_no2_avk.dat",
            testsupport::ReplaceLine(parameters, SeriesNameLine, "series/twilight.dat"));
}

void RemoveSunsetKernels(const fs::path& dir) { fs::remove(dir / "no2_avk_ss.dat"); }

void WavelengthOutOfRange(const fs::path& dir) {
  const std::string parameters = ReadFile(dir / "input_file_no2_avk.dat");
  // Above the 550 nm limit, so this run ends in the range check with status 1, not with the status
  // 2 of an unusable input file.
  WriteFile(dir / "input_file_no2_avk.dat", testsupport::ReplaceLine(parameters, 4, "560.0"));
}

void CutSeriesLine(const fs::path& dir) {
  std::string series = ReadFile(dir / "no2_series.dat");
  series.replace(testsupport::LineStart(series, 3), 4, "20x3");
  WriteFile(dir / "no2_series.dat", series);
}

TEST(ChangeDirectory, RunInDirEqualsRunAfterCd) {
  struct Case {
    const char* what;
    void (*edit)(const fs::path&);
    int status;
  } cases[] = {
      {"intact station", nullptr, 0},
      {"time series named relative to the station", SeriesInSubfolder, 0},
      {"missing table", RemoveSunsetKernels, 2},
      {"series line that is no number", CutSeriesLine, 2},
      {"wavelength out of range", WavelengthOutOfRange, 1},
  };
  for (const auto& c : cases) {
    TempDir root;
    MakeStation(root / "by-cd", c.edit);
    // Each way of running gets a station of its own, because a run writes into its directory. Both
    // are built by the same calls, so any difference found afterwards comes from the runs.
    MakeStation(root / "by-option", c.edit);
    fs::create_directory(root / "elsewhere");

    const auto byCd = RunIn(root / "by-cd", NO2AVK_EXE);
    // Relative to where the tool starts, as a user in the stations folder types it.
    const auto byOption = RunIn(root / "elsewhere", NO2AVK_EXE, "-C ../by-option");

    // The plain run is held to the expected status first; otherwise two runs failing in the same
    // unexpected way would pass the comparisons below.
    EXPECT_EQ(byCd.status, c.status) << c.what << ": " << byCd.err;
    EXPECT_EQ(byOption.status, byCd.status) << c.what;
    EXPECT_EQ(byOption.out, byCd.out) << c.what;
    EXPECT_EQ(byOption.err, byCd.err) << c.what;
    EXPECT_EQ(Snapshot(root / "by-option"), Snapshot(root / "by-cd")) << c.what;
    // Only the case with the moved series has this subfolder; its content is compared separately.
    if (fs::is_directory(root / "by-cd" / "series")) {
      EXPECT_EQ(Snapshot(root / "by-option" / "series"), Snapshot(root / "by-cd" / "series"));
    }
    // The folder was created empty, so one file written relative to the starting directory instead
    // of DIR would show here.
    EXPECT_TRUE(Snapshot(root / "elsewhere").empty()) << c.what;
    if (c.status == 0) {
      const std::string kernels = ReadFile(root / "by-option" / testsupport::KernelResult);
      EXPECT_EQ(kernels.rfind("% NO2 column averaging kernels\r\n", 0), 0u) << c.what;
      // Equal directories alone could also mean that neither run wrote anything over the earlier
      // results. The kernel file must therefore hold 5 header lines and one for each of the 12
      // measurements, 17 in all.
      EXPECT_EQ(std::count(kernels.begin(), kernels.end(), '\n'), 5 + 12) << c.what;
    }
  }
}

TEST(ChangeDirectory, AbsoluteDirAndTheErrorsAreThoseOfThePlainRun) {
  TempDir root;
  MakeStation(root / "station", RemoveSunsetKernels);
  fs::create_directory(root / "elsewhere");
  const auto run = RunIn(root / "elsewhere", NO2AVK_EXE, "-C '" + (root / "station").string() + "'");
  EXPECT_EQ(run.status, 2);
  // The message names the file as the run in the station sees it.
  EXPECT_EQ(run.err.rfind("no2avk: cannot open no2_avk_ss.dat: ", 0), 0u) << run.err;
  EXPECT_TRUE(testsupport::IsOnePrintableLine(run.err)) << run.err;
}

TEST(ChangeDirectory, DirThatCannotBeEnteredIsStatus2WithOneLine) {
  TempDir root;
  WriteFile(root / "plain_file", "not a directory\n");
  struct Case {
    std::string dir;
    // The errno that entering the directory must give: ENOENT for a missing name, ENOTDIR where
    // the path is, or passes through, a plain file. The expected text is built from it with
    // strerror.
    int error;
  } cases[] = {
      {"no_such_station", ENOENT},
      {"plain_file", ENOTDIR},
      {"plain_file/station", ENOTDIR},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so a stray file is blamed on the run that left it.
    const auto before = Snapshot(root.path());
    const auto run = RunIn(root.path(), NO2AVK_EXE, "-C '" + c.dir + "'");
    EXPECT_EQ(run.status, 2) << c.dir;
    EXPECT_EQ(run.out, "") << c.dir;
    EXPECT_EQ(run.err, "no2avk: cannot change to directory " + c.dir + ": " +
                           std::strerror(c.error) + "\n");
    EXPECT_EQ(Snapshot(root.path()), before) << c.dir;
  }
}

TEST(ChangeDirectory, DirWithoutSearchPermissionIsStatus2WithOneLine) {
  // Permissions do not stop root: as root the tool runs as nobody instead.
  std::string asUser;
  if (::geteuid() == 0) {
    if (::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "running as root without /usr/bin/setpriv to drop to another user";
    // Clearing the supplementary groups matters too: root's groups would otherwise stay with the
    // process after its user and group ids have changed.
    asUser = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  TempDir root;
  // The other user has to start in this directory and reach `locked` through it; without these
  // rights the run could fail earlier than at the directory under test.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::create_directory(root / "locked");
  fs::permissions(root / "locked", fs::perms::none);
  // The shell lets the optional setpriv prefix stand before the tool. Double quotes hold the whole
  // command together for sh, the inner single quotes the path of the executable.
  const auto run = RunIn(root.path(), "/bin/sh", "-c \"" + asUser + "'" + NO2AVK_EXE + "' -C locked\"");
  // Restored before the checks, so the folder can be opened and removed again whatever they find.
  fs::permissions(root / "locked", fs::perms::owner_all);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, std::string("no2avk: cannot change to directory locked: ") +
                         std::strerror(EACCES) + "\n");
}

TEST(ChangeDirectory, OptionTakesExactlyOneDirectory) {
  TempDir root;
  fs::create_directory(root / "station");
  // In turn: no directory, a surplus argument, a second option after it, and the option given
  // twice. `station` exists, so the refusal can only come from the form of the command line.
  for (const char* args : {"-C", "-C station extra", "-C station --help", "-C station -C station"}) {
    const auto run = RunIn(root.path(), NO2AVK_EXE, args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_EQ(run.out, "") << args;
    EXPECT_NE(run.err.find("usage: no2avk [-C DIR"), std::string::npos) << args << ": " << run.err;
    EXPECT_TRUE(Snapshot(root / "station").empty()) << args;
  }
  const auto help = RunIn(root.path(), NO2AVK_EXE, "--help");
  EXPECT_NE(help.out.find("-C DIR"), std::string::npos);
}

}  // namespace
