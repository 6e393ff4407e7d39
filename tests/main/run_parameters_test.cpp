/*
 * Tests the reader of the 18-line parameter file and the wording of its errors. Lines() gives a
 * valid file, each test changes some of its lines, Join() turns them into text, and ReadText()
 * sends that through a real file to ReadRunParameters. Variants in layout must give the values in
 * ExpectUsual; broken files must give a message with file, line, expected item and text found.
 */
#include "main/run_parameters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.hpp"
#include "support/run_errors.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The 18 lines of a parameter file, labels on the odd lines.
std::vector<std::string> Lines() {
  // Element i is line i + 1 of the file. The values sit at the odd indices 3 to 17, the series
  // name at 13; index 1 is a free text line like the labels.
  return {"NO2 averaging kernels",  "station: Jungfraujoch", "wavelength (nm)",
          "430.0",                  "latitude (deg)",        "46.55",
          "longitude (deg, east +)", "7.98",                 "albedo mode (1 = climatology)",
          "1",                      "albedo",                "0.05",
          "time-series file",       "series.dat",            "show progress (1 = yes)",
          "0",                      "profile unit (0 = vmr, 1 = molec/cm3)", "1"};
}

std::string Join(const std::vector<std::string>& lines, const std::string& end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

RunParameters ReadText(const TempDir& dir, const std::string& text) {
  WriteFile(dir / "p.dat", text);
  return ReadRunParameters((dir / "p.dat").string());
}

// The directory prefix is passed on so that the expected messages can start at "p.dat", whatever
// the temporary directory is called.
std::string ErrorOf(const TempDir& dir, const std::string& text) {
  return testsupport::ErrorOf([&] { ReadText(dir, text); }, dir.prefix());
}

void ExpectUsual(const RunParameters& p) {
  EXPECT_EQ(p.wavelength, 430.0);
  EXPECT_EQ(p.latitude, 46.55);
  EXPECT_EQ(p.longitude, 7.98);
  EXPECT_EQ(p.albedoMode, 1);
  EXPECT_EQ(p.albedo, 0.05);
  // The name is held at a fixed width of 30 characters: 10 for "series.dat" and 20 blanks.
  // TrimmedSeriesFileName gives the form without padding.
  EXPECT_EQ(p.seriesFileName, std::string("series.dat").append(20, ' '));
  EXPECT_EQ(TrimmedSeriesFileName(p), "series.dat");
  EXPECT_EQ(p.showProgress, 0);
  EXPECT_EQ(p.profileUnit, 1);
}

TEST(RunParameters, LayoutsThatReadTheSame) {
  TempDir dir;
  std::vector<std::string> commented = Lines();
  // A value ends at a blank, a comma or a slash, and what follows on its line is ignored.
  commented[3] = "430.0   wavelength in nm";
  commented[9] = "1, climatology";
  commented[17] = "1/ molec/cm3";
  std::vector<std::string> emptyLabels = Lines();
  // An empty label still takes up its line. Before a number, by contrast, blank lines are skipped,
  // as the next variant shows.
  for (int i : {0, 1, 2, 4, 6, 8, 10, 12, 14, 16}) emptyLabels[static_cast<std::size_t>(i)] = "";
  std::vector<std::string> blankBeforeValues = Lines();
  // The later position is filled first; the other way round, the first insertion would shift the
  // albedo to index 12.
  blankBeforeValues.insert(blankBeforeValues.begin() + 11, "   ");  // before the albedo
  blankBeforeValues.insert(blankBeforeValues.begin() + 3, "");     // before the wavelength
  std::vector<std::string> extraLines = Lines();
  extraLines.push_back("anything after line 18 is never read: abc");
  std::vector<std::string> exponents = Lines();
  exponents[3] = "4.3E2";
  // D marks an exponent just as E does, and the result must be the same double as 46.55.
  exponents[5] = "0.4655D+02";

  for (const std::string& text :
       {Join(Lines()), Join(Lines(), "\r\n"), Join(commented), Join(emptyLabels),
        Join(blankBeforeValues), Join(extraLines), Join(exponents)}) {
    SCOPED_TRACE(text);
    ExpectUsual(ReadText(dir, text));
  }
}

TEST(RunParameters, SeriesNameIsTheFirstThirtyCharactersOfItsLine) {
  TempDir dir;
  std::vector<std::string> lines = Lines();
  lines[13] = "data/series_of_2013_jungfrau_xy.dat";  // 35 characters
  EXPECT_EQ(ReadText(dir, Join(lines)).seriesFileName, "data/series_of_2013_jungfrau_x");
  lines[13] = "  padded name.dat  ";
  const RunParameters p = ReadText(dir, Join(lines, "\r\n"));
  // The text up to "dat" has 17 characters, so 13 blanks fill it to 30. The carriage return must
  // not end up in the name, and trimming takes the blanks at both ends but keeps the inner one.
  EXPECT_EQ(p.seriesFileName, std::string("  padded name.dat").append(13, ' '));
  EXPECT_EQ(TrimmedSeriesFileName(p), "padded name.dat");
}

// The reader converts and stores; the ranges of wavelength and unit are left to
// CheckRunParameters.
TEST(RunParameters, ValuesOtherThanTheUsualAreReadNotJudged) {
  TempDir dir;
  std::vector<std::string> lines = Lines();
  lines[3] = "-999";
  lines[9] = "2";
  lines[11] = "1.5";
  lines[15] = "-7";
  lines[17] = "5";
  const RunParameters p = ReadText(dir, Join(lines));
  EXPECT_EQ(p.wavelength, -999.0);
  EXPECT_EQ(p.albedoMode, 2);
  EXPECT_EQ(p.albedo, 1.5);
  EXPECT_EQ(p.showProgress, -7);
  EXPECT_EQ(p.profileUnit, 5);
}

TEST(RunParameters, ErrorsNameTheFileTheLineAndWhatWasFound) {
  TempDir dir;
  auto with = [](std::size_t index, const std::string& text) {
    std::vector<std::string> lines = Lines();
    lines[index] = text;
    return Join(lines);
  };
  std::vector<std::string> shifted = Lines();
  shifted.insert(shifted.begin() + 2, "an extra label line");
  std::vector<std::string> truncated = Lines();
  truncated.resize(15);

  const std::pair<std::string, std::string> cases[] = {
      {"", "p.dat:1: expected a line (title), found end of file"},
      {with(3, "wavelength 430"), "p.dat:4: expected a number (wavelength), found \"wavelength\""},
      {with(5, "nan"), "p.dat:6: expected a number (latitude), found \"nan\""},
      {with(7, "1e999"), "p.dat:8: expected a number (longitude), found \"1e999\" (out of range)"},
      {with(9, "1.0"), "p.dat:10: expected an integer (albedo mode), found \"1.0\""},
      {with(13, ""), "p.dat:14: expected the time-series file name, found \"\""},
      {with(13, "      \r"), "p.dat:14: expected the time-series file name, found \"      \""},
      {with(15, "yes"), "p.dat:16: expected an integer (show progress), found \"yes\""},
      {Join(shifted), "p.dat:4: expected a number (wavelength), found \"wavelength\""},
      {Join(truncated), "p.dat:16: expected an integer (show progress), found end of file"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(ErrorOf(dir, text), message) << text;
}

}  // namespace
}  // namespace no2avk
