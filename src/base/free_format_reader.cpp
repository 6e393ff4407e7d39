#include "base/free_format_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

#include "base/errno_text.hpp"
#include "base/mapped_input_exit_on_sigbus.hpp"
#include "base/powers_of_ten.hpp"
#include "base/run_error.hpp"

namespace no2avk {
namespace {

// Character classes, looked up once per character of a file.
enum : unsigned char { Separator = 1, LineEnd = 2, Slash = 4 };
constexpr std::array<unsigned char, 256> CharClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (unsigned char c : {' ', '\t', ',', '\r'}) classes[c] = Separator;
  classes['\n'] = LineEnd;
  classes['/'] = Slash;
  return classes;
}();
unsigned char ClassOf(char c) { return CharClasses[static_cast<unsigned char>(c)]; }
bool IsSeparator(char c) { return ClassOf(c) == Separator; }
bool EndsToken(char c) { return (ClassOf(c) & (Separator | LineEnd | Slash)) != 0; }

// Appends the run of decimal digits at p to `significand` (wrapping beyond
// 19 digits, where the significand no longer counts) and returns its end.
const char* AppendDigits(const char* p, const char* end, std::uint64_t& significand) {
  for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
    significand = significand * 10 + d;
  return p;
}

// A number as the grammar of the input files splits it: optional sign,
// digits with an optional decimal point, optional exponent (E, e, D or d,
// optional sign, digits).
struct DecimalToken {
  bool negative = false;
  std::uint64_t significand = 0;  // the digits as one integer: exact up to 19 digits
  long digits = 0;                // all digits, leading zeros too
  long integerDigits = 0;         // those before the point
  long exponent = 0;              // saturated far beyond any digit count
  long scale = 0;                 // value = significand x 10^scale
  const char* firstDigit = nullptr;
};

// The one grammar of a number: splits the number that starts at p and
// returns its end, or null when none starts there. Whether the token ends
// there is the caller's to check.
inline const char* ScanNumber(const char* p, const char* end, DecimalToken& number) {
  if (*p == '+' || *p == '-') number.negative = *p++ == '-';
  number.firstDigit = p;
  p = AppendDigits(p, end, number.significand);
  number.integerDigits = p - number.firstDigit;
  long fractionDigits = 0;
  if (p < end && *p == '.') {
    const char* const fraction = ++p;
    p = AppendDigits(p, end, number.significand);
    fractionDigits = p - fraction;
  }
  number.digits = number.integerDigits + fractionDigits;
  if (number.digits == 0) return nullptr;
  if (p < end && ((*p | 0x20) == 'e' || (*p | 0x20) == 'd')) {
    ++p;
    bool exponentNegative = false;
    if (p < end && (*p == '+' || *p == '-')) exponentNegative = *p++ == '-';
    const char* const exponentDigits = p;
    for (unsigned d; p < end && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
      if (number.exponent < 100'000'000L) number.exponent = number.exponent * 10 + d;
    if (p == exponentDigits) return nullptr;
    if (exponentNegative) number.exponent = -number.exponent;
  }
  number.scale = number.exponent - fractionDigits;
  return p;
}

// Most numbers of a table or map have a few digits and a small exponent:
// an exact significand times or over an exact power of ten is one correctly
// rounded operation, the same double that from_chars gives (Clinger's fast
// path). False for anything else, which from_chars then converts.
inline bool ExactValue(const DecimalToken& number, double& value) {
  if (number.digits > 19 || number.significand > (std::uint64_t{1} << 53) ||
      number.scale < -LargestExactPowerOfTen || number.scale > LargestExactPowerOfTen)
    return false;
  const auto significand = static_cast<double>(number.significand);
  value = number.scale >= 0 ? significand * ExactPowersOfTen[number.scale]
                            : significand / ExactPowersOfTen[-number.scale];
  if (number.negative) value = -value;
  return true;
}

// The usual number, read in one pass: the grammar's number, ending its
// token, with a value the exact path gives. False for anything else, which
// Number then reads or reports.
inline bool ReadExactNumber(const char*& at, const char* end, double& value) {
  DecimalToken number;
  const char* const stop = ScanNumber(at, end, number);
  if (stop == nullptr || (stop < end && !EndsToken(*stop)) || !ExactValue(number, value))
    return false;
  at = stop;
  return true;
}

// The decimal exponent of the first non-zero digit (0 when all are zero):
// below zero, a value too small for a double reads as zero; above, one too
// large is out of range.
long LeadingExponent(const DecimalToken& number) {
  long position = 0;
  for (const char* p = number.firstDigit; position < number.digits; ++p) {
    if (*p == '.') continue;
    if (*p != '0') return number.integerDigits - 1 - position + number.exponent;
    ++position;
  }
  return 0;
}

// True when text[0, end) holds a CR and no LF: the line ends of an old Mac
// file, all of which the reader sees as one line. A read never stops
// between the CR and the LF of a CR LF, so a CR LF file never counts.
// Looked for only once a read has failed, or at the end of one.
bool CrOnlyLineEndsBefore(std::string_view text, std::size_t end) {
  const std::string_view head = text.substr(0, end);
  return head.find('\n') == std::string_view::npos && head.find('\r') != std::string_view::npos;
}

}  // namespace

std::string QuoteFound(std::string_view text) {
  constexpr std::size_t MaxShown = 40;
  std::string out = "\"";
  const std::size_t shown = text.size() > MaxShown ? MaxShown : text.size();
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (shown < text.size()) out += "...";
  out += '"';
  return out;
}

namespace {

FileVersion VersionOf(const struct stat& info) {
  const auto nanoseconds = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  FileVersion version;
  version.known = true;
  version.device = info.st_dev;
  version.inode = info.st_ino;
  version.size = info.st_size;
  version.modified = nanoseconds(info.st_mtim);
  version.changed = nanoseconds(info.st_ctim);
  return version;
}

}  // namespace

FreeFormatReader FreeFormatReader::Open(const std::string& path) {
  // Non-blocking, so that a FIFO in place of an input cannot hang the open;
  // the flag means nothing for the regular files that are then read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw CannotOpen(path, ErrnoText(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    throw CannotOpen(path, ErrnoText(err));
  }
  // A FIFO or a device may never end (/dev/zero) or never deliver.
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw CannotOpen(path, S_ISDIR(info.st_mode) ? ErrnoText(EISDIR) : "not a regular file");
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  if (auto mapped = MappedInputExitOnSigbus::Map(fd, size, path)) {
    ::close(fd);
    const std::string_view text = mapped->text();
    return FreeFormatReader(path, std::shared_ptr<const MappedInputExitOnSigbus>(std::move(mapped)),
                            text, {}, VersionOf(info));
  }
  // Read straight into the text, sized as the file is now; a file that
  // grows meanwhile is read on to its end, one that shrinks is cut short.
  std::string contents(size + 1, '\0');
  std::size_t length = 0;
  for (;;) {
    if (length == contents.size()) contents.resize(contents.size() * 2);
    const ssize_t got = ::read(fd, contents.data() + length, contents.size() - length);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw CannotOpen(path, ErrnoText(err));
    }
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(fd);
  contents.resize(length);
  auto text = std::make_shared<const std::string>(std::move(contents));
  const std::string_view view = *text;
  return FreeFormatReader(path, std::move(text), view, {}, VersionOf(info));
}

