// Preloaded into the real executable by the changed-input tests
// (LD_PRELOAD): changes one input right after the tool has opened and
// mapped it, as another program may while a run reads it (dd conv=notrunc,
// an editor saving over it, a copy renamed into place). Driven by:
//
//   NO2AVK_CHANGE_FILE=PATH   the input to change (any name of the file)
//   NO2AVK_CHANGE_HOW=HOW     rewrite: its own bytes written over it in
//                             place, so that only its times change;
//                             append: a line added at its end;
//                             garble: an x written over its middle byte,
//                             which the read then meets;
//                             truncate: cut at the page boundary nearest
//                             below its middle, so that the read meets the
//                             end of the mapped file;
//                             replace: a copy of it renamed over its name,
//                             the same bytes in another inode;
//                             replace-keeping-times: the same, the copy with
//                             the size and times of the file (cp -p, then
//                             mv over it)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_done{false};

std::string Contents(const char* path) {
  std::string bytes;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

bool WriteAt(int fd, const std::string& bytes, off_t at) {
  return ::pwrite(fd, bytes.data(), bytes.size(), at) == static_cast<ssize_t>(bytes.size());
}

void Change(const char* path, const std::string& how) {
  const std::string bytes = Contents(path);
  bool done = false;
  if (how == "rewrite" || how == "append" || how == "garble") {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    done = fd >= 0 && (how == "rewrite"  ? WriteAt(fd, bytes, 0)
                       : how == "append" ? WriteAt(fd, "\n", static_cast<off_t>(bytes.size()))
                                         : WriteAt(fd, "x", static_cast<off_t>(bytes.size() / 2)));
    if (fd >= 0) ::close(fd);
  } else if (how == "truncate") {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    done = ::truncate(path, static_cast<off_t>(bytes.size() / 2 / page * page)) == 0;
  } else if (how == "replace" || how == "replace-keeping-times") {
    const std::string copy = std::string(path) + ".new";
    struct stat original {};
    const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    done = fd >= 0 && WriteAt(fd, bytes, 0) && ::stat(path, &original) == 0;
    if (done && how == "replace-keeping-times") {
      const struct timespec times[2] = {original.st_atim, original.st_mtim};
      done = ::futimens(fd, times) == 0;
    }
    if (fd >= 0) ::close(fd);
    done = done && ::rename(copy.c_str(), path) == 0;
  }
  if (!done) {
    std::fprintf(stderr, "change shim: cannot %s %s\n", how.c_str(), path);
    std::abort();
  }
}

}  // namespace

// The tool closes its descriptor of an input right after mapping it (the
// mapping keeps one of its own): the first close of the target is that
// moment. Interposing on mmap itself would reach the sanitizer runtimes'
// own start-up.
extern "C" int close(int fd) {
  using Function = int (*)(int);
  static const auto real = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, "close"));
  const char* const path = std::getenv("NO2AVK_CHANGE_FILE");
  const char* const how = std::getenv("NO2AVK_CHANGE_HOW");
  if (path != nullptr && how != nullptr && !g_done.load()) {
    struct stat closed {
    }, target{};
    if (::fstat(fd, &closed) == 0 && ::stat(path, &target) == 0 && closed.st_dev == target.st_dev &&
        closed.st_ino == target.st_ino && !g_done.exchange(true))
      Change(path, how);
  }
  return real(fd);
}
