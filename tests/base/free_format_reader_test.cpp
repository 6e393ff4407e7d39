#include "base/free_format_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/pending_files.hpp"
#include "base/run_error.hpp"
#include "support/run_errors.hpp"
#include "support/temp_dir.hpp"

namespace no2avk {
namespace {

using testsupport::ErrorOf;

// The reader's last item views its own text: neither a copy nor a move may
// leave such a view behind.
static_assert(!std::is_copy_constructible_v<FreeFormatReader> &&
              !std::is_move_constructible_v<FreeFormatReader>);

struct NumberCase {
  const char* text;
  double value;
};

TEST(FreeFormatReaderNumber, ReadsEveryDecimalForm) {
  const NumberCase cases[] = {
      {"430", 430.0},        {"430.0", 430.0},        {"4.3E2", 430.0},     {"4.3e2", 430.0},
      {"4.3D2", 430.0},      {"1.0D+00", 1.0},        {"1.0d-01", 0.1},     {".5", 0.5},
      {"5.", 5.0},           {"-.5", -0.5},           {"+2.5", 2.5},        {"-0", -0.0},
      {"1E+308", 1e308},     {"1e-310", 1e-310},      {"1e-400", 0.0},      {"0.1", 0.1},
      {"  7  ", 7.0},        {"\t8\t", 8.0},          {"9,", 9.0},          {"10/", 10.0},
      {"2.4305e19", 2.4305e19}, {"123456789012345678901234567890", 1.2345678901234568e29},
      {"0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000025e3",
       2.5e-164},
      // Around the limits of the one-pass reading of short numbers.
      {"9007199254740992", 9007199254740992.0}, {"9007199254740993", 9007199254740992.0},
      {"1234567890123456789", 1234567890123456789.0}, {"12345678901234567890", 12345678901234567890.0},
      {"1e0022", 1e22},      {"1e00022", 1e22},       {"1e23", 1e23},       {"1.5e-0007", 1.5e-7},
      {"2.5E+00,", 2.5},     {"1e1/", 10.0},          {"1.5\r\n", 1.5},   {"0.0000000000000000001", 1e-19},
      // Twenty digits wrap a 64-bit significand round to a small one.
      {"18446744073709551617", 18446744073709551617.0},
      {"-1844674407370955161.7", -1844674407370955161.7},
      {"18446744073709551616e-3", 18446744073709551.616},
  };
  for (const auto& c : cases) {
    FreeFormatReader reader("t.dat", c.text), bulk("t.dat", c.text);
    const double got = reader.Number("value");
    EXPECT_EQ(got, c.value) << c.text;
    EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
    double fromBulk = 0.0;
    bulk.Numbers({&fromBulk, 1}, "value");
    EXPECT_EQ(std::memcmp(&fromBulk, &got, sizeof got), 0) << c.text;
  }
}

TEST(FreeFormatReaderNumber, EveryDecimalReadsAsTheCorrectlyRoundedDouble) {
  // Random significands of 1 to 25 digits with the point anywhere and
  // exponents around the range where a double holds powers of ten exactly:
  // each must read as from_chars reads the same text.
  std::mt19937_64 random(77);
  std::uniform_int_distribution<int> digitCount(1, 25), digit(0, 9), exponent(-40, 40);
  for (int n = 0; n < 200000; ++n) {
    std::string text;
    const int digits = digitCount(random);
    const int point = std::uniform_int_distribution<int>(0, digits)(random);
    for (int i = 0; i < digits; ++i) {
      if (i == point) text += '.';
      text += static_cast<char>('0' + digit(random));
    }
    std::string canonical = text;
    if (n % 3 != 0) {
      const std::string e = std::to_string(exponent(random));
      text += (n % 3 == 1 ? "D" : "e") + e;
      canonical += "e" + e;
    }
    if (n % 2) {
      text = "-" + text;
      canonical = "-" + canonical;
    }
    double expected = 0.0;
    std::from_chars(canonical.data(), canonical.data() + canonical.size(), expected);
    FreeFormatReader reader("t.dat", text);
    const double got = reader.Number("value");
    ASSERT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << text;
  }
}

TEST(FreeFormatReaderNumber, RefusesWhatIsNotAFiniteNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"abc", "t.dat:1: expected a number (wavelength), found \"abc\""},
      {"nan", "t.dat:1: expected a number (wavelength), found \"nan\""},
      {"inf", "t.dat:1: expected a number (wavelength), found \"inf\""},
      {"-Infinity", "t.dat:1: expected a number (wavelength), found \"-Infinity\""},
      {"1e999", "t.dat:1: expected a number (wavelength), found \"1e999\" (out of range)"},
      {"-1D400", "t.dat:1: expected a number (wavelength), found \"-1D400\" (out of range)"},
      {"1.0E", "t.dat:1: expected a number (wavelength), found \"1.0E\""},
      {"1e5x", "t.dat:1: expected a number (wavelength), found \"1e5x\""},
      {"1.5e+", "t.dat:1: expected a number (wavelength), found \"1.5e+\""},
      {"1.5d3.2", "t.dat:1: expected a number (wavelength), found \"1.5d3.2\""},
      {"+", "t.dat:1: expected a number (wavelength), found \"+\""},
      {"+-1", "t.dat:1: expected a number (wavelength), found \"+-1\""},
      {"1.0+05", "t.dat:1: expected a number (wavelength), found \"1.0+05\""},
      {"0x10", "t.dat:1: expected a number (wavelength), found \"0x10\""},
      {".", "t.dat:1: expected a number (wavelength), found \".\""},
      {"--1", "t.dat:1: expected a number (wavelength), found \"--1\""},
      {"1.2.3", "t.dat:1: expected a number (wavelength), found \"1.2.3\""},
      {"/", "t.dat:1: expected a number (wavelength), found \"/\""},
      {"'430'", "t.dat:1: expected a number (wavelength), found \"'430'\""},
      {"\n\n  12a", "t.dat:3: expected a number (wavelength), found \"12a\""},
      {"", "t.dat:1: expected a number (wavelength), found end of file"},
      {"  \n \r\n", "t.dat:3: expected a number (wavelength), found end of file"},
      {"\x01\xff", "t.dat:1: expected a number (wavelength), found \"\\x01\\xff\""},
  };
  for (const auto& [text, message] : cases) {
    FreeFormatReader reader("t.dat", text);
    EXPECT_EQ(ErrorOf([&] { reader.Number("wavelength"); }), message) << text;
  }
}

