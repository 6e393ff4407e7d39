// The real executable on broken working directories. Every case starts from
// a copy of one generated example with earlier result files in place, breaks
// one thing and runs the tool: a refused run must name the file (and line)
// at fault in one line on stderr and leave every file exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/failure_cases.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::RunIn;
using testsupport::Snapshot;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string P = "input_file_no2_avk.dat";
const std::string S = "no2_series.dat";

using Edit = std::function<void(const fs::path& dir)>;

// This and the builders below only describe a change: nothing touches the disk until the returned
// function is called with a case's directory. The lambdas capture by value because the case tables
// are built first and run later, when the builders' arguments are gone.
Edit Remove(const std::string& name) {
  return [=](const fs::path& dir) { fs::remove(dir / name); };
}
Edit Write(const std::string& name, const std::string& bytes) {
  return [=](const fs::path& dir) { WriteFile(dir / name, bytes); };
}
// The common base of the edits that keep part of a file. The whole file is read and changed in
// memory before WriteFile is entered, so the file can safely be its own source and the new text
// may be shorter or longer than the old.
Edit Change(const std::string& name, std::function<std::string(const std::string&)> change) {
  return [=](const fs::path& dir) { WriteFile(dir / name, change(ReadFile(dir / name))); };
}
// `text` comes without its line feed and need not match the old line's length; some cases put 10
// MB on one line.
Edit SetLine(const std::string& name, int line, const std::string& text) {
  return Change(name, [=](const std::string& t) { return testsupport::ReplaceLine(t, line, text); });
}
// Item `item` (from 1) of line `line` replaced by `text`.
Edit SetItem(const std::string& name, int line, int item, const std::string& text) {
  // Only the item itself goes and the blanks around it stay, so an empty `text` drops the item and
  // moves the later ones up by one. Dropping item 62 of a table record (label, month number, 60
  // values) leaves 59 values, and the reader then meets the label of the next record.
  return Change(name, [=](const std::string& t) {
    const std::size_t start = testsupport::ItemStart(t, line, item);
    // The last item of a file without a final line feed has no separator after it; find_first_of
    // then gives npos, which min turns into the file's size.
    const std::size_t end = std::min(t.find_first_of(" \n", start), t.size());
    return t.substr(0, start) + text + t.substr(end);
  });
}
// The file cut after its first `keep(contents)` bytes.
Edit Cut(const std::string& name, std::function<std::size_t(const std::string&)> keep) {
  // The length is worked out from the file as it is at that moment, so a cut can be told in lines
  // and items instead of byte offsets that would depend on the generated values.
  return Change(name, [=](const std::string& t) { return t.substr(0, keep(t)); });
}
// For Cut: keeps everything up to and including the line feed of `line`. AfterLine(13) on a table
// keeps the header and 12 records of its first block.
std::function<std::size_t(const std::string&)> AfterLine(int line) {
  return [=](const std::string& t) { return testsupport::LineStart(t, line + 1); };
}
// For Cut: ends the file `chars` bytes into an item. Of a value such as 1.479685E-01, 4 keeps
// "1.47", still a number, while 9 keeps "1.479685E", which is none.
std::function<std::size_t(const std::string&)> IntoItem(int line, int item, std::size_t chars) {
  return [=](const std::string& t) { return testsupport::ItemStart(t, line, item) + chars; };
}
// A CR goes in before each LF whatever stands there already, so this belongs on a file with LF
// line ends; a second pass would give CR CR LF.
Edit CrLf(const std::string& name) {
  return Change(name, [](const std::string& t) {
    std::string out;
    for (char c : t) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  });
}
// Old Mac line ends: every LF a CR.
Edit CrOnly(const std::string& name) {
  // No LF is left afterwards and the file is one single line, so an edit that goes by line number
  // has to come before this one.
  return Change(name, [](const std::string& t) {
    std::string out = t;
    std::replace(out.begin(), out.end(), '\n', '\r');
    return out;
  });
}
Edit MakeDirectory(const std::string& name) {
  return [=](const fs::path& dir) {
    // The generated file has to go first: neither a directory nor a FIFO can be made under a name
    // that is taken.
    fs::remove(dir / name);
    fs::create_directory(dir / name);
  };
}
Edit MakeFifo(const std::string& name) {
  return [=](const fs::path& dir) {
    fs::remove(dir / name);
    // A failed ASSERT leaves just this lambda, not the test: the case goes on and runs without the
    // FIFO, with the failure already recorded.
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0644), 0);
  };
}
// The order counts when both edits touch the same file: the second sees what the first wrote.
// Nested calls chain three or more edits.
Edit Both(Edit first, Edit second) {
  return [=](const fs::path& dir) {
    first(dir);
    second(dir);
  };
}