void FreeFormatReader::CheckUnchanged() const {
  if (!version_.known) return;
  // A file removed or renamed away since counts as changed too.
  struct stat info {};
  if (::stat(fileName_.c_str(), &info) == 0) {
    const FileVersion now = VersionOf(info);
    if (now.device == version_.device && now.inode == version_.inode &&
        now.size == version_.size && now.modified == version_.modified &&
        now.changed == version_.changed)
      return;
  }
  throw InputError(fileName_ +
                   ": expected the file as it was when opened, found it changed while it was read");
}

FreeFormatReader::FreeFormatReader(std::string fileName, std::string contents)
    : fileName_(std::move(fileName)) {
  auto text = std::make_shared<const std::string>(std::move(contents));
  data_ = *text;
  text_ = std::move(text);
}

FreeFormatReader::FreeFormatReader(std::string fileName, std::shared_ptr<const void> owner,
                                   std::string_view text, Position at, FileVersion version)
    : fileName_(std::move(fileName)), version_(version), text_(std::move(owner)), data_(text) {
  MoveTo(at);
}

FreeFormatReader FreeFormatReader::Share() const {
  return FreeFormatReader(fileName_, text_, data_, position(), version_);
}

void FreeFormatReader::FailOnCrOnlyLineEnds() const {
  // No LF before: the whole text up to here is line 1.
  throw InputError(fileName_ +
                   ":1: expected LF or CR LF line ends, found CR-only line ends (carriage "
                   "return without line feed)");
}