TEST(FreeFormatReaderNumber, NulBytesAndLongTokensAreQuotedOnOneLine) {
  FreeFormatReader nul("t.dat", std::string("12\0x", 4));
  EXPECT_EQ(ErrorOf([&] { nul.Number("year"); }),
            "t.dat:1: expected a number (year), found \"12\\x00x\"");
  FreeFormatReader longToken("t.dat", std::string(5000, '9') + "x");
  EXPECT_EQ(ErrorOf([&] { longToken.Number("year"); }),
            "t.dat:1: expected a number (year), found \"" + std::string(40, '9') + "...\"");
}

TEST(FreeFormatReaderInteger, TakesSignAndDigitsOnly) {
  const std::pair<const char*, int> good[] = {
      {"1", 1}, {"-1", -1}, {"+2", 2}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const auto& [text, value] : good) {
    FreeFormatReader reader("p.dat", text);
    EXPECT_EQ(reader.Integer("albedo mode"), value) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"1.0", "p.dat:1: expected an integer (albedo mode), found \"1.0\""},
      {"1e0", "p.dat:1: expected an integer (albedo mode), found \"1e0\""},
      {"one", "p.dat:1: expected an integer (albedo mode), found \"one\""},
      {"+", "p.dat:1: expected an integer (albedo mode), found \"+\""},
      {"+-1", "p.dat:1: expected an integer (albedo mode), found \"+-1\""},
      {"2147483648", "p.dat:1: expected an integer (albedo mode), found \"2147483648\" (out of range)"},
  };
  for (const auto& [text, message] : bad) {
    FreeFormatReader reader("p.dat", text);
    EXPECT_EQ(ErrorOf([&] { reader.Integer("albedo mode"); }), message) << text;
  }
}