// Bytes that are neither separators nor part of any number: control bytes
// (line ends and tabs excepted) and the upper half of the byte range.
std::string Garbage(std::size_t size) {
  std::string bytes;
  // The loop counts bytes kept, not values tried, as many values are passed over.
  for (std::size_t i = 0; bytes.size() < size; ++i) {
    // 37 is odd, so i * 37 modulo 256 goes through all 256 byte values before it repeats, and the
    // bytes are the same in every run. It starts 0, 37, 74, 111, 148: of these 0x00 and 0x94 are
    // kept, which is why the binary series is reported as starting with \x00\x.
    const auto c = static_cast<unsigned char>((i * 37) % 256);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F)
      bytes += static_cast<char>(c);
  }
  return bytes;
}

// 10 << 20 is 10,485,760 bytes, with no blank in it, so a reader that goes by items sees one
// single word.
const std::string TenMegabytes = std::string(10 << 20, 'x');

// "no2avk: FILE:LINE: expected "
std::string At(const std::string& file, int line) {
  // The lead of a message about a file's contents; a file that cannot be opened is reported
  // without a line number and does not use it.
  return "no2avk: " + file + ":" + std::to_string(line) + ": expected ";
}

// One broken input and the answer wanted for it. The two refusals use different streams: status 2
// is a fault in a file, told on stderr with stdout empty, and status 1 a parameter out of range,
// told on stdout with stderr empty.
struct RefusedCase {
  const char* what;
  Edit edit;
  int status;
  // Exit status 2: the exact start of the stderr line. Exit status 1: the
  // whole of stdout.
  std::string message;
  // Exit status 2: a part the stderr line must also hold, "" for none.
  std::string also = "";
};

// Holds the example and its results for the whole suite, so that generating them is paid for once.
// Tests must not write into the shared example; they copy it to a TempDir of their own.
class BadInput : public ::testing::Test {
 protected:
  // One example per test suite; every case works on a copy of it. The maps
  // of the 494 nm set are dropped: a wavelength of 440 nm never opens them.
  static void SetUpTestSuite() {
    example_ = new TempDir;
    testsupport::MakeExample380(example_->path(), "--measurements 20");
    // The reference run gets its own copy, which keeps result files out of the example that the
    // cases copy later.
    TempDir run;
    testsupport::CopyFiles(example_->path(), run.path());
    const auto result = RunIn(run.path(), NO2AVK_EXE);
    // On failure this returns before kernel_ and profile_ are set. They stay null, which
    // TearDownTestSuite may delete and OddButValidInputs checks before use.
    ASSERT_EQ(result.status, 0) << result.err;
    kernel_ = new std::string(ReadFile(run / testsupport::KernelResult));
    profile_ = new std::string(ReadFile(run / testsupport::ProfileResult));
  }
  static void TearDownTestSuite() {
    delete example_;
    delete kernel_;
    delete profile_;
  }