void FreeFormatReader::CheckLineEnds() const {
  if (CrOnlyLineEndsBefore(data_, data_.size())) FailOnCrOnlyLineEnds();
}

void FreeFormatReader::Fail(int line, std::string_view expected, std::string_view found) const {
  // What went wrong in a file of CR-only line ends is the line ends: the
  // reader took what it read for one line.
  if (CrOnlyLineEndsBefore(data_, pos_)) FailOnCrOnlyLineEnds();
  std::string message = fileName_ + ":" + std::to_string(line) + ": expected ";
  message += expected;
  message += ", found ";
  message += found;
  throw InputError(message);
}

void FreeFormatReader::FailAtLastItem(std::string_view expected) const {
  Fail(lastItemLine_, expected, QuoteFound(lastItem_));
}

bool FreeFormatReader::HasItem() const {
  for (std::size_t p = pos_; p < data_.size(); ++p)
    if (!IsSeparator(data_[p]) && data_[p] != '\n') return true;
  return false;
}

void FreeFormatReader::SkipToItem(std::string_view what, std::string_view kind) {
  for (unsigned char c; pos_ < data_.size() && (c = ClassOf(data_[pos_])) & (Separator | LineEnd);
       ++pos_)
    line_ += c == LineEnd;
  if (pos_ >= data_.size()) {
    std::string expected(kind);
    expected += " (";
    expected += what;
    expected += ')';
    Fail(line_, expected, "end of file");
  }
}

std::string_view FreeFormatReader::NextToken(std::string_view what, std::string_view kind) {
  SkipToItem(what, kind);
  const std::size_t start = pos_;
  if (data_[pos_] == '/') {
    ++pos_;
  } else {
    while (pos_ < data_.size() && !EndsToken(data_[pos_])) ++pos_;
  }
  lastItem_ = data_.substr(start, pos_ - start);
  lastItemLine_ = line_;
  return lastItem_;
}


double FreeFormatReader::Number(std::string_view what) {
  SkipToItem(what, "a number");
  const char* const start = data_.data() + pos_;
  const char* const end = data_.data() + data_.size();
  const auto expected = [&] { return "a number (" + std::string(what) + ")"; };
  DecimalToken number;
  const char* const stop = ScanNumber(start, end, number);
  if (stop == nullptr || (stop < end && !EndsToken(*stop))) {
    NextToken(what, "a number");  // the whole token, for the report
    FailAtLastItem(expected());
  }
  const std::string_view token(start, static_cast<std::size_t>(stop - start));
  lastItem_ = token;
  lastItemLine_ = line_;
  pos_ += token.size();
  double value = 0.0;
  if (ExactValue(number, value)) return value;
  // The text from_chars understands: no '+', 'e' for the exponent letter.
  std::string text;
  text.reserve(token.size());
  for (const char c : token)
    if (c != '+') text += (c == 'D' || c == 'd' || c == 'E') ? 'e' : c;
  const char* const textEnd = text.data() + text.size();
  const auto result = std::from_chars(text.data(), textEnd, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too small for a double: it reads as zero. Too large: not a number here.
    if (LeadingExponent(number) < 0) return number.negative ? -0.0 : 0.0;
    Fail(lastItemLine_, expected(), QuoteFound(token) + " (out of range)");
  }
  if (result.ec != std::errc() || result.ptr != textEnd) FailAtLastItem(expected());
  return value;
}

