// The real executable with arguments it does not know: the line names the
// argument refused, which after --help or --version is the one that follows.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace {

using testsupport::RunIn;
using testsupport::Snapshot;
using testsupport::TempDir;

TEST(Arguments, AnUnknownArgumentIsNamedWithTheUsage) {
  struct Case {
    const char* args;
    const char* refused;
  };
  const Case cases[] = {
      {"--help extra", "extra"},   {"--version extra", "extra"}, {"--help --help", "--help"},
      {"extra", "extra"},          {"extra --help", "extra"},    {"-x", "-x"},
      {"--version --help", "--help"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto run = RunIn(dir.path(), NO2AVK_EXE, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("no2avk: unknown argument \"") + c.refused +
                           "\"\nusage: no2avk [-C DIR | --help | --version]\n");
    EXPECT_TRUE(Snapshot(dir.path()).empty());
  }
}

}  // namespace