  // Runs each case in a fresh directory, so no edit can reach the next case. The order inside is
  // fixed: example, earlier results, edit, snapshot, run.
  static void ExpectRefused(const std::vector<RefusedCase>& cases) {
    for (const RefusedCase& c : cases) {
      SCOPED_TRACE(c.what);
      TempDir dir;
      testsupport::CopyFiles(example_->path(), dir.path());
      testsupport::PutEarlierResults(dir.path());
      c.edit(dir.path());
      // Taken after the edit and with the earlier results in place, so the comparison at the end
      // shows an overwritten result, a changed input or a temporary file left behind, but not the
      // edit itself.
      const auto before = Snapshot(dir.path());
      const auto result = testsupport::RunTool(dir.path());
      EXPECT_EQ(result.status, c.status);
      if (c.status == 1) {
        EXPECT_EQ(result.out, c.message);
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_EQ(result.out, "");
        // The length limit holds for the 10 MB words too: the line has to shorten what it quotes.
        // The failure texts are cut to 300 characters for the same reason.
        EXPECT_TRUE(testsupport::IsOnePrintableLine(result.err) && result.err.size() < 300)
            << result.err.substr(0, 300);
        // Only the start is compared. A message that ends in a line feed therefore fixes the whole
        // line, while one that stops earlier leaves the rest open, to be checked by `also` or not
        // at all.
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err.substr(0, 300);
        if (!c.also.empty()) {
          // The search begins behind the compared start, so `also` cannot be satisfied by text
          // already matched there. For the table cut after an exponent letter the start ends at
          // the opening quote and `also` is E, quote and line feed; the digits between depend on
          // the generated table.
          EXPECT_NE(result.err.find(c.also, c.message.size()), std::string::npos)
              << "wanted " << c.also << " in " << result.err.substr(0, 300);
        }
      }
      EXPECT_EQ(testsupport::SnapshotDifference(before, Snapshot(dir.path())), "");
    }
  }

  // Pointers, so that the directory and texts are made and deleted with the suite and not with the
  // program's static objects.
  static TempDir* example_;
  static std::string* kernel_;   // results of the unchanged example
  static std::string* profile_;
};

TempDir* BadInput::example_ = nullptr;
std::string* BadInput::kernel_ = nullptr;
std::string* BadInput::profile_ = nullptr;

// Besides the message, these cases fix which fault wins: where the series and a table or map are
// both at fault, the one in the series is reported.
TEST_F(BadInput, MissingOrEmptyInputFile) {
  const std::string noFile = ": No such file or directory\n";
  ExpectRefused({
      {"no parameter file", Remove(P), 2, "no2avk: cannot open " + P + noFile},
      {"no time series", Remove(S), 2, "no2avk: cannot open " + S + noFile},
      {"no sunrise kernels", Remove("no2_avk_sr.dat"), 2, "no2avk: cannot open no2_avk_sr.dat" + noFile},
      {"no sunset kernels", Remove("no2_avk_ss.dat"), 2, "no2avk: cannot open no2_avk_ss.dat" + noFile},
      {"no sunrise profiles", Remove("no2_prof_sr.dat"), 2, "no2avk: cannot open no2_prof_sr.dat" + noFile},
      {"no sunset profiles", Remove("no2_prof_ss.dat"), 2, "no2avk: cannot open no2_prof_ss.dat" + noFile},
      {"no July map", Remove("albedo_07_380nm.dat"), 2, "no2avk: cannot open albedo_07_380nm.dat" + noFile},
      {"empty parameter file", Write(P, ""), 2, At(P, 1) + "a line (title), found end of file\n"},
      {"parameter file without its last line", Cut(P, AfterLine(17)), 2, At(P, 18) + "an integer (profile unit), found end of file\n"},
      {"parameter file ending before the series name", Cut(P, AfterLine(13)), 2, At(P, 14) + "the time-series file name, found end of file\n"},
      {"empty sunrise kernels", Write("no2_avk_sr.dat", ""), 2, At("no2_avk_sr.dat", 1) + "a line (block header), found end of file\n"},
      {"empty sunset kernels", Write("no2_avk_ss.dat", ""), 2, At("no2_avk_ss.dat", 1) + "a line (block header), found end of file\n"},
      {"empty sunrise profiles", Write("no2_prof_sr.dat", ""), 2, At("no2_prof_sr.dat", 1) + "a line (block header), found end of file\n"},
      {"empty sunset profiles", Write("no2_prof_ss.dat", ""), 2, At("no2_prof_ss.dat", 1) + "a line (block header), found end of file\n"},
      {"empty March map", Write("albedo_03_380nm.dat", ""), 2, At("albedo_03_380nm.dat", 1) + "a number (albedo), found end of file\n"},
      // The series is read while the tables load; its fault still comes first.
      {"bad series and no tables", Both(SetLine(S, 2, "2013 x"), Both(Remove("no2_avk_sr.dat"), Remove("no2_prof_ss.dat"))), 2, At(S, 2) + "a number (fractional day), found \"x\"\n"},
      {"no series and an empty map", Both(Remove(S), Write("albedo_01_380nm.dat", "")), 2, "no2avk: cannot open " + S + noFile},
  });
}

