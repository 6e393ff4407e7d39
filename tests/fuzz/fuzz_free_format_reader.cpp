// The free-format reader driven by the input: the first byte gives the
// length of a program of reader calls, the next bytes are the program (run
// over and over), the rest is the file. Accepted numbers and integers are
// checked against the C library's conversions, refused ones against the
// grammar, so a value read wrongly is a finding as much as a crash.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "fuzz_support.hpp"
#include "base/free_format_reader.hpp"

namespace {

using fuzzsupport::Finding;
using fuzzsupport::Require;

// A plain range test, free of the locale and of the undefined behaviour std::isdigit has for
// negative char values, which arbitrary fuzzed bytes can give.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Walks the token once: optional sign, digits around an optional point, then an optional exponent.
// The digits before and after the point are counted together, so "5." and ".5" pass but "." and
// "+" do not. Words such as "inf" and "nan" fail for want of a digit.
bool MatchesNumberGrammar(std::string_view t) {
  std::size_t i = 0, digits = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  for (; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  if (i < t.size() && t[i] == '.')
    for (++i; i < t.size() && IsDigit(t[i]); ++i) ++digits;
  if (digits == 0) return false;
  if (i == t.size()) return true;
  // strchr also finds the terminating NUL of its list, so a NUL byte in the token has to be ruled
  // out separately or it would pass as an exponent letter.
  if (std::strchr("EeDd", t[i]) == nullptr || t[i] == '\0') return false;
  ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t exponentDigits = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i) ++exponentDigits;
  // An exponent letter needs at least one digit after it, and nothing may follow: "1e" and "1e5x"
  // are both refused.
  return exponentDigits > 0 && i == t.size();
}

bool MatchesIntegerGrammar(std::string_view t) {
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!IsDigit(t[i])) return false;
  return true;
}

// strtod of a token of the number grammar; `overflow` when it is too large
// for a double.
double ReferenceNumber(std::string_view token, bool& overflow) {
  // The copy gives strtod its terminating NUL and lets a D exponent become an e, which strtod
  // understands: "2.5D3" is converted as "2.5e3".
  std::string text(token);
  for (char& c : text)
    if (c == 'D' || c == 'd') c = 'e';
  // strtod leaves errno alone on success, so an ERANGE from an earlier call would otherwise be
  // taken for this one's.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  Require(end == text.c_str() + text.size(), "strtod stops inside a number token", text);
  // ERANGE may also be set on underflow, so the infinity is tested too: "1e999" counts as an
  // overflow, "1e-999" does not.
  overflow = errno == ERANGE && std::isinf(value);
  return value;
}

// Stricter than ==, which would let 0.0 stand for -0.0 and so hide a lost sign.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Holds the driven reader by reference, so each check sees the state the latest call left. The
// checks of a token must run before the next read replaces lastItem().
struct Checker {
  no2avk::FreeFormatReader& reader;
  std::size_t lines;
  int previousLine = 1;

  void Position() {
    Require(reader.line() >= previousLine, "the line number went back");
    // LineCount() is the number of LFs plus one, so a position just after a final LF is still
    // inside the file.
    Require(reader.line() >= 1 && static_cast<std::size_t>(reader.line()) <= lines,
            "the line number is outside the file");
    Require(reader.lastItemLine() <= reader.line(), "the last item lies after the position");
    previousLine = reader.line();
  }

  void AcceptedNumber(double value) {
    const std::string token(reader.lastItem());
    Require(MatchesNumberGrammar(token), "a number accepted outside the grammar", token);
    bool overflow = false;
    const double reference = ReferenceNumber(token, overflow);
    Require(!overflow && std::isfinite(value), "an overflowing number accepted", token);
    Require(SameBits(value, reference), "a number read with another value than strtod's", token);
  }

  // A refusal is right when the token breaks the grammar. If the token fits it, only an overflow
  // excuses the refusal, and the message must then say so. At the end of the file there is no
  // token to judge.
  void RefusedNumber(std::string_view message) {
    const std::string token(reader.lastItem());
    if (message.ends_with("found end of file")) return;
    if (!MatchesNumberGrammar(token)) return;
    bool overflow = false;
    ReferenceNumber(token, overflow);
    Require(overflow, "a valid number refused", token);
    Require(message.ends_with("(out of range)"), "an overflow not reported as out of range",
            std::string(message));
  }

  // A run of numbers read at once against a reader of the same text that
  // reads them one by one: the same values, position and error. The run's
  // error, if any, is then checked as a single number's would be.
  void NumbersAsSingleNumbers(std::size_t count) {
    // Taken before the run moves the reader, so that both start from the same place.
    no2avk::FreeFormatReader single = reader.Share();
    // The arrays hold eight values, so count must lie between 1 and 8; the last check also reads
    // element count - 1.
    double values[8], singles[8];
    std::string singleError;
    try {
      for (std::size_t k = 0; k < count; ++k) singles[k] = single.Number("fuzzed number");
    } catch (const no2avk::RunError& error) {
      singleError = error.what();
    }
    try {
      reader.Numbers(std::span<double>(values, count), "fuzzed number");
    } catch (const no2avk::RunError& error) {
      Require(singleError == error.what(), "numbers read at once fail otherwise", error.what());
      // Rethrown so that the entry point's handler checks the message and, through
      // RefusedNumber(), the refused token.
      throw;
    }
    Require(singleError.empty(), "numbers read at once where one by one fails", singleError);
    for (std::size_t k = 0; k < count; ++k)
      Require(SameBits(values[k], singles[k]), "numbers read at once with other values");
    Require(reader.position().offset == single.position().offset &&
                reader.line() == single.line() &&
                reader.lastItemLine() == single.lastItemLine() &&
                reader.lastItem() == single.lastItem(),
            "numbers read at once end elsewhere");
    // lastItem() now gives the run's last token only, so this is the one value that can be held
    // against strtod here.
    AcceptedNumber(values[count - 1]);
  }

