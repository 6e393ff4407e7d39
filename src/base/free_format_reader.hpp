#pragma once
// The free-format reader that every input file of a run goes through: the
// parameter file, the time series, the look-up tables and the albedo maps.
//
// A read starts at the beginning of a new line and takes items separated by
// blanks, tabs, commas or line ends, going on into the following lines when
// its line holds too few; whatever follows its last item on that line is
// ignored. A CR before the LF is a separator, so CR LF files read like LF
// files. Every error names the file, the line, what was expected and what
// was found. A file whose line ends are CR alone (no LF) would read as one
// line: its error says so, whatever the read was after.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/run_error.hpp"

namespace no2avk {

// What tells a file and its version apart, as seen when it was opened.
struct FileVersion {
  bool known = false;
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
};

class FreeFormatReader {
 public:
  // Maps the whole file, or reads it into memory where it cannot be mapped.
  // A missing, unreadable or non-regular file is an input error ("cannot
  // open FILE: REASON"); nothing is created.
  static FreeFormatReader Open(const std::string& path);

  FreeFormatReader(std::string fileName, std::string contents);

  // Throws an input error naming the file when the file at its path is no
  // longer the one opened, as it was then: another size, modification or
  // change time, or another file (inode) under the name. Mapped text shows
  // a write over the file at once, so a read that overlapped one may have
  // mixed two versions. A reader of a text in memory has nothing to check.
  void CheckUnchanged() const;
  // Throws the input error of CR-only line ends when the whole text holds a
  // CR and no LF: a read that went through such a file took it for one line
  // (a series of one measurement) and must not pass for a good one.
  void CheckLineEnds() const;
  // Readers are not copied by accident: a reader of the same text is asked
  // for with Share.
  FreeFormatReader(const FreeFormatReader&) = delete;
  FreeFormatReader& operator=(const FreeFormatReader&) = delete;

  // Another reader of the same text, at the same position, so that parts of
  // a long file can be read side by side, each by a reader of its own. The
  // text is held apart from both and kept while either lives.
  FreeFormatReader Share() const;

  const std::string& fileName() const { return fileName_; }
  // The whole text of the file.
  std::string_view text() const { return data_; }

  // Where the reader stands, to carry on from there (in a shared one, say).
  struct Position {
    std::size_t offset = 0;
    int line = 1;
    int lastItemLine = 0;
  };
  Position position() const { return {pos_, line_, lastItemLine_}; }
  void MoveTo(Position at) {
    pos_ = at.offset;
    line_ = at.line;
    lastItemLine_ = at.lastItemLine;
    lastItem_ = {};
  }

  // One item of the current read. `what` names the value for error reports.
  // Numbers: optional sign, digits with an optional decimal point, optional
  // exponent introduced by E, e, D or d; finite values only.
  double Number(std::string_view what);
  // out.size() numbers, as that many calls of Number read them (the same
  // values, positions and errors), in one pass: a table record's 60 layer
  // values, a map's 180 latitudes.
  void Numbers(std::span<double> out, std::string_view what);
  // Integers: optional sign and digits, 32-bit.
  std::int32_t Integer(std::string_view what);
  // A text item: a token without blanks, commas or slashes, or a string in
  // apostrophes or double quotes. At most MaxTextLength characters are kept:
  // the one text item of the input files, the month label of a table record,
  // is held in 13 characters and never looked at, so a longer label is cut
  // and changes nothing.
  static constexpr std::size_t MaxTextLength = 13;
  std::string_view Text(std::string_view what);

  // Ends the current read: the next one starts on the line after the one
  // that held the last item.
  void EndRead();
  // A read with no items: consumes one line, whatever it holds.
  void SkipLine(std::string_view what);
  // The first `width` characters of the next line, padded with blanks.
  std::string FixedWidthLine(std::size_t width, std::string_view what);

  // True when another item follows before the end of the file.
  bool HasItem() const;

  // Line (from 1) of the item read last, or of the current position.
  int lastItemLine() const { return lastItemLine_; }
  int line() const { return line_; }
  std::string_view lastItem() const { return lastItem_; }

  // "FILE:LINE: expected EXPECTED, found FOUND" for the item read last.
  [[noreturn]] void FailAtLastItem(std::string_view expected) const;

 private:
  // Moves to the start of the next item (across line ends) and returns its
  // token; throws at the end of the file.
  std::string_view NextToken(std::string_view what, std::string_view kind);
  // Moves to the start of the next item; throws at the end of the file.
  void SkipToItem(std::string_view what, std::string_view kind);
  [[noreturn]] void Fail(int line, std::string_view expected, std::string_view found) const;
  [[noreturn]] void FailOnCrOnlyLineEnds() const;
  FreeFormatReader(std::string fileName, std::shared_ptr<const void> owner, std::string_view text,
                   Position at, FileVersion version);

  std::string fileName_;
  FileVersion version_;
  std::shared_ptr<const void> text_;  // owns the text: a string or a mapped file
  std::string_view data_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::string_view lastItem_;
  int lastItemLine_ = 0;
};

// Opens the input `path`, reads it with `read(reader)` and returns what that
// returns, once the file is known not to have changed meanwhile and not to
// be one line of CR-only line ends. A fault found in a file that changed is
// reported as the change: the fault may be the meeting of two versions.
template <class Read>
auto ReadInputFile(const std::string& path, Read&& read) {
  FreeFormatReader reader = FreeFormatReader::Open(path);
  auto result = [&] {
    try {
      return read(reader);
    } catch (const RunError&) {
      reader.CheckUnchanged();
      throw;
    }
  }();
  reader.CheckUnchanged();
  reader.CheckLineEnds();
  return result;
}

// Quotes a piece of input for an error message: printable characters as they
// are, others as \xNN, long texts cut.
std::string QuoteFound(std::string_view text);

}  // namespace no2avk
