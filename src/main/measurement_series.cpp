#include "main/measurement_series.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/parallel_for.hpp"
#include "base/run_error.hpp"
#include "main/free_format_reader.hpp"
#include "base/usable_cores.hpp"

namespace no2avk {
namespace {

// The whole day and the universal time in hours of a fractional day.
double DayNumberOf(double d) { return static_cast<double>(static_cast<int>(d)); }
double UtHourOf(double d, double dayNumber) { return (d - dayNumber) * 24.0; }

void Append(MeasurementSeries& series, double y, double d) {
  const double t = DayNumberOf(d);
  series.year.push_back(y);
  series.utHour.push_back(UtHourOf(d, t));
  series.fractionalDay.push_back(d);
  series.dayNumber.push_back(t);
  ++series.count;
}

// What a part read keeps: the rest follows from the fractional day.
struct ReadValues {
  std::vector<double> year, fractionalDay;
};

// The day number is the truncation of the fractional day to a 32-bit
// integer; beyond that range the day is not a day of any year.
bool IsDayOfAYear(double d) { return std::fabs(d) < 2147483648.0; }

// Reads measurements from the reader's position on, one read each, until
// the series holds `capacity`, with the warnings and errors of the file.
void ReadOneByOne(FreeFormatReader& reader, std::FILE* warnings, std::size_t capacity,
                  MeasurementSeries& series) {
  for (;;) {
    if (!reader.HasItem()) break;
    if (series.count == capacity) {
      std::fprintf(warnings,
                   "no2avk: warning: %s:%d: more than %zu measurements; nothing after this line "
                   "was read\n",
                   reader.fileName().c_str(), reader.lastItemLine(), capacity);
      break;
    }
    const double y = reader.Number("year");
    if (!reader.HasItem()) {
      std::fprintf(warnings,
                   "no2avk: warning: %s:%d: the last measurement has a year but no fractional "
                   "day; it is dropped\n",
                   reader.fileName().c_str(), reader.lastItemLine());
      break;
    }
    const double d = reader.Number("fractional day");
    if (!IsDayOfAYear(d)) reader.FailAtLastItem("a fractional day below 2147483648 in magnitude");
    reader.EndRead();
    Append(series, y, d);
  }
}

// Reads the measurements whose read starts before `end`. False when it
// meets something the file's reader reports (an error, a year without a
// day at the end): that part is then read again one by one.
bool ReadQuietly(FreeFormatReader& reader, std::size_t end, ReadValues& values) {
  try {
    while (reader.position().offset < end) {
      if (!reader.HasItem()) return true;
      const double y = reader.Number("year");
      if (!reader.HasItem()) return false;
      const double d = reader.Number("fractional day");
      if (!IsDayOfAYear(d)) return false;
      reader.EndRead();
      values.year.push_back(y);
      values.fractionalDay.push_back(d);
    }
    return true;
  } catch (const RunError&) {
    return false;
  }
}

// A stretch of the file read on its own, from the start of a line. Its
// measurements count only if the read before it ends where it begins: a
// measurement may go on into the next lines, so a cut at a line start is
// only a guess at where a read starts.
struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  ReadValues values;
  FreeFormatReader::Position reached;
  bool quiet = false;
};

std::vector<double> MeasurementSeries::*const Columns[] = {
    &MeasurementSeries::year, &MeasurementSeries::fractionalDay, &MeasurementSeries::dayNumber,
    &MeasurementSeries::utHour};

// Has the kernel provide the pages of the columns now, a piece per
// thread, rather than one fault at a time on the thread that writes them
// first. A kernel that cannot leaves them to the faults.
void ProvidePages(MeasurementSeries& series, std::size_t count) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::size_t PiecesPerColumn = 4;
  ParallelFor(std::size(Columns) * PiecesPerColumn, [&](std::size_t job) {
    const auto data = reinterpret_cast<std::uintptr_t>((series.*Columns[job / PiecesPerColumn]).data());
    const std::uintptr_t begin = (data + page - 1) / page * page;
    const std::uintptr_t end = (data + count * sizeof(double)) / page * page;
    const std::uintptr_t piece = ((end - begin) / PiecesPerColumn + page) / page * page;
    const std::uintptr_t from = begin + job % PiecesPerColumn * piece;
    if (from < end)
      ::madvise(reinterpret_cast<void*>(from), std::min(piece, end - from), MADV_POPULATE_WRITE);
  });
}

