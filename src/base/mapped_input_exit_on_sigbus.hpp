#pragma once
// An input file mapped into memory for reading, whose SIGBUS ends the run
// with an input error. The page cache is read in place, with no copy and
// no fresh memory to fault in, which is most of what reading the look-up
// tables and maps costs a short run.
//
// A mapped file that another program shortens while it is read would end
// the run with SIGBUS. While a mapping lives, its range is registered, and
// the process's SIGBUS handler (installed with the first mapping) ends the
// run on a SIGBUS inside it as a changed input does: one line on stderr
// that names the file and the first byte no longer in it, the run's pending
// files removed, exit status 2. Threads that meet the cut at once write one
// line between them.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace no2avk {

class MappedInputExitOnSigbus {
 public:
  // Maps `size` bytes of the open regular file `fd` (the descriptor may be
  // closed afterwards: the mapping keeps one of its own). Null when the
  // file cannot be mapped (an empty file, a file system without mmap, no
  // registry slot free): the caller reads it.
  static std::unique_ptr<const MappedInputExitOnSigbus> Map(int fd, std::size_t size,
                                                            const std::string& path);
  ~MappedInputExitOnSigbus();
  MappedInputExitOnSigbus(const MappedInputExitOnSigbus&) = delete;
  MappedInputExitOnSigbus& operator=(const MappedInputExitOnSigbus&) = delete;

  std::string_view text() const { return {static_cast<const char*>(start_), size_}; }

 private:
  MappedInputExitOnSigbus(void* start, std::size_t size, int slot)
      : start_(start), size_(size), slot_(slot) {}
  void* start_;
  std::size_t size_;
  int slot_;
};

}  // namespace no2avk
