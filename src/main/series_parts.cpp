#include "main/series_parts.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/parallel_for.hpp"
#include "base/usable_cores.hpp"
#include "main/series_grammar.hpp"

namespace no2avk {
namespace {

// A stretch of the file read on its own, from the start of a line. Its
// measurements count only if the read before it ends where it begins: a
// measurement may go on into the next lines, so a cut at a line start is
// only a guess at where a read starts.
struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  SeriesValues values;
  FreeFormatReader::Position reached;
  bool quiet = false;
};

// Below this a file is read in one piece: threads would cost more than
// they save.
constexpr std::size_t MinPartBytes = std::size_t{1} << 19;
// A generous length of a measurement line ("2013 100.123456789" and its
// line end): the first round covers what `capacity` such lines take.
constexpr std::size_t BytesPerMeasurement = 32;

// The part from `begin` to the end of the line that holds byte
// begin + partBytes - 1, or to the end of the file.
Part PartFrom(std::string_view text, std::size_t begin, std::size_t partBytes) {
  Part part;
  part.begin = begin;
  part.end = std::numeric_limits<std::size_t>::max();
  if (partBytes < text.size() - begin) {
    const std::size_t lineEnd = text.find('\n', begin + partBytes - 1);
    if (lineEnd != std::string_view::npos) part.end = lineEnd + 1;
  }
  return part;
}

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
    const auto data =
        reinterpret_cast<std::uintptr_t>((series.*Columns[job / PiecesPerColumn]).data());
    const std::uintptr_t begin = (data + page - 1) / page * page;
    const std::uintptr_t end = (data + count * sizeof(double)) / page * page;
    const std::uintptr_t piece = ((end - begin) / PiecesPerColumn + page) / page * page;
    const std::uintptr_t from = begin + job % PiecesPerColumn * piece;
    if (from < end)
      ::madvise(reinterpret_cast<void*>(from), std::min(piece, end - from), MADV_POPULATE_WRITE);
  });
}

// The measurements of parts[0, count) one after the other in `series`:
// copied side by side into columns whose pages are there before the copy,
// with room for `room` measurements in all.
void JoinParts(std::vector<Part>& parts, std::size_t count, std::size_t total, std::size_t room,
               MeasurementSeries& series) {
  for (const auto column : Columns) (series.*column).reserve(std::max(total, room));
  if (total > 0) ProvidePages(series, total);
  for (const auto column : Columns) (series.*column).resize(total);
  std::vector<std::size_t> offsets(count + 1, 0);
  for (std::size_t k = 0; k < count; ++k) offsets[k + 1] = offsets[k] + parts[k].values.year.size();
  ParallelFor(count, [&](std::size_t k) {
    SeriesValues& from = parts[k].values;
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

// Where a part's read ended, in lines of the file: its reader counted them
// from 1 at the part's start, which is where the read before it ended (`at`).
FreeFormatReader::Position InLinesOfTheFile(FreeFormatReader::Position reached,
                                            FreeFormatReader::Position at) {
  // No item read: the last item is still the one before the part.
  reached.lastItemLine = reached.lastItemLine == 0 ? at.lastItemLine
                                                   : reached.lastItemLine + at.line - 1;
  reached.line += at.line - 1;
  return reached;
}

// The joining rule. A part read on its own counts as it was read only when
// its read went without a report and began where the read before it ended
// (`at`): a cut at a line start is only a guess at where a read starts.
// Any other part is read again from `at` with `reader`. Either way its
// values then follow on those before it, and its position is in the file.
void JoinAt(FreeFormatReader::Position at, FreeFormatReader& reader, std::size_t limit,
            Part& part) {
  if (part.quiet && part.begin == at.offset) {
    part.reached = InLinesOfTheFile(part.reached, at);
    return;
  }
  part.values = {};
  reader.MoveTo(at);
  part.quiet = ReadMeasurementsQuietly(reader, part.end, limit, part.values);
  part.reached = reader.position();
}

}  // namespace

SeriesRead ReadSeriesInParts(const FreeFormatReader& whole, std::size_t capacity,
                             std::size_t partBytes) {
  const std::string_view text = whole.text();
  const std::size_t threads = RunThreads();
  // The bytes that `capacity` measurements of usual lines take, or the
  // whole file when it is shorter.
  const std::size_t reach = capacity > text.size() / BytesPerMeasurement
                                ? text.size()
                                : capacity * BytesPerMeasurement;
  SeriesRead read;
  FreeFormatReader reader = whole.Share();
  if (partBytes == 0) {
    const std::size_t parts = std::min(threads, reach / MinPartBytes);
    partBytes = parts > 1 ? reach / parts + 1 : text.size() + 1;
  }
  if (partBytes >= text.size()) {
    read.end = ReadMeasurements(reader, capacity, read.series);
    return read;
  }

  std::vector<Part> parts;
  FreeFormatReader::Position at;  // where the read of the joined parts ends
  std::size_t joined = 0, total = 0;
  // Taken one by one from here on, as a read of the whole file one
  // measurement after the other reads them; `room` is what it may add.
  const auto readOnFromHere = [&](std::size_t room) {
    JoinParts(parts, joined, total, room, read.series);
    reader.MoveTo(at);
    read.end = ReadMeasurements(reader, capacity, read.series);
    return std::move(read);
  };
  // A round is a part a thread, or more small parts up to the reach.
  const std::size_t partsPerRound = std::max(threads, reach / partBytes + 1);
  for (std::size_t next = 0; next < text.size();) {
    const std::size_t first = parts.size();
    for (; parts.size() - first < partsPerRound && next < text.size(); next = parts.back().end)
      parts.push_back(PartFrom(text, next, partBytes));
    ParallelFor(parts.size() - first, [&](std::size_t k) {
      Part& part = parts[first + k];
      FreeFormatReader own = whole.Share();
      own.MoveTo({part.begin, 1, 0});
      // A measurement line has at least 4 characters ("1 1" and its LF).
      const std::size_t bytes = std::min(part.end, text.size()) - part.begin;
      const std::size_t expected = std::min(capacity, bytes / 4) + 1;
      part.values.year.reserve(expected);
      part.values.fractionalDay.reserve(expected);
      part.quiet = ReadMeasurementsQuietly(own, part.end, capacity + 1, part.values);
      part.reached = own.position();
    });

    // Joined in file order, where the end of the read before each is known.
    for (; joined < parts.size(); ++joined) {
      Part& part = parts[joined];
      JoinAt(at, reader, capacity + 1, part);
      // Whatever is reported from here on is reported as the read from the
      // top reports it.
      if (!part.quiet) return readOnFromHere(total);
      if (total + part.values.year.size() > capacity) return readOnFromHere(capacity);
      total += part.values.year.size();
      at = part.reached;
    }
    // Full: what follows is only looked at, for the warning.
    if (total == capacity && next < text.size()) return readOnFromHere(capacity);
  }
  JoinParts(parts, joined, total, total, read.series);
  return read;
}

}  // namespace no2avk