TEST_F(BadInput, TruncatedTableOrMap) {
  // A table is 216 blocks of a header line and 12 records: 2808 lines. A cut
  // inside a number mostly leaves a shorter valid number, and the file then
  // ends where the next one is wanted; a cut just after the exponent letter
  // leaves a token that is no number.
  const std::string layerAtEnd = "a number (layer value), found end of file\n";
  ExpectRefused({
      {"table cut after its first header", Cut("no2_avk_sr.dat", AfterLine(1)), 2, At("no2_avk_sr.dat", 2) + "a text item (month label), found end of file\n"},
      {"table cut after its first block", Cut("no2_avk_ss.dat", AfterLine(13)), 2, At("no2_avk_ss.dat", 14) + "a line (block header), found end of file\n"},
      {"table cut inside a mantissa", Cut("no2_prof_sr.dat", IntoItem(2, 32, 4)), 2, At("no2_prof_sr.dat", 2) + layerAtEnd},
      {"table cut after an exponent letter", Cut("no2_prof_sr.dat", IntoItem(2, 32, 9)), 2, At("no2_prof_sr.dat", 2) + "a number (layer value), found \"", "E\"\n"},
      {"table cut in the 59th number of its last line", Cut("no2_prof_ss.dat", IntoItem(2808, 61, 4)), 2, At("no2_prof_ss.dat", 2808) + layerAtEnd},
      {"table cut after its second last line", Cut("no2_avk_sr.dat", AfterLine(2807)), 2, At("no2_avk_sr.dat", 2808) + "a text item (month label), found end of file\n"},
      {"map cut after its first line", Cut("albedo_01_380nm.dat", AfterLine(1)), 2, At("albedo_01_380nm.dat", 2) + "a number (albedo), found end of file\n"},
      {"map cut inside a number", Cut("albedo_06_380nm.dat", IntoItem(100, 91, 3)), 2, At("albedo_06_380nm.dat", 100) + "a number (albedo), found end of file\n"},
      {"map without its last line", Cut("albedo_12_380nm.dat", AfterLine(359)), 2, At("albedo_12_380nm.dat", 360) + "a number (albedo), found end of file\n"},
  });
}

