#pragma once
// The tool's own way from the loaded tables to the record lines. Within a
// run a measurement's kernel and profile depend only on its table pair and
// its clamped day, so every (pair, day) that occurs is computed once and
// formatted once (the record cache and its fields), and the record lines
// are copies of that text, written side by side in slices.
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/station.hpp"
#include "interp/chain_types.hpp"
#include "output/result_files.hpp"
#include "tables/albedo_climatology.hpp"
#include "tables/lookup_table.hpp"

namespace no2avk {

// The measurements of a run as read (day numbers unclamped), one column
// each, all of the same length.
struct MeasurementColumns {
  std::span<const double> year;
  std::span<const double> fractionalDay;
  std::span<const double> dayNumber;
  std::span<const double> utHour;
};

// What the records of a run are made of, once the inputs are loaded.
struct MemoisedRun {
  const LookupTables& tables;
  LayerHeights heights;
  Station station;  // clamped for every look-up
  double wavelength;
  std::int32_t profileUnit;
  std::int32_t albedoMode;  // 1: the climatology's albedo of the day's month
  double albedo;            // otherwise this one
  const AlbedoClimatology& climatology;
  MeasurementColumns measurements;
};

// Writes the record lines of every measurement into both files, in series
// order, after their headers.
void WriteMemoisedRecords(const MemoisedRun& run, ResultFiles& files);

}  // namespace no2avk
