// The real executable on a time series far longer than the 500000
// measurements a run takes: the run reads no further than those, so it
// needs no more memory than a run on exactly 500000 of them, gives the same
// results, and says in one warning where the rest was left unread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

struct MeasuredRun {
  int status = -1;
  long peakKilobytes = 0;  // the largest resident set of the run
  std::string err;
};

MeasuredRun RunMeasured(const fs::path& dir) {
  const fs::path errFile = dir / "stderr.log";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open("/dev/null", O_WRONLY);
    if (::chdir(dir.c_str()) != 0 || err < 0 || out < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
      ::_exit(127);
    ::alarm(120);
    ::execl(NO2AVK_EXE, NO2AVK_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  MeasuredRun run;
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKilobytes = usage.ru_maxrss;
  run.err = ReadFile(errFile);
  fs::remove(errFile);
  return run;
}

TEST(LongSeries, ReadNoFurtherThanTheMeasurementsTaken) {
  TempDir full;
  // Sixteen a day keep every year of the series within 2013..2098.
  testsupport::MakeExample380(full.path(), "--measurements 500000 --per-day 16");
  TempDir longer;
  testsupport::CopyFiles(full.path(), longer.path());
  const std::string series = ReadFile(full / "no2_series.dat");
  {
    // Sixteen times the measurements: the text alone is about 125 MB.
    std::string sixteenTimes;
    sixteenTimes.reserve(16 * series.size());
    for (int k = 0; k < 16; ++k) sixteenTimes += series;
    testsupport::WriteFile(longer / "no2_series.dat", sixteenTimes);
  }
  const MeasuredRun exact = RunMeasured(full.path());
  const MeasuredRun beyond = RunMeasured(longer.path());
  ASSERT_EQ(exact.status, 0) << exact.err;
  ASSERT_EQ(beyond.status, 0) << beyond.err;
  EXPECT_EQ(exact.err, "");
  EXPECT_EQ(beyond.err,
            "no2avk: warning: no2_series.dat:500000: more than 500000 measurements; nothing "
            "after this line was read\n");
  // Results of some 345 MB each: compared by cmp, not read into memory.
  for (const char* result : {testsupport::KernelResult, testsupport::ProfileResult}) {
    const std::string command =
        "cmp -s '" + (full / result).string() + "' '" + (longer / result).string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << result;
  }
  // Holding all the measurements would take some 250 MB more, several
  // times the whole run's peak (more under a sanitizer, which shadows what
  // is touched); the stretch read beyond the last one taken is a few MB.
  EXPECT_LT(beyond.peakKilobytes, exact.peakKilobytes * 3 / 2)
      << "peaks " << exact.peakKilobytes << " and " << beyond.peakKilobytes << " kB";
}

}  // namespace