TEST_F(BadInput, ValueOfTheWrongKind) {
  ExpectRefused({
      {"label before the wavelength", SetLine(P, 4, "wavelength 440.0"), 2, At(P, 4) + "a number (wavelength), found \"wavelength\"\n"},
      {"record of 59 numbers takes the next label", SetItem("no2_avk_sr.dat", 2, 62, ""), 2, At("no2_avk_sr.dat", 3) + "a number (layer value), found \"Feb\"\n"},
      {"record without its label", SetItem("no2_avk_ss.dat", 41, 1, ""), 2, At("no2_avk_ss.dat", 41) + "an integer (month number), found \"1.479685E-01\"\n"},
      {"word in a map", SetItem("albedo_02_380nm.dat", 3, 5, "missing"), 2, At("albedo_02_380nm.dat", 3) + "a number (albedo), found \"missing\"\n"},
      {"word for a fractional day", SetLine(S, 3, "2013 noon"), 2, At(S, 3) + "a number (fractional day), found \"noon\"\n"},
      {"albedo mode with a decimal point", SetLine(P, 10, "1.0    albedo mode"), 2, At(P, 10) + "an integer (albedo mode), found \"1.0\"\n"},
      {"show progress with a trailing point", SetLine(P, 16, "0."), 2, At(P, 16) + "an integer (show progress), found \"0.\"\n"},
      {"profile unit with an exponent", SetLine(P, 18, "1e0"), 2, At(P, 18) + "an integer (profile unit), found \"1e0\"\n"},
      {"month number with a decimal point", SetItem("no2_prof_ss.dat", 2, 2, "1.0"), 2, At("no2_prof_ss.dat", 2) + "an integer (month number), found \"1.0\"\n"},
      {"integer beyond 32 bits", SetLine(P, 16, "4294967297"), 2, At(P, 16) + "an integer (show progress), found \"4294967297\" (out of range)\n"},
      {"nan latitude", SetLine(P, 6, "nan"), 2, At(P, 6) + "a number (latitude), found \"nan\"\n"},
      {"inf wavelength", SetLine(P, 4, "inf"), 2, At(P, 4) + "a number (wavelength), found \"inf\"\n"},
      {"-1e999 longitude", SetLine(P, 8, "-1e999"), 2, At(P, 8) + "a number (longitude), found \"-1e999\" (out of range)\n"},
      {"inf year", SetLine(S, 5, "inf 100.5"), 2, At(S, 5) + "a number (year), found \"inf\"\n"},
      {"NaN fractional day", SetLine(S, 6, "2013 NaN"), 2, At(S, 6) + "a number (fractional day), found \"NaN\"\n"},
      {"1e999 fractional day", SetLine(S, 7, "2013 1e999"), 2, At(S, 7) + "a number (fractional day), found \"1e999\" (out of range)\n"},
      {"fractional day 1e12", SetLine(S, 8, "2013 1e12"), 2, At(S, 8) + "a fractional day below 2147483648 in magnitude, found \"1e12\"\n"},
      {"fractional day -3e9", SetLine(S, 20, "2013 -3e9"), 2, At(S, 20) + "a fractional day below 2147483648 in magnitude, found \"-3e9\"\n"},
      {"nan in a table", SetItem("no2_prof_sr.dat", 500, 10, "nan"), 2, At("no2_prof_sr.dat", 500) + "a number (layer value), found \"nan\"\n"},
      {"Infinity in a map", SetItem("albedo_09_380nm.dat", 7, 1, "Infinity"), 2, At("albedo_09_380nm.dat", 7) + "a number (albedo), found \"Infinity\"\n"},
  });
}

TEST_F(BadInput, GarbageAndHugeLines) {
  std::string garbageParameters;
  for (int line = 1; line <= 18; ++line) garbageParameters += Garbage(200) + "\n";
  ExpectRefused({
      {"NUL after a fractional day", SetLine(S, 9, std::string("2013 5\0", 7)), 2, At(S, 9) + "a number (fractional day), found \"5\\x00\"\n"},
      {"series of binary garbage", Write(S, Garbage(5000)), 2, At(S, 1) + "a number (year), found \"\\x00\\x", "...\"\n"},
      {"parameter file of binary garbage", Write(P, garbageParameters), 2, At(P, 4) + "a number (wavelength), found \"\\x"},
      {"map line of NUL bytes", SetLine("albedo_01_380nm.dat", 10, std::string(180, '\0')), 2, At("albedo_01_380nm.dat", 10) + "a number (albedo), found \"\\x00\\x00"},
      {"10 MB word for the wavelength", SetLine(P, 4, TenMegabytes), 2, At(P, 4) + "a number (wavelength), found \"xxx", "...\"\n"},
      {"10 MB of digits for a fractional day", SetLine(S, 10, "2013 " + std::string(10 << 20, '7')), 2, At(S, 10) + "a number (fractional day), found \"777", "...\" (out of range)\n"},
      // The word is taken as the label; the month number is then wanted from
      // the label of the next record.
      {"10 MB table line of one word", SetLine("no2_avk_ss.dat", 1000, TenMegabytes), 2, At("no2_avk_ss.dat", 1001) + "an integer (month number), found \"Dec\"\n"},
  });
}

