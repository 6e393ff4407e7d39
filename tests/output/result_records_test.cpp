/*
 * Fixes the exact text of the result headers, record leads, layer fields and progress lines, then
 * follows ResultFiles through success and failure on disk. The file tests open a pair in a
 * temporary directory, write headers and one record through WriteOneRecord, and either call Close
 * or let the object go out of scope. Directory snapshots then show that results appear under their
 * final names on a successful Close, and that a failure leaves no half-replaced pair or temporary
 * file.
 */
#include "output/result_records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.hpp"
#include "output/result_files.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

// Unit 0 gives the profile title vmr, and unit 1 gives it molec/cm3.
ResultHeader Station(double latitude, double longitude, double wavelength, int unit) {
  return {latitude, longitude, wavelength, unit};
}

// The degree sign is the single byte B0, not a UTF-8 pair, so the column positions count bytes.
// The longitude -0.004 rounds to zero but keeps its sign.
TEST(ResultHeaders, ExactLinesOfBothFiles) {
  EXPECT_EQ(KernelFileHeader(Station(88.0, 6.0, 440.0, 1)),
            "% NO2 column averaging kernels\r\n"
            "% Latitude (\xB0)                    :  88.00\r\n"
            "% Longitude (\xB0)                   :   6.00\r\n"
            "% Wavelength (nm)                 : 440.00\r\n"
            "% Year  Fractional day    NO2 column AVK (altitude range: 0.5-59.5km/step 1km)\r\n");
  EXPECT_EQ(ProfileFileHeader(Station(-45.5, -0.004, 350.0, 0)),
            "% NO2 profiles corresponding to averaging kernels\r\n"
            "% Latitude (\xB0)                    : -45.50\r\n"
            "% Longitude (\xB0)                   :  -0.00\r\n"
            "% Wavelength (nm)                 : 350.00\r\n"
            "% Year  Fractional day    NO2 vertical profiles (altitude range: 0.5-59.5km/step "
            "1km; unit: vmr)\r\n");
}

// Header values are padded to six columns but may grow to seven: -99.995 prints as -100.00 here,
// where a fixed field of width 6 would turn into asterisks.
TEST(ResultHeaders, ValueFieldWidths) {
  const std::pair<double, const char*> cases[] = {
      {45.5, " 45.50"},     {-90.0, "-90.00"},    {550.0, "550.00"}, {-99.99, "-99.99"},
      {-99.995, "-100.00"}, {-105.3, "-105.30"}, {-180.0, "-180.00"}, {180.0, "180.00"},
      {0.004, "  0.00"},
  };
  for (auto [value, field] : cases) {
    const std::string header = KernelFileHeader(Station(0, value, 440, 1));
    // The value starts 36 characters into the longitude line, after the label, the colon and one
    // blank, and runs up to the CR.
    const std::size_t start = header.find("% Longitude");
    EXPECT_EQ(header.substr(start + 36, header.find('\r', start) - start - 36), field) << value;
  }
  const std::string profile = ProfileFileHeader(Station(0, 0, 440, 1));
  EXPECT_NE(profile.find("; unit: molec/cm3)\r\n"), std::string::npos);
  // Title lines: 78 characters for the kernel file, 102 and 96 for the profile file.
  EXPECT_EQ(KernelFileHeader(Station(0, 0, 440, 1)).rfind("\r\n") -
                KernelFileHeader(Station(0, 0, 440, 1)).rfind("\r\n%") - 2, 78u);
  // The last CR LF ends the title line and the last one followed by % comes just before it; taking
  // off 2 for that earlier CR LF leaves the length of the title. The two lengths differ by 6, as
  // molec/cm3 has nine letters and signs and vmr has three.
  EXPECT_EQ(profile.rfind("\r\n") - profile.rfind("\r\n%") - 2, 102u);
  const std::string vmr = ProfileFileHeader(Station(0, 0, 440, 0));
  EXPECT_EQ(vmr.rfind("\r\n") - vmr.rfind("\r\n%") - 2, 96u);
}

// The year is truncated, not rounded, so 2013.9 prints as 2013. Year and day overflow separately:
// 1e12 fills its six columns with asterisks while the day beside it stays readable.
TEST(ResultRecords, LeadFieldsAndLayerFields) {
  const struct {
    double year, day;
    const char* lead;
  } leads[] = {
      {2013, 1.5, "  2013      1.50000        "},
      {2013.9, 100.75, "  2013    100.75000        "},
      {-44, -0.5, "   -44     -0.50000        "},
      {1234567, 1e7, "****** ************        "},
      {1e12, 0.000004, "******      0.00000        "},
  };
  for (const auto& c : leads) {
    char text[RecordLeadLength];
    EXPECT_EQ(FormatRecordLead(text, c.year, c.day), text + RecordLeadLength);
    EXPECT_EQ(std::string(text, RecordLeadLength), c.lead);
  }
  LayerValues values{};
  for (std::size_t z = 0; z < values.size(); ++z) values[z] = 0.5 * static_cast<double>(z);
  // Special values go at both ends, because the checks below read just the first three and last
  // two layers. Each layer takes eleven characters, a blank and a ten-column exponent field, hence
  // 33 and 22.
  values[0] = -0.5;
  values[59] = 2.5e-9;
  values[58] = 1.234e99;
  char fields[LayerFieldsLength];
  EXPECT_EQ(FormatLayerFields(fields, values), fields + LayerFieldsLength);
  const std::string text(fields, LayerFieldsLength);
  EXPECT_EQ(text.substr(0, 33), " -.5000E+00 0.5000E+00 0.1000E+01");
  EXPECT_EQ(text.substr(LayerFieldsLength - 22), " 0.1234+100 0.2500E-08");
}

