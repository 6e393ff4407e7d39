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
  // Creates both temporary files in `directory` ("" for the current one),
  // with the mode (and, where the user may give them, the owner and group)
  // of the earlier result files, and prepares their headers. A result name
  // taken by a directory or a symbolic link is refused before anything is
  // created. Throws RunError (exit status 3).
  explicit ResultFiles(const ResultHeader& header, const std::string& directory = "");
  // Removes the temporary files unless Close has renamed them.
  ~ResultFiles();
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;

  enum class Which { Kernel, Profile };

  // Records of a fixed length go straight to their place in the file: the
  // headers are written first, then each text lands `offset` bytes after
  // its file's header. WriteAt is safe from several threads at once, for
  // either file. A failed write, or one that makes no progress, throws
  // RunError (exit status 3).
  void WriteHeaders();
  void WriteAt(Which file, std::uint64_t offset, std::string_view text);
  // Sets aside room for `bytes` after the header, so that a disk without
  // room for the results says so before any record is written. A file
  // system that cannot set room aside is no failure.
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
