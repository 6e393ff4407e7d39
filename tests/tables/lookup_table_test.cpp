/*
 * Checks the lookup table loader by writing text tables into a temporary directory and reading
 * them back. Each generated value encodes its own five indices, so a value that lands at the wrong
 * node differs from the encoding of that node. Varied layouts cover what the reader accepts, and
 * damaged copies of the usual text cover the errors it throws. Other tests hold a read in several
 * parts against a read in one, load a whole directory, and probe the index types at the edges of
 * their grids.
 */
#include "tables/lookup_table.hpp"
#include "tables/reference_data.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.hpp"
#include "support/input_files.hpp"
#include "support/run_errors.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::TempDir;

// Each value names its own node: layer + 100 month + 10^4 latitude +
// 10^6 wavelength + 10^7 albedo (all indices from 1), so any mix-up of
// positions shows.
double Encoded(std::size_t a, std::size_t w, std::size_t l, std::size_t m, std::size_t z) {
  // The fields cannot run into each other, since layers stop at 60, months at 12, latitudes at 18
  // and wavelengths at 6. The last node (1, 5, 17, 11, 59) gives 26181260: albedo 2, wavelength 6,
  // latitude 18, month 12, layer 60. Whole numbers of this size are exact in a double, so the
  // tests may compare with ==.
  return static_cast<double>((z + 1) + 100 * (m + 1) + 10000 * (l + 1) + 1000000 * (w + 1) +
                             10000000 * (a + 1));
}

enum class Layout { Usual, SplitRecords, ExtraNumber, CrLfQuotedLabels, NumericHeaders };

// The usual layout is the shared writer's; the others vary it.
std::string TableText(Layout layout) {
  if (layout == Layout::Usual) return testsupport::TableText(Encoded);
  const char* end = layout == Layout::CrLfQuotedLabels ? "\r\n" : "\n";
  std::string text;
  for (std::size_t a = 0; a < 2; ++a)
    for (std::size_t w = 0; w < 6; ++w)
      for (std::size_t l = 0; l < 18; ++l) {
        text += layout == Layout::NumericHeaders ? "1 2 3 4 5" : "block header";
        text += end;
        for (std::size_t m = 0; m < 12; ++m) {
          text += layout == Layout::CrLfQuotedLabels ? "'month of year'" : "Month";
          text += " " + std::to_string(m + 1);
          for (std::size_t z = 0; z < 60; ++z) {
            // In a split record the separator before value 31 is a line end: the label, the month
            // number and 30 values stay on the first line and 30 values go to the next.
            text += z == 30 && layout == Layout::SplitRecords ? end : " ";
            text += std::to_string(static_cast<long>(Encoded(a, w, l, m, z)));
          }
          // Stands after the 60th value, so a reader that did not drop the rest of the line would
          // meet 99999 where the next label belongs.
          if (layout == Layout::ExtraNumber) text += " 99999 trailing words";
          text += end;
        }
      }
  text += "anything after the last block is never read";
  return text;
}

LookupTable Load(const TempDir& dir, const std::string& text) {
  // Each call overwrites the same t.dat, so a directory can serve many texts one after the other,
  // and error messages always begin with that name.
  testsupport::WriteFile(dir / "t.dat", text);
  return LoadLookupTable((dir / "t.dat").string());
}

std::string ErrorOf(const TempDir& dir, const std::string& text) {
  return testsupport::ErrorOf([&] { Load(dir, text); }, dir.prefix());
}