TEST(FreeFormatReaderText, TokensAndQuotedStringsKeepThirteenCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"Jan 1 2.0", "Jan"},
      {"'Jan uary' 1", "Jan uary"},
      {"\"a,b/c\" 1", "a,b/c"},
      {"'it''s' 1", "it''s"},
      {"abcdefghijklmnopq 1", "abcdefghijklm"},
      {"'abcdefghijklmnopq' 1", "abcdefghijklm"},
      {"12 1", "12"},
  };
  for (const auto& [text, kept] : cases) {
    FreeFormatReader reader("t.dat", text);
    EXPECT_EQ(reader.Text("label"), kept) << text;
    EXPECT_EQ(reader.Integer("month"), 1) << text;
  }
  FreeFormatReader open("t.dat", "'Jan 1 2\n");
  EXPECT_EQ(ErrorOf([&] { open.Text("month label"); }),
            "t.dat:1: expected a closing quote (month label), found the end of the line");
}

TEST(FreeFormatReaderReads, ContinueOverLinesAndIgnoreTheRestOfTheLastLine) {
  // A read wants 4 values: two lines and a blank one in between, then the
  // rest of its last line is a comment; the next read starts a line below.
  FreeFormatReader reader("t.dat", "1 2\n   \n3,4 comment 5\n6\n");
  double v[4];
  for (double& x : v) x = reader.Number("value");
  reader.EndRead();
  EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 10.0);
  EXPECT_EQ(reader.Number("value"), 6.0);
  EXPECT_EQ(reader.lastItemLine(), 4);
}

// A run of numbers read at once must be read as one Number call after the
// other reads it: the same values to the bit, the same position and last
// item, the same error at the same place.
TEST(FreeFormatReaderReads, NumbersReadAsOneNumberAfterTheOther) {
  const char* const texts[] = {
      "1 2 3 4",
      "1.494944E-01  1.688787E-01\n\n  -2.5e+03,4.0D-01 rest of the line\nnext",
      "1e400 2 3 4",               // out of range, first
      "1 2 3\n  1e-400 5",        // underflow to zero, through the general path
      "1 2 x 4",                   // not a number, inside
      "1 2 3",                     // end of file, last
      "1 +2 .5 5. 12345678901234567890 0.1e-0007 7",  // general-path forms between short ones
      "1\r\n2\r\n3\r\n4\r\n",
  };
  for (const char* text : texts) {
    for (std::size_t count : {1u, 3u, 4u}) {
      FreeFormatReader bulk("t.dat", text), single("t.dat", text);
      std::vector<double> fromBulk(count), fromSingle(count);
      const std::string bulkError =
          ErrorOf([&] { bulk.Numbers(fromBulk, "layer value"); });
      const std::string singleError = ErrorOf([&] {
        for (double& v : fromSingle) v = single.Number("layer value");
      });
      const std::string what = std::string(text) + ", " + std::to_string(count) + " numbers";
      EXPECT_EQ(bulkError, singleError) << what;
      if (singleError != "no error") continue;
      EXPECT_EQ(std::memcmp(fromBulk.data(), fromSingle.data(), count * sizeof(double)), 0) << what;
      EXPECT_EQ(bulk.line(), single.line()) << what;
      EXPECT_EQ(bulk.lastItemLine(), single.lastItemLine()) << what;
      EXPECT_EQ(bulk.lastItem(), single.lastItem()) << what;
      bulk.EndRead();
      single.EndRead();
      EXPECT_EQ(bulk.position().offset, single.position().offset) << what;
    }
  }
}

