#pragma once
// The two result files of a run. Both are written under temporary names in
// the working directory and renamed over "no2_avk_output.dat" and
// "no2_prof_output.dat" only when both are complete, so a run that fails
// (a write error, a full disk, a signal) leaves the results of an earlier run
// exactly as they were and no temporary file behind.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "output/result_records.hpp"

namespace no2avk {

class ResultFiles {
 public:
  // Creates both temporary files in `directory` ("" for the current one) and
  // writes their headers. Throws RunError (exit status 3).
  explicit ResultFiles(const ResultHeader& header, const std::string& directory = "");
  // Removes the temporary files unless Close has renamed them.
  ~ResultFiles();
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;

  // One record line to each file from its two parts (the record lead and the
  // 60 layer fields), CR LF added.
  void WriteRecords(std::string_view lead, std::string_view kernelFields,
                    std::string_view profileFields);

  // Text for one file. The two files may be written from two threads.
  enum class Which { Kernel, Profile };
  void Append(Which file, std::string_view text);

  // Records of a fixed length go straight to their place in the file: what
  // Append has buffered (the header) is written out first, then each text
  // lands `offset` bytes after it. Safe from several threads at once, for
  // either file. A failed or short write throws, as Append does.
  void WriteAppended();
  void WriteAt(Which file, std::uint64_t offset, std::string_view text);
  // Sets aside room for `bytes` after the appended text, so that a disk
  // without room for the results says so before any record is written.
  // A file system that cannot set room aside is no failure.
  void Reserve(Which file, std::uint64_t bytes);

  // Flushes and closes both, then renames them into place under the working
  // directory's lock; when the second rename fails, the earlier kernel file
  // is put back. Throws RunError (exit status 3).
  void Close();

 private:
  class File;
  std::string directory_;
  std::unique_ptr<File> kernel_;
  std::unique_ptr<File> profile_;
};

}  // namespace no2avk
