#pragma once
// Test support for the failure tests of the real executable: an example
// working directory made once and copied per case, earlier result files with
// known bytes, edits of input files by line and item, and the checks that a
// failed run names its fault in one line and leaves every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

namespace testsupport {

inline constexpr const char* KernelResult = "no2_avk_output.dat";
inline constexpr const char* ProfileResult = "no2_prof_output.dat";

// Writes a complete example working directory into `dir` with the example
// generator; `args` are its options.
inline void MakeExample(const fs::path& dir, const std::string& args) {
  const std::string command = std::string("'") + NO2AVK_EXAMPLE_EXE + "' '" + dir.string() +
                              "' " + args + " >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// An example for 440 nm without the maps of the 494 nm set, which such a run
// never opens: a smaller directory to copy for every case.
inline void MakeExample380(const fs::path& dir, const std::string& args) {
  MakeExample(dir, args);
  for (int month = 1; month <= 12; ++month) {
    char name[32];
    std::snprintf(name, sizeof name, "albedo_%02d_494nm.dat", month);
    fs::remove(dir / name);
  }
}

// The regular files of `from` (not recursive) copied into `to`.
inline void CopyFiles(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::directory_iterator(from))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), to / entry.path().filename(),
                    fs::copy_options::overwrite_existing);
}

// Result files of an earlier run; a failed run must leave these bytes.
inline void PutEarlierResults(const fs::path& dir) {
  WriteFile(dir / KernelResult, "% earlier kernels\r\n  2012      1.00000         0.1000E+01\r\n");
  WriteFile(dir / ProfileResult, "% earlier profiles\r\n  2012      1.00000         0.2000E+12\r\n");
}

// Names of temporary result files (".no2_avk_output.dat.PID.N.tmp").
inline std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.front() == '.' && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Byte offset of the start of line `line` (from 1).
inline std::size_t LineStart(const std::string& text, int line) {
  std::size_t pos = 0;
  for (int n = 1; n < line; ++n) {
    pos = text.find('\n', pos);
    if (pos == std::string::npos) ADD_FAILURE() << "the text has no line " << line;
    if (pos == std::string::npos) return text.size();
    ++pos;
  }
  return pos;
}

// Byte offset of the start of item `item` (from 1, blank separated) of line `line`.
inline std::size_t ItemStart(const std::string& text, int line, int item) {
  std::size_t pos = LineStart(text, line);
  for (int n = 0; n < item; ++n) {
    if (n > 0) pos = text.find_first_of(" \n", pos);
    pos = text.find_first_not_of(' ', pos);
    if (pos == std::string::npos || text[pos] == '\n') {
      ADD_FAILURE() << "line " << line << " has no item " << item;
      return text.size();
    }
  }
  return pos;
}

// `text` with line `line` (from 1, without its line end) replaced.
inline std::string ReplaceLine(const std::string& text, int line, std::string_view with) {
  const std::size_t start = LineStart(text, line);
  const std::size_t end = std::min(text.find('\n', start), text.size());
  return text.substr(0, start) + std::string(with) + text.substr(end);
}

// The tool run in `dir`; killed after two minutes (exit status 137), so that
// a run that hangs fails its case instead of stalling the suite.
inline RunResult RunTool(const fs::path& dir) {
  return RunIn(dir, "timeout", std::string("-s KILL 120 '") + NO2AVK_EXE + "'");
}

inline bool IsOnePrintableLine(const std::string& text) {
  if (text.empty() || text.back() != '\n') return false;
  return std::all_of(text.begin(), text.end() - 1, [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  });
}

// Names added, removed or changed between two snapshots ("" when equal);
// the bytes themselves are not shown, the tables are megabytes long.
inline std::string SnapshotDifference(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::string difference;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end())
      difference += " removed " + name + ";";
    else if (found->second != bytes)
      difference += " changed " + name + ";";
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) difference += " created " + name + ";";
  return difference;
}

}  // namespace testsupport