void FreeFormatReader::Numbers(std::span<double> out, std::string_view what) {
  const char* const begin = data_.data();
  const char* const end = begin + data_.size();
  const char* p = begin + pos_;
  int line = line_;
  const char* lastStart = nullptr;
  for (std::size_t k = 0; k < out.size(); ++k) {
    for (unsigned char c; p < end && (c = ClassOf(*p)) & (Separator | LineEnd); ++p)
      line += c == LineEnd;
    const char* next = p;
    if (p < end && ReadExactNumber(next, end, out[k])) {
      lastStart = p;
      p = next;
      continue;
    }
    // Anything but the usual number is read, or reported, by Number itself.
    pos_ = static_cast<std::size_t>(p - begin);
    line_ = line;
    out[k] = Number(what);
    p = begin + pos_;
    lastStart = nullptr;
  }
  if (lastStart != nullptr) {
    lastItem_ = std::string_view(lastStart, static_cast<std::size_t>(p - lastStart));
    lastItemLine_ = line;
  }
  pos_ = static_cast<std::size_t>(p - begin);
  line_ = line;
}

std::int32_t FreeFormatReader::Integer(std::string_view what) {
  const std::string_view token = NextToken(what, "an integer");
  const auto expected = [&] { return "an integer (" + std::string(what) + ")"; };
  std::string_view digits = token;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') FailAtLastItem(expected());
  }
  std::int32_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec == std::errc::result_out_of_range)
    Fail(lastItemLine_, expected(), QuoteFound(token) + " (out of range)");
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size())
    FailAtLastItem(expected());
  return value;
}

std::string_view FreeFormatReader::Text(std::string_view what) {
  // Skip to the item first, then treat a quoted string as one item that may
  // hold blanks, commas and slashes; a doubled quote stands for itself.
  std::string_view token = NextToken(what, "a text item");
  const char quote = token.front();
  if (quote == '\'' || quote == '"') {
    std::size_t p = pos_ - token.size() + 1;
    for (;;) {
      if (p >= data_.size() || data_[p] == '\n' || data_[p] == '\r') {
        lastItem_ = data_.substr(pos_ - token.size(), p - (pos_ - token.size()));
        std::string expected = "a closing quote (";
        expected += what;
        expected += ')';
        Fail(lastItemLine_, expected, "the end of the line");
      }
      if (data_[p] == quote) {
        if (p + 1 < data_.size() && data_[p + 1] == quote) {
          p += 2;
          continue;
        }
        break;
      }
      ++p;
    }
    const std::size_t start = pos_ - token.size();
    pos_ = p + 1;
    token = data_.substr(start + 1, p - start - 1);
    lastItem_ = token;
  }
  return token.substr(0, MaxTextLength);
}

void FreeFormatReader::EndRead() {
  while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
  if (pos_ < data_.size()) {
    ++pos_;
    ++line_;
  }
}

void FreeFormatReader::SkipLine(std::string_view what) {
  if (pos_ >= data_.size()) {
    std::string expected = "a line (";
    expected += what;
    expected += ')';
    Fail(line_, expected, "end of file");
  }
  EndRead();
}

std::string FreeFormatReader::FixedWidthLine(std::size_t width, std::string_view what) {
  if (pos_ >= data_.size()) {
    std::string expected(what);
    Fail(line_, expected, "end of file");
  }
  std::size_t end = pos_;
  while (end < data_.size() && data_[end] != '\n') ++end;
  std::size_t lineEnd = end;
  if (lineEnd > pos_ && data_[lineEnd - 1] == '\r') --lineEnd;
  std::string text(data_.substr(pos_, lineEnd - pos_));
  lastItem_ = data_.substr(pos_, lineEnd - pos_);
  lastItemLine_ = line_;
  text.resize(width, ' ');
  pos_ = end;
  EndRead();
  return text;
}

}  // namespace no2avk
