// The registry of files a run must not leave behind: what going out of
// scope, Dismiss, Undo and the cleanup of a dying process each do to a file.
#include "base/pending_files.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/temp_dir.hpp"

namespace {

using no2avk::CleanUpPendingFiles;
using no2avk::PendingFile;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

TEST(PendingFile, GoingOutOfScopeRemovesUnlessDismissed) {
  TempDir dir;
  WriteFile(dir / "removed", "x");
  WriteFile(dir / "kept", "y");
  {
    PendingFile removed((dir / "removed").string());
    PendingFile kept((dir / "kept").string());
    kept.Dismiss();
  }
  EXPECT_FALSE(fs::exists(dir / "removed"));
  EXPECT_EQ(ReadFile(dir / "kept"), "y");
}

TEST(PendingFile, RestoreToRenamesBackAndUndoReportsFailure) {
  TempDir dir;
  WriteFile(dir / "aside", "earlier");
  WriteFile(dir / "final", "new");
  PendingFile aside((dir / "aside").string());
  aside.RestoreTo((dir / "final").string());
  EXPECT_EQ(aside.Undo(), 0);
  EXPECT_EQ(ReadFile(dir / "final"), "earlier");
  EXPECT_FALSE(fs::exists(dir / "aside"));
  EXPECT_EQ(aside.Undo(), 0) << "a second Undo has nothing left to do";

  PendingFile missing((dir / "missing").string());
  EXPECT_EQ(missing.Undo(), ENOENT);
}

TEST(PendingFile, CleanupHandlesEachNameOnceAndLeavesDismissedOnes) {
  TempDir dir;
  WriteFile(dir / "temporary", "t");
  WriteFile(dir / "aside", "earlier");
  WriteFile(dir / "final", "new");
  WriteFile(dir / "dismissed", "d");
  PendingFile temporary((dir / "temporary").string());
  PendingFile aside((dir / "aside").string());
  aside.RestoreTo((dir / "final").string());
  PendingFile dismissed((dir / "dismissed").string());
  dismissed.Dismiss();
  CleanUpPendingFiles();
  EXPECT_FALSE(fs::exists(dir / "temporary"));
  EXPECT_EQ(ReadFile(dir / "final"), "earlier");
  EXPECT_EQ(ReadFile(dir / "dismissed"), "d");
  // A file made again under a cleaned-up name is not touched a second time,
  // neither by another cleanup nor when its object goes.
  WriteFile(dir / "temporary", "again");
  CleanUpPendingFiles();
  EXPECT_EQ(temporary.Undo(), 0);
  EXPECT_EQ(ReadFile(dir / "temporary"), "again");
}

// A run holds three names at most at once (two temporary files and the kept
// earlier kernel file); cleaned-up and undone names give their room back.
TEST(PendingFile, RoomComesBackAfterCleanupAndUndo) {
  TempDir dir;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const auto holdThree = [&] {
      PendingFile a((dir / "a").string());
      PendingFile b((dir / "b").string());
      PendingFile c((dir / "c").string());
      if (round % 2 == 0) CleanUpPendingFiles();
      b.Dismiss();
    };
    EXPECT_NO_THROW(holdThree());
  }
}

}  // namespace