  void AcceptedInteger(std::int32_t value) {
    const std::string token(reader.lastItem());
    Require(MatchesIntegerGrammar(token), "an integer accepted outside the grammar", token);
    errno = 0;
    const long long reference = std::strtoll(token.c_str(), nullptr, 10);
    // The comparison is made in long long, so a value wrapped to 32 bits would show up as a
    // difference.
    Require(errno == 0 && reference == value, "an integer read with another value", token);
  }

  void RefusedInteger(std::string_view message) {
    const std::string token(reader.lastItem());
    if (message.ends_with("found end of file")) return;
    if (!MatchesIntegerGrammar(token)) return;
    errno = 0;
    const long long reference = std::strtoll(token.c_str(), nullptr, 10);
    // Refusal is due beyond 32 bits, whether or not long long still holds the value: 2147483648
    // may be refused, 2147483647 may not.
    Require(errno == ERANGE || reference < INT32_MIN || reference > INT32_MAX,
            "a valid integer refused", token);
    Require(message.ends_with("(out of range)"), "an overflow not reported as out of range",
            std::string(message));
  }
};

// A program byte selects the operation by its remainder modulo OpCount, and its quotient serves as
// the argument. Adding or reordering entries therefore changes what saved inputs do.
enum Op {
  OpNumber,
  OpInteger,
  OpText,
  OpEndRead,
  OpSkipLine,
  OpFixedWidthLine,
  OpHasItem,
  OpNumbers,
  OpCount
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::SaveReportFd();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One byte for the length and at least one of program are needed; an empty program would make
  // the modulo below divide by zero.
  if (size < 2) return 0;
  // Between 1 and 32, cut to the bytes present: a first byte of 40 asks for 9, but an input of 5
  // bytes gives 4 and leaves the file empty.
  const std::size_t programLength = std::min<std::size_t>(data[0] % 32 + 1, size - 1);
  const std::uint8_t* program = data + 1;
  const std::string contents(reinterpret_cast<const char*>(data + 1 + programLength),
                             size - 1 - programLength);
  const std::string fileName = "fuzzed.dat";
  no2avk::FreeFormatReader reader(fileName, contents);
  Checker check{reader, fuzzsupport::LineCount(contents)};

  // Declared outside the try block so that the handler knows which operation failed.
  Op op = OpNumber;
  try {
    // The bound ends programs whose calls neither fail nor use up the text, such as one made of
    // OpHasItem alone.
    for (std::size_t step = 0; step < 1024; ++step) {
      const std::uint8_t code = program[step % programLength];
      op = static_cast<Op>(code % OpCount);
      switch (op) {
        case OpNumber:
          check.AcceptedNumber(reader.Number("fuzzed number"));
          break;
        case OpInteger:
          check.AcceptedInteger(reader.Integer("fuzzed integer"));
          break;
        case OpText: {
          const std::string_view text = reader.Text("fuzzed text");
          Require(text.size() <= no2avk::FreeFormatReader::MaxTextLength, "a text item too long");
          break;
        }
        case OpEndRead:
          reader.EndRead();
          break;
        case OpSkipLine:
          reader.SkipLine("fuzzed line");
          break;
        case OpFixedWidthLine: {
          // With eight operations the width runs from 0 to 31; byte 37 gives operation 5 and width
          // 4.
          const std::size_t width = code / OpCount;
          const std::string line = reader.FixedWidthLine(width, "a fuzzed fixed-width line");
          Require(line.size() == width, "a fixed-width line of another width");
          Require(line.find('\n') == std::string::npos, "a fixed-width line holds a line end");
          break;
        }
        case OpHasItem:
          reader.HasItem();
          break;
        case OpNumbers:
          // Byte 23 gives operation 7 and a quotient of 2, hence a run of 3 numbers.
          check.NumbersAsSingleNumbers(code / OpCount % 8 + 1);
          break;
        case OpCount:
          break;
      }
      // Reached only when the operation succeeded; a RunError goes straight to the handler.
      check.Position();
    }
  } catch (const no2avk::RunError& error) {
    Require(error.status() == no2avk::ExitInputError, "a read failure with another exit status");
    fuzzsupport::CheckInputErrorMessage(error.what(), fileName, check.lines);
    // The line ends are named when the text up to the failure holds a CR and
    // no LF, and then whatever the read was after.
    const std::string_view head =
        std::string_view(contents).substr(0, reader.position().offset);
    const bool crOnly = head.find('\n') == std::string_view::npos &&
                        head.find('\r') != std::string_view::npos;
    Require(crOnly == std::string_view(error.what()).ends_with(", found CR-only line ends "
                                                               "(carriage return without line "
                                                               "feed)"),
            "CR-only line ends named where they are not the case, or not named", error.what());
    // Here the message speaks of the line ends and not of the token, so the grammar checks, which
    // expect "(out of range)" for a valid token, do not apply.
    if (crOnly) return 0;
    if (op == OpNumber || op == OpNumbers) check.RefusedNumber(error.what());
    if (op == OpInteger) check.RefusedInteger(error.what());
  } catch (const std::exception& error) {
    Finding("unexpected exception", error.what());
  }
  return 0;
}