// A file of CR-only line ends reads as one line; every kind of input says
// so, the series too, which would otherwise pass for one measurement.
TEST_F(BadInput, CrOnlyLineEnds) {
  // The line is 1 for every file, as without an LF nothing ends the first line.
  const std::string crOnly =
      ":1: expected LF or CR LF line ends, found CR-only line ends (carriage return without line "
      "feed)\n";
  ExpectRefused({
      {"parameter file", CrOnly(P), 2, "no2avk: " + P + crOnly},
      {"time series", CrOnly(S), 2, "no2avk: " + S + crOnly},
      {"sunrise kernels", CrOnly("no2_avk_sr.dat"), 2, "no2avk: no2_avk_sr.dat" + crOnly},
      {"sunset kernels", CrOnly("no2_avk_ss.dat"), 2, "no2avk: no2_avk_ss.dat" + crOnly},
      {"sunrise profiles", CrOnly("no2_prof_sr.dat"), 2, "no2avk: no2_prof_sr.dat" + crOnly},
      {"sunset profiles", CrOnly("no2_prof_ss.dat"), 2, "no2avk: no2_prof_ss.dat" + crOnly},
      {"July map", CrOnly("albedo_07_380nm.dat"), 2, "no2avk: albedo_07_380nm.dat" + crOnly},
      // A fault on the first line, before any CR, is told as it is.
      {"time series with a word before its first CR", Both(SetLine(S, 1, "2013 noon"), CrOnly(S)), 2, At(S, 1) + "a number (fractional day), found \"noon\"\n"},
  });
}

// A FIFO without a writer blocks a plain open for reading, so a run that did not look at the kind
// of file could hang here instead of failing.
TEST_F(BadInput, InputThatIsNoRegularFile) {
  ExpectRefused({
      {"parameter file is a directory", MakeDirectory(P), 2, "no2avk: cannot open " + P + ": Is a directory\n"},
      {"time series is a directory", MakeDirectory(S), 2, "no2avk: cannot open " + S + ": Is a directory\n"},
      {"table is a directory", MakeDirectory("no2_avk_ss.dat"), 2, "no2avk: cannot open no2_avk_ss.dat: Is a directory\n"},
      {"map is a directory", MakeDirectory("albedo_05_380nm.dat"), 2, "no2avk: cannot open albedo_05_380nm.dat: Is a directory\n"},
      {"table is a FIFO", MakeFifo("no2_prof_ss.dat"), 2, "no2avk: cannot open no2_prof_ss.dat: not a regular file\n"},
      {"time series is /dev/null", SetLine(P, 14, "/dev/null"), 2, "no2avk: cannot open /dev/null: not a regular file\n"},
  });
}

TEST_F(BadInput, TimeSeriesName) {
  // 30 characters of the name count: of the 26 letters and 10 digits the message shows the letters
  // and 0123. The name with a NUL is built with its length, 14 + 1 + 3 = 18, so that the part
  // after the NUL reaches the file.
  ExpectRefused({
      {"path into a missing folder", SetLine(P, 14, "no_such_folder/series.dat"), 2, "no2avk: cannot open no_such_folder/series.dat: No such file or directory\n"},
      {"name of 36 characters cut to 30", SetLine(P, 14, "abcdefghijklmnopqrstuvwxyz0123456789"), 2, "no2avk: cannot open abcdefghijklmnopqrstuvwxyz0123: No such file or directory\n"},
      {"blank name", SetLine(P, 14, "     "), 2, At(P, 14) + "the time-series file name, found \"     \"\n"},
      {"name holding a NUL", SetLine(P, 14, std::string("no2_series.dat\0old", 18)), 2, At(P, 14) + "the time-series file name, found \"no2_series.dat\\x00old\"\n"},
      {"name holding a tab", SetLine(P, 14, "no2_series.dat\tthe series"), 2, At(P, 14) + "the time-series file name, found \"no2_series.dat\\x09the series\"\n"},
  });
}

// These refusals end with status 1 and a fixed text on stdout. With all three values out of range
// just the wavelength is told, so the order of the checks is part of what is tested, as is their
// place after reading the series and before opening the tables.
TEST_F(BadInput, ParameterOutOfRange) {
  const std::string wavelength = "  !! PLEASE CHOOSE WAVELENGTH IN THE 350-550 NM RANGE !!\n";
  ExpectRefused({
      {"wavelength 550.01", SetLine(P, 4, "550.01"), 1, wavelength},
      {"latitude -90.5", SetLine(P, 6, "-90.5"), 1, "  !! PLEASE CHOOSE LATITUDE IN THE -90deg - +90deg RANGE !!\n"},
      {"longitude 180.5", SetLine(P, 8, "180.5"), 1, "  !! PLEASE CHOOSE LONGITUDE IN THE -180deg - +180deg RANGE !!\n"},
      {"all three out of range", Both(SetLine(P, 4, "1e3"), Both(SetLine(P, 6, "91"), SetLine(P, 8, "-181"))), 1, wavelength},
      {"checked before the tables are opened", Both(SetLine(P, 4, "349"), Remove("no2_avk_sr.dat")), 1, wavelength},
      // The series is read before the checks.
      {"series fault reported first", Both(SetLine(P, 4, "349"), SetLine(S, 2, "2013 x")), 2, At(S, 2) + "a number (fractional day), found \"x\"\n"},
  });
}