TEST(FreeFormatReaderReads, CrLfFilesReadLikeLfFiles) {
  FreeFormatReader lf("t.dat", "title\n430.0\nname.dat\n");
  FreeFormatReader crlf("t.dat", "title\r\n430.0\r\nname.dat\r\n");
  for (FreeFormatReader* r : {&lf, &crlf}) {
    r->SkipLine("title");
    EXPECT_EQ(r->Number("wavelength"), 430.0);
    r->EndRead();
    EXPECT_EQ(r->FixedWidthLine(10, "name"), "name.dat  ");
    EXPECT_FALSE(r->HasItem());
  }
}

// A file of CR-only line ends reads as one line: a read that fails after a
// CR with no LF before it is reported as the line ends, whatever it wanted.
// A fault before the first CR, and any fault of a file with an LF before
// it (CR LF, a stray CR), keeps its own message.
TEST(FreeFormatReaderReads, FailureAfterCrOnlyLineEndsNamesTheLineEnds) {
  const std::string crOnly =
      "t.dat:1: expected LF or CR LF line ends, found CR-only line ends (carriage return "
      "without line feed)";
  using Read = std::function<void(FreeFormatReader&)>;
  const Read threeNumbers = [](FreeFormatReader& r) {
    for (int i = 0; i < 3; ++i) r.Number("value");
  };
  const Read header = [](FreeFormatReader& r) {
    r.SkipLine("block header");
    r.Text("month label");
  };
  const Read titles = [](FreeFormatReader& r) {
    r.SkipLine("title");
    r.SkipLine("title");
  };
  const Read numberThenName = [](FreeFormatReader& r) {
    r.Number("value");
    r.EndRead();
    r.FixedWidthLine(10, "the name");
  };
  const Read integers = [](FreeFormatReader& r) {
    r.Integer("month number");
    r.Integer("month number");
  };
  const struct {
    const char* text;
    Read read;
    std::string message;
  } cases[] = {
      {"header\rJan 1 2\r", header, crOnly},  // the header line takes the whole file
      {"title\rtitle\r", titles, crOnly},
      {"430.0\rname.dat\r", numberThenName, crOnly},
      {"1\r2\rx\r", threeNumbers, crOnly},
      {"1\r1e999\r", threeNumbers, crOnly},  // out of range, but after a CR
      {"1\r99999999999\r", integers, crOnly},
      {"\r1 2", threeNumbers, crOnly},
      // A fault before the first CR, or after an LF.
      {"1 x\r2\r", threeNumbers, "t.dat:1: expected a number (value), found \"x\""},
      {"1 2 1e999\r", threeNumbers, "t.dat:1: expected a number (value), found \"1e999\" (out of range)"},
      {"1\r\n2\r\nx\r\n", threeNumbers, "t.dat:3: expected a number (value), found \"x\""},
      {"1\r\n2\r\n", threeNumbers, "t.dat:3: expected a number (value), found end of file"},
      {"header\r\n", header, "t.dat:2: expected a text item (month label), found end of file"},
      {"1\r2\nx\r", threeNumbers, "t.dat:2: expected a number (value), found \"x\""},
      {"title\n", titles, "t.dat:2: expected a line (title), found end of file"},
  };
  for (const auto& c : cases) {
    FreeFormatReader reader("t.dat", c.text);
    EXPECT_EQ(ErrorOf([&] { c.read(reader); }), c.message) << QuoteFound(c.text);
  }
}

// A read that went through without a fault still refuses a file of CR-only
// line ends: a series of many lines would pass for one measurement.
TEST(FreeFormatReaderReads, CheckLineEndsRefusesTheWholeTextOfCrOnlyLineEnds) {
  const std::string crOnly =
      "t.dat:1: expected LF or CR LF line ends, found CR-only line ends (carriage return "
      "without line feed)";
  const std::pair<std::string, std::string> cases[] = {
      {"2013 1.5\r2013 2.5\r", crOnly},
      {"2013 1.5\r", crOnly},
      {"\r", crOnly},
      {"2013 1.5\r\n2013 2.5\r\n", "no error"},
      {"2013 1.5\n2013\r2.5\n", "no error"},  // a stray CR in an LF file is a separator
      {"2013 1.5 2.5\r\n", "no error"},
      {"2013 1.5", "no error"},
      {"", "no error"},
  };
  for (const auto& [text, message] : cases) {
    FreeFormatReader reader("t.dat", text);
    EXPECT_EQ(ErrorOf([&] { reader.CheckLineEnds(); }), message) << QuoteFound(text);
  }
  // Through ReadInputFile, after a read that succeeds.
  testsupport::TempDir dir;
  const std::string input = (dir / "t.dat").string();
  testsupport::WriteFile(input, "2013 1.5\r2013 2.5\r");
  EXPECT_EQ(ErrorOf([&] { ReadInputFile(input, [](FreeFormatReader& r) { return r.Number("year"); }); }),
            input + crOnly.substr(5));
  testsupport::WriteFile(input, "2013 1.5\r\n2013 2.5\r\n");
  EXPECT_EQ(ReadInputFile(input, [](FreeFormatReader& r) { return r.Number("year"); }), 2013.0);
}