// The measurements of parts[0, count) one after the other in `series`:
// copied side by side into columns whose pages are there before the copy.
void JoinParts(std::vector<Part>& parts, std::size_t count, std::size_t total,
               MeasurementSeries& series) {
  for (const auto column : Columns) (series.*column).reserve(total);
  if (total > 0) ProvidePages(series, total);
  for (const auto column : Columns) (series.*column).resize(total);
  std::vector<std::size_t> offsets(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k)
    offsets[k + 1] = offsets[k] + parts[k].values.year.size();
  ParallelFor(count, [&](std::size_t k) {
    ReadValues& from = parts[k].values;
    const std::size_t at = offsets[k];
    std::copy(from.year.begin(), from.year.end(), series.year.begin() + static_cast<long>(at));
    for (std::size_t j = 0; j < from.fractionalDay.size(); ++j) {
      const double d = from.fractionalDay[j];
      series.fractionalDay[at + j] = d;
      series.dayNumber[at + j] = DayNumberOf(d);
      series.utHour[at + j] = UtHourOf(d, series.dayNumber[at + j]);
    }
    from = {};
  });
  series.count = total;
}

// Below this a file is read in one piece: threads would cost more than
// they save.
constexpr std::size_t MinPartBytes = std::size_t{1} << 19;

std::vector<Part> CutIntoParts(std::string_view text, std::size_t partBytes) {
  std::size_t parts = 0;
  if (partBytes == 0) {
    parts = std::min<std::size_t>({8, UsableCores(), text.size() / MinPartBytes});
    partBytes = parts > 1 ? text.size() / parts + 1 : text.size() + 1;
  }
  std::vector<Part> cut;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = std::numeric_limits<std::size_t>::max();
    if (partBytes < text.size() - begin) {
      const std::size_t lineEnd = text.find('\n', begin + partBytes - 1);
      end = lineEnd == std::string_view::npos ? std::numeric_limits<std::size_t>::max()
                                              : lineEnd + 1;
    }
    cut.emplace_back();
    cut.back().begin = begin;
    cut.back().end = end;
    begin = end;
  }
  return cut;
}

}  // namespace

MeasurementSeries ReadMeasurementSeries(const std::string& path, std::FILE* warnings,
                                        std::size_t capacity, std::size_t partBytes) {
  MeasurementSeries series;
  std::vector<Part> parts;
  FreeFormatReader::Position at;
  std::size_t joined = 0, total = 0;
  {
    const FreeFormatReader whole = FreeFormatReader::Open(path);
    parts = CutIntoParts(whole.text(), partBytes);
    if (parts.size() <= 1) {
      FreeFormatReader reader = whole.Share();
      ReadOneByOne(reader, warnings, capacity, series);
      return series;
    }
    ParallelFor(parts.size(), [&](std::size_t k) {
      Part& part = parts[k];
      FreeFormatReader own = whole.Share();
      own.MoveTo({part.begin, 1, 0});
      // A measurement line has at least 4 characters ("1 1" and its LF).
      const std::size_t bytes = std::min(part.end, whole.text().size()) - part.begin;
      const std::size_t expected = std::min(capacity, bytes / 4 + 1);
      part.values.year.reserve(expected);
      part.values.fractionalDay.reserve(expected);
      part.quiet = ReadQuietly(own, part.end, part.values);
      part.reached = own.position();
    });

    // Checked in file order, where the line each part starts on is known.
    FreeFormatReader reader = whole.Share();
    for (; joined < parts.size(); ++joined) {
      Part& part = parts[joined];
      if (part.quiet && part.begin == at.offset) {
        // Its lines were counted from 1 at its start.
        if (part.reached.lastItemLine == 0)
          part.reached.lastItemLine = at.lastItemLine;
        else
          part.reached.lastItemLine += at.line - 1;
        part.reached.line += at.line - 1;
      } else {
        // Read again from where the read before it ended.
        part.values = {};
        reader.MoveTo(at);
        part.quiet = ReadQuietly(reader, part.end, part.values);
        part.reached = reader.position();
      }
      // Whatever is reported from here on is reported as a read of the
      // whole file one measurement after the other reports it.
      if (!part.quiet || total + part.values.year.size() > capacity) {
        JoinParts(parts, joined, total, series);
        reader.MoveTo(at);
        ReadOneByOne(reader, warnings, capacity, series);
        return series;
      }
      total += part.values.year.size();
      at = part.reached;
    }
  }
  // The text is done with: its memory goes before the columns are joined.
  JoinParts(parts, joined, total, series);
  return series;
}

}  // namespace no2avk