// Inputs that look odd but are valid: the run replaces both result files with
// complete ones and leaves the inputs alone.
TEST_F(BadInput, OddButValidInputs) {
  // With `headersOnly` the input holds no measurement and the results end after their five header
  // lines; otherwise the edit must not change a byte of the results. A `warning` is compared as
  // the start of the line, and without one stderr must be empty.
  const struct {
    const char* what;
    Edit edit;
    bool headersOnly;     // else the results of the unchanged example
    std::string warning = "";  // the start of a warning line on stderr, or ""
  } cases[] = {
      {"empty series", Write(S, ""), true},
      {"series of blank lines", Write(S, "\n   \n\t\r\n\n"), true},
      {"last year without a day", Change(S, [](const std::string& t) { return t + "2014\n"; }), false, "no2avk: warning: " + S + ":21: "},
      {"10 MB title line", SetLine(P, 1, TenMegabytes), false},
      {"10 MB of numbers after a map group", Change("albedo_04_380nm.dat", [](const std::string& t) { return t.substr(0, t.find('\n')) + std::string(5 << 20, ' ') + std::string(5 << 20, '9') + t.substr(t.find('\n')); }), false},
      {"table header of binary garbage", SetLine("no2_avk_sr.dat", 14, Garbage(3000)), false},
      {"table without its last line end", Change("no2_prof_ss.dat", [](const std::string& t) { return t.substr(0, t.size() - 1); }), false},
      {"CR LF line ends", Both(CrLf(P), Both(CrLf(S), CrLf("albedo_08_380nm.dat"))), false},
      {"a stray CR for a blank in a CR LF series", Both(CrLf(S), SetLine(S, 4, "2013\r2.66570\r")), false},
      {"10 MB month label", SetItem("no2_avk_ss.dat", 1000, 1, TenMegabytes), false},
  };
  // The pointers are null if the run in SetUpTestSuite failed, and the next line reads through
  // them.
  ASSERT_TRUE(kernel_ && profile_) << "the unchanged example did not run";
  ASSERT_EQ(std::count(kernel_->begin(), kernel_->end(), '\n'), 5 + 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testsupport::CopyFiles(example_->path(), dir.path());
    testsupport::PutEarlierResults(dir.path());
    c.edit(dir.path());
    auto inputs = Snapshot(dir.path());
    const auto result = testsupport::RunTool(dir.path());
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 300);
    if (c.warning.empty()) {
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_TRUE(testsupport::IsOnePrintableLine(result.err)) << result.err;
      EXPECT_EQ(result.err.substr(0, c.warning.size()), c.warning);
    }
    const std::string kernel = ReadFile(dir / testsupport::KernelResult);
    const std::string profile = ReadFile(dir / testsupport::ProfileResult);
    if (c.headersOnly) {
      EXPECT_EQ(kernel, kernel_->substr(0, testsupport::LineStart(*kernel_, 6)));
      EXPECT_EQ(profile, profile_->substr(0, testsupport::LineStart(*profile_, 6)));
    } else {
      // EXPECT_TRUE on the comparison prints the short note on a mismatch; EXPECT_EQ would print
      // the contents of both files.
      EXPECT_TRUE(kernel == *kernel_) << "kernel results differ from the unchanged example's";
      EXPECT_TRUE(profile == *profile_) << "profile results differ from the unchanged example's";
    }
    auto after = Snapshot(dir.path());
    // The two result files are meant to change, so they are taken out of both snapshots. What is
    // left must be equal: the inputs as edited, and no additional file.
    for (auto* files : {&inputs, &after}) {
      files->erase(testsupport::KernelResult);
      files->erase(testsupport::ProfileResult);
    }
    EXPECT_EQ(testsupport::SnapshotDifference(inputs, after), "");
  }
}

}  // namespace