TEST(LookupTable, EveryLayoutPutsEachValueAtItsNode) {
  TempDir dir;
  for (Layout layout : {Layout::Usual, Layout::SplitRecords, Layout::ExtraNumber,
                        Layout::CrLfQuotedLabels, Layout::NumericHeaders}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const LookupTable table = Load(dir, TableText(layout));
    // Mismatches are counted and checked once per layout, because a shifted table would otherwise
    // report up to 155520 failures.
    std::size_t wrong = 0;
    for (std::size_t a = 0; a < 2; ++a)
      for (std::size_t w = 0; w < 6; ++w)
        for (std::size_t l = 0; l < 18; ++l)
          for (std::size_t m = 0; m < 12; ++m)
            for (std::size_t z = 0; z < 60; ++z)
              wrong += table(AlbedoIndex(a), WavelengthIndex(w), LatitudeIndex(l), MonthIndex(m),
                             LayerIndex(z)) != Encoded(a, w, l, m, z);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(LookupTable, StorageOrderHasAlbedoFastestAndLayersFurthestApart) {
  TempDir dir;
  const LookupTable table = Load(dir, TableText(Layout::Usual));
  const auto values = table.values();
  // Each index steps by the product of the sizes before it: albedo 1, wavelength 2, latitude 2 * 6
  // = 12, month 12 * 18 = 216, layer 216 * 12 = 2592.
  EXPECT_EQ(values[0], Encoded(0, 0, 0, 0, 0));
  EXPECT_EQ(values[1], Encoded(1, 0, 0, 0, 0));
  EXPECT_EQ(values[2], Encoded(0, 1, 0, 0, 0));
  EXPECT_EQ(values[12], Encoded(0, 0, 1, 0, 0));
  EXPECT_EQ(values[216], Encoded(0, 0, 0, 1, 0));
  EXPECT_EQ(values[2592], Encoded(0, 0, 0, 0, 1));
  EXPECT_EQ(values[TableSize - 1], Encoded(1, 5, 17, 11, 59));
}

TEST(LookupTable, DamagedFilesNameTheFileAndLine) {
  TempDir dir;
  const std::string usual = TableText(Layout::Usual);
  // A record one number short takes the next record's label as its 60th.
  std::string shortRecord = usual;
  const std::size_t secondLine = shortRecord.find('\n') + 1;
  const std::size_t lineEnd = shortRecord.find('\n', secondLine);
  shortRecord.erase(shortRecord.rfind(' ', lineEnd), lineEnd - shortRecord.rfind(' ', lineEnd));
  std::string integerLabel = usual;
  integerLabel.replace(integerLabel.find("'M1' 1 "), 7, "'M1' 1.0 ");
  const std::string cut = usual.substr(0, usual.size() / 2);
  // The text stops inside the line that follows the last complete one, hence the number of line
  // ends plus one.
  const std::string cutLine =
      std::to_string(std::count(cut.begin(), cut.end(), '\n') + 1);

  const std::pair<std::string, std::string> cases[] = {
      {shortRecord, "t.dat:3: expected a number (layer value), found \"'M2'\""},
      {integerLabel, "t.dat:2: expected an integer (month number), found \"1.0\""},
      {"", "t.dat:1: expected a line (block header), found end of file"},
      {"header only\n", "t.dat:2: expected a text item (month label), found end of file"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ErrorOf(dir, text), message);
  // What the reader was looking for depends on where the cut falls, so only the start is compared:
  // six characters for "t.dat:", the digits of the line number and the colon.
  EXPECT_EQ(ErrorOf(dir, cut).substr(0, 6 + cutLine.size() + 1), "t.dat:" + cutLine + ":");
}

// Read in stretches of blocks side by side, a table gives the values and the
// first fault of a read from the top, whatever its lines look like.
TEST(LookupTable, ReadInPartsAsFromTheTop) {
  TempDir dir;
  const std::string usual = TableText(Layout::Usual);
  std::string lateFault = usual;  // a word in the last block
  lateFault.replace(lateFault.rfind("'M5' 5 "), 7, "'M5' 5 x ");
  std::string twoFaults = lateFault;  // and one in the first
  twoFaults.replace(twoFaults.find("'M3' 3 "), 7, "'M3' 3.5 ");
  std::string oneSplit = usual;  // a single record over two lines, in the middle
  oneSplit.replace(oneSplit.find(" ", oneSplit.size() / 2), 1, "\n");
  std::string lostLine = usual;  // a record line missing near the end
  const std::size_t lost = lostLine.rfind("'M7' ");
  // The + 1 takes the line end along, so no empty line stays behind and the last block is one
  // record short.
  lostLine.erase(lost, lostLine.find('\n', lost) + 1 - lost);
  // Headers that read like records: a stretch started a line off would
  // read without a fault, only its values would be off by a line.
  std::string recordHeaders = usual;
  std::string fakeRecord = "Hdr 0";
  for (int z = 0; z < 60; ++z) fakeRecord += " 7";
  // The loop ends because the replacement does not contain the words it searches for.
  for (std::size_t at; (at = recordHeaders.find("block albedo")) != std::string::npos;)
    recordHeaders.replace(at, recordHeaders.find('\n', at) - at, fakeRecord);
  const std::size_t record = recordHeaders.find("'M4' ", recordHeaders.size() / 3);
  // The split adds a line, so each later block starts one line below the place that 13 lines per
  // block would give.
  recordHeaders.replace(recordHeaders.find(" ", record + 20), 1, "\n");
  const std::string texts[] = {usual, TableText(Layout::SplitRecords),
                               TableText(Layout::CrLfQuotedLabels), TableText(Layout::ExtraNumber),
                               lateFault, twoFaults, oneSplit, lostLine, recordHeaders,
                               usual.substr(0, usual.size() * 3 / 4)};
  for (std::size_t t = 0; t < std::size(texts); ++t) {
    testsupport::WriteFile(dir / "t.dat", texts[t]);
    const std::string path = (dir / "t.dat").string();
    // Yields the values with an empty message, or no values with the message of the error, so that
    // success and failure can be compared in the same way.
    const auto outcome = [&](std::size_t parts) -> std::pair<std::vector<double>, std::string> {
      try {
        const LookupTable table = LoadLookupTable(path, parts);
        return {std::vector<double>(table.values().begin(), table.values().end()), ""};
      } catch (const RunError& e) {
        return {{}, e.what()};
      }
    };
    const auto whole = outcome(1);
    // A table has 2 * 6 * 18 = 216 blocks: 7 does not divide them evenly, 216 asks for as many
    // parts as blocks, and 1000 for more parts than there are blocks.
    for (const std::size_t parts : {2, 3, 7, 216, 1000}) {
      SCOPED_TRACE("text " + std::to_string(t) + ", parts " + std::to_string(parts));
      const auto inParts = outcome(parts);
      EXPECT_EQ(inParts.second, whole.second);
      EXPECT_TRUE(inParts.first == whole.first);
    }
  }
  // The faults are there to be found.
  EXPECT_EQ(ErrorOf(dir, twoFaults), "t.dat:4: expected an integer (month number), found \"3.5\"");
  EXPECT_NE(ErrorOf(dir, lateFault), "no error");
  EXPECT_NE(ErrorOf(dir, lostLine), "no error");
  // This text is well formed, so the comparison above was one of values and not of two equal error
  // messages.
  EXPECT_EQ(ErrorOf(dir, recordHeaders), "no error");
}

TEST(LookupTable, LoadsTheFourFilesOfADirectory) {
  TempDir dir;
  const std::string text = TableText(Layout::Usual);
  for (const char* name : {"no2_avk_sr.dat", "no2_avk_ss.dat", "no2_prof_sr.dat"})
    testsupport::WriteFile(dir / name, text);
  // The albedo maps are absent as well, so the expected message also shows that the missing table
  // is reported ahead of them.
  try {
    LoadReferenceData(430.0, {0.0, 0.0}, dir.prefix());
    ADD_FAILURE() << "a missing profile table was not reported";
  } catch (const RunError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot open " + dir.prefix() + "no2_prof_ss.dat: No such file or directory");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "no2_prof_ss.dat"));
}

TEST(NodeIndex, RefusesNodesOutsideItsGrid) {
  EXPECT_NO_THROW(LatitudeIndex(17));
  EXPECT_THROW(LatitudeIndex(18), std::out_of_range);
  EXPECT_THROW(AlbedoIndex(2), std::out_of_range);
  // The offset of the last node is 1 + 2 * 5 + 12 * 17 + 216 * 11 + 2592 * 59 = 155519, so the
  // grid fills the table with no room left over.
  EXPECT_EQ(TableOffset(AlbedoIndex(1), WavelengthIndex(5), LatitudeIndex(17), MonthIndex(11),
                        LayerIndex(59)),
            TableSize - 1);
}

}  // namespace
}  // namespace no2avk