TEST(FreeFormatReaderReads, SkipLineTakesAnyLineButNotTheEndOfFile) {
  FreeFormatReader reader("t.dat", "\n1 2 3\n");
  reader.SkipLine("header");
  reader.SkipLine("header");
  EXPECT_EQ(ErrorOf([&] { reader.SkipLine("block header"); }),
            "t.dat:3: expected a line (block header), found end of file");
}

TEST(FreeFormatReaderOpen, MissingFileAndDirectoryAreNotOpenedAndNothingIsCreated) {
  testsupport::TempDir dir;
  const std::string missing = (dir / "missing.dat").string();
  EXPECT_EQ(ErrorOf([&] { FreeFormatReader::Open(missing); }),
            "cannot open " + missing + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(ErrorOf([&] { FreeFormatReader::Open(dir.path().string()); }),
            "cannot open " + dir.path().string() + ": Is a directory");
  testsupport::WriteFile(dir / "x.dat", "42\n");
  EXPECT_EQ(FreeFormatReader::Open((dir / "x.dat").string()).Number("v"), 42.0);
}

// A file is checked against what it was when opened: its size, its
// modification and change times, and the file (inode) under its name.
TEST(FreeFormatReaderOpen, CheckUnchangedRefusesAFileChangedSinceItWasOpened) {
  testsupport::TempDir dir;
  const std::string input = (dir / "no2_avk_sr.dat").string();
  const std::string changed =
      input + ": expected the file as it was when opened, found it changed while it was read";
  // Times long past: a change made now shows in them whatever the clock's tick.
  const struct timespec longAgo[2] = {{978307200, 0}, {978307200, 0}};
  const struct timespec dayAfter[2] = {{978393600, 0}, {978393600, 0}};
  const struct {
    const char* what;
    std::function<void()> change;
    bool refused;
  } cases[] = {
      {"left alone", [] {}, false},
      {"read by another program", [&] { testsupport::ReadFile(input); }, false},
      {"grown", [&] { testsupport::WriteFile(input, "1.5 2.5 3.5\n4.5\n"); }, true},
      {"rewritten, same size", [&] { testsupport::WriteFile(input, "1.5 2.5 9.5\n"); }, true},
      {"modification time set", [&] { ::utimensat(AT_FDCWD, input.c_str(), dayAfter, 0); }, true},
      {"replaced by a copy",
       [&] {
         testsupport::WriteFile(input + ".new", "1.5 2.5 3.5\n");
         std::filesystem::rename(input + ".new", input);
       },
       true},
      {"removed", [&] { std::filesystem::remove(input); }, true},
  };
  for (const auto& [what, change, refused] : cases) {
    SCOPED_TRACE(what);
    testsupport::WriteFile(input, "1.5 2.5 3.5\n");
    ::utimensat(AT_FDCWD, input.c_str(), longAgo, 0);
    FreeFormatReader reader = FreeFormatReader::Open(input);
    EXPECT_EQ(reader.Number("layer value"), 1.5);
    change();
    const std::string expected = refused ? changed : "no error";
    EXPECT_EQ(ErrorOf([&] { reader.CheckUnchanged(); }), expected);
    EXPECT_EQ(ErrorOf([&] { reader.Share().CheckUnchanged(); }), expected);
  }
  // A text in memory is no file to check.
  FreeFormatReader inMemory(input, "1 2 3\n");
  EXPECT_EQ(ErrorOf([&] { inMemory.CheckUnchanged(); }), "no error");
}

// Inputs are read where the page cache holds them. One that another program
// shortens meanwhile ends the run as a changed input: one line that names
// it and the first byte no longer in it, the run's pending files removed,
// exit status 2. A SIGBUS sent from outside still ends the run as SIGBUS does.
std::string ShortenedLine(const std::string& input, std::size_t byte) {
  return "no2avk: " + input + ": byte " + std::to_string(byte) +
         ": expected the rest of the file, found it cut short while it was read\n";
}

TEST(FreeFormatReaderOpen, AnInputShortenedWhileReadEndsTheRunWithItsName) {
  testsupport::TempDir dir;
  const std::string input = (dir / "no2_avk_sr.dat").string();
  const std::string pending = (dir / ".no2_avk_output.dat.tmp").string();
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string numbers;
  while (numbers.size() < 3 * page) numbers += "1.5 2.5 3.5\n";
  // Cut to nothing while the reader stands in the first page, and cut at
  // the end of the first page while it reads on to the second: the byte
  // named is the first one gone, wherever the reader meets the cut.
  for (const std::size_t kept : {std::size_t{0}, page}) {
    SCOPED_TRACE("kept " + std::to_string(kept));
    testsupport::WriteFile(input, numbers);
    testsupport::WriteFile(pending, "partial");
    EXPECT_EXIT(
        {
          PendingFile registered(pending);
          FreeFormatReader reader = FreeFormatReader::Open(input);
          EXPECT_EQ(reader.Number("layer value"), 1.5);
          if (::truncate(input.c_str(), static_cast<off_t>(kept)) != 0) std::exit(100);
          for (;;) reader.Number("layer value");
        },
        ::testing::ExitedWithCode(2), ::testing::Eq(ShortenedLine(input, kept + 1)));
    EXPECT_FALSE(std::filesystem::exists(pending));
  }
}

// Several threads that meet the cut at once write one whole line between
// them, and the run still ends with status 2.
TEST(FreeFormatReaderOpen, AShortenedInputMetOnSeveralThreadsGivesOneLine) {
  testsupport::TempDir dir;
  const std::string input = (dir / "no2_avk_ss.dat").string();
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string numbers;
  while (numbers.size() < 64 * page) numbers += "1.5 2.5 3.5\n";
  testsupport::WriteFile(input, numbers);
  EXPECT_EXIT(
      {
        FreeFormatReader reader = FreeFormatReader::Open(input);
        if (::truncate(input.c_str(), 0) != 0) std::exit(100);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 8; ++t)
          threads.emplace_back([&, t] {
            FreeFormatReader own = reader.Share();
            own.MoveTo({t * 8 * page, 1, 0});
            ++ready;
            while (ready.load() < 8) {
            }
            for (;;) own.Number("layer value");
          });
        for (std::thread& thread : threads) thread.join();
      },
      ::testing::ExitedWithCode(2), ::testing::Eq(ShortenedLine(input, 1)));
}

TEST(FreeFormatReaderOpen, ASigbusSentFromOutsideIsNoShortenedInput) {
  testsupport::TempDir dir;
  const std::string input = (dir / "no2_avk_sr.dat").string();
  testsupport::WriteFile(input, "1.5 2.5 3.5\n");
  // Killed by SIGBUS, or stopped by whoever handled it before (a
  // sanitizer): neither carried on nor taken for a shortened input.
  const auto diedOfSigbus = [](int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0 &&
            WEXITSTATUS(status) != ExitInputError);
  };
  EXPECT_EXIT(
      {
        FreeFormatReader reader = FreeFormatReader::Open(input);
        ::kill(::getpid(), SIGBUS);
        std::exit(0);
      },
      diedOfSigbus, "");
}

}  // namespace
}  // namespace no2avk