TEST(ResultRecords, ProgressLines) {
  // The day 0.05 lies below 0.1 and so takes the exponent form, which fills the columns left blank
  // in the other two lines.
  const std::pair<double, double> cases[] = {{2013, 123.456}, {2013, 1.5}, {1999, 0.05}};
  const char* expected[] = {
      "        2013   123.456000000000     \n \n",
      "        2013   1.50000000000000     \n \n",
      "        1999  5.000000000000000E-002\n \n",
  };
  for (std::size_t i = 0; i < 3; ++i) {
    char text[ProgressLinesLength];
    EXPECT_EQ(FormatProgressLines(text, cases[i].first, cases[i].second), text + ProgressLinesLength);
    EXPECT_EQ(std::string(text, ProgressLinesLength), expected[i]);
  }
}

// One short record "L" + fields + CR LF in each file, as the record writer
// puts records: the headers, then the lines at their places.
void WriteOneRecord(ResultFiles& files, std::string_view lead) {
  files.WriteHeaders();
  // Offset 0 is the first byte after the header, not the start of the file, as the contents
  // compared after Close show.
  files.WriteAt(ResultFiles::Which::Kernel, 0, std::string(lead) + "K\r\n");
  files.WriteAt(ResultFiles::Which::Profile, 0, std::string(lead) + "P\r\n");
}

TEST(ResultFiles, AnUnfinishedRunLeavesEarlierResultsAndNoTemporaryFile) {
  testsupport::TempDir dir;
  testsupport::WriteFile(dir / KernelFileName, "earlier kernels\r\n");
  testsupport::WriteFile(dir / ProfileFileName, "earlier profiles\r\n");
  const auto before = testsupport::Snapshot(dir.path());
  {
    ResultFiles files(Station(0, 0, 440, 1), dir.prefix());
    WriteOneRecord(files, "lead");
    EXPECT_EQ(testsupport::Snapshot(dir.path()).size(), 4u);  // two temporary files beside
  }
  // The object went out of scope without Close, so both temporary files must be gone and the
  // earlier results unchanged in name and content.
  EXPECT_EQ(testsupport::Snapshot(dir.path()), before);

  {
    ResultFiles files(Station(0, 0, 440, 1), dir.prefix());
    WriteOneRecord(files, "L");
    files.Close();
  }
  const auto after = testsupport::Snapshot(dir.path());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at(KernelFileName), KernelFileHeader(Station(0, 0, 440, 1)) + "LK\r\n");
  EXPECT_EQ(after.at(ProfileFileName), ProfileFileHeader(Station(0, 0, 440, 1)) + "LP\r\n");
}

TEST(ResultFiles, WhenTheSecondRenameFailsTheEarlierPairStaysTogether) {
  // Without earlier results there is nothing to put back, so undoing the first rename has to
  // remove the new kernel file instead.
  for (bool earlierResults : {true, false}) {
    testsupport::TempDir dir;
    if (earlierResults) {
      testsupport::WriteFile(dir / KernelFileName, "earlier kernels\r\n");
      testsupport::WriteFile(dir / ProfileFileName, "earlier profiles\r\n");
    }
    {
      ResultFiles files(Station(0, 0, 440, 1), dir.prefix());
      WriteOneRecord(files, "L");
      // The profile name is taken by a directory only after the files were
      // opened, so that its rename is the step that fails.
      std::filesystem::remove(dir / ProfileFileName);
      std::filesystem::create_directory(dir / ProfileFileName);
      testsupport::WriteFile(dir / ProfileFileName / "keep", "");
      EXPECT_THROW(files.Close(), RunError);
    }
    const auto after = testsupport::Snapshot(dir.path());
    if (earlierResults) {
      ASSERT_EQ(after.size(), 2u);  // the earlier kernel file and the directory
      EXPECT_EQ(after.at(KernelFileName), "earlier kernels\r\n");
    } else {
      EXPECT_EQ(after.size(), 1u);  // the directory alone
      EXPECT_EQ(after.count(KernelFileName), 0u);
    }
  }
}

TEST(ResultFiles, AResultNameTakenByADirectoryIsReportedBeforeAnythingIsWritten) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir / ProfileFileName);
  try {
    ResultFiles files(Station(0, 0, 440, 1), dir.prefix());
    ADD_FAILURE() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.status(), ExitOutputError);
    EXPECT_EQ(std::string(e.what()), "cannot write no2_prof_output.dat: Is a directory");
  }
  // The error comes from the constructor, so the destructor of ResultFiles does not run; still, no
  // temporary file may remain beside the directory.
  EXPECT_EQ(testsupport::Snapshot(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace no2avk
