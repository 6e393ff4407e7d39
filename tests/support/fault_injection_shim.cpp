// Preloaded into the real executable by the write-fault tests (LD_PRELOAD):
// makes chosen calls of the file system fail, throw, or wait, as a file
// system without hard links, a failing disk, a fault inside the tool or a
// second run in the same directory would. Driven by environment variables:
//
//   NO2AVK_FAULT_LINK=ERRNO        every link() fails with ERRNO (EPERM, ...),
//                                  or, for "pause", waits (see below), then links
//   NO2AVK_FAULT_RENAME=RULE,...   RULE is SUFFIX[#N]=ACTION: the N-th rename
//                                  (every one without #N) whose destination
//                                  ends with SUFFIX fails with the errno
//                                  ACTION names, throws (ACTION "throw"), ends
//                                  in std::terminate with that exception
//                                  (ACTION "terminate", as an exception out
//                                  of a noexcept function does), or waits
//                                  (ACTION "pause", see below)
//   NO2AVK_FAULT_UNLINK=SUFFIX=ERRNO  unlink() of a path ending with SUFFIX
//                                  fails with ERRNO, or, for "pause", waits
//                                  (see below), then unlinks
//   NO2AVK_FAULT_OPEN_THROW=TEXT   open() of a path containing TEXT throws
//   NO2AVK_FAULT_PAUSED=FILE       "pause" creates FILE, then waits until
//   NO2AVK_FAULT_RESUME=FILE       FILE exists (at most a minute)
//   NO2AVK_FAULT_FLOCK_MARK=FILE   flock() creates FILE before it locks
//   NO2AVK_FAULT_FALLOCATE=ERRNO   every fallocate() fails with ERRNO
//   NO2AVK_FAULT_PWRITE=ACTION     the first pwrite() writes nothing and
//                                  returns 0 (ACTION "zero"), waits (ACTION
//                                  "pause") and then writes, or crashes:
//                                  touches memory that is not there (ACTION
//                                  "segv"), runs an illegal instruction
//                                  ("ill") or a breakpoint ("trap", x86);
//                                  every pwrite() fails with the errno ACTION
//                                  names otherwise
//   NO2AVK_FAULT_ANON_MMAP=ERRNO   every anonymous mmap() of 1 MiB or more
//                                  fails with ERRNO (ENOMEM: memory runs out)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace {

int ErrnoNamed(std::string_view name) {
  constexpr std::pair<std::string_view, int> Known[] = {
      {"EPERM", EPERM}, {"EIO", EIO},       {"EACCES", EACCES}, {"EXDEV", EXDEV},
      {"EROFS", EROFS}, {"ENOSPC", ENOSPC}, {"EBUSY", EBUSY},   {"ENOMEM", ENOMEM},
      {"EOPNOTSUPP", EOPNOTSUPP}};
  for (const auto& [known, value] : Known)
    if (known == name) return value;
  std::fprintf(stderr, "fault shim: unknown errno name %.*s\n", static_cast<int>(name.size()),
               name.data());
  std::abort();
}

bool Exists(const char* path) { return ::access(path, F_OK) == 0; }

void Touch(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void Pause() {
  const char* paused = std::getenv("NO2AVK_FAULT_PAUSED");
  const char* resume = std::getenv("NO2AVK_FAULT_RESUME");
  if (paused) Touch(paused);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (resume && !Exists(resume) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Renames made so far to each rule's destination, by rule position.
constexpr int MaxRules = 16;
std::atomic<int> g_renameCounts[MaxRules];

// What the rules say for a rename to `to`: "" for nothing, else the action.
std::string RenameAction(const char* to) {
  const char* rules = std::getenv("NO2AVK_FAULT_RENAME");
  if (!rules) return "";
  const std::string_view destination(to);
  std::string_view rest(rules);
  std::string action;
  for (int index = 0; !rest.empty() && index < MaxRules; ++index) {
    const std::size_t comma = rest.find(',');
    const std::string_view rule = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const std::size_t equals = rule.find('=');
    std::string_view suffix = rule.substr(0, equals);
    int nth = 0;
    if (const std::size_t hash = suffix.find('#'); hash != std::string_view::npos) {
      nth = std::atoi(std::string(suffix.substr(hash + 1)).c_str());
      suffix = suffix.substr(0, hash);
    }
    if (!destination.ends_with(suffix)) continue;
    const int count = g_renameCounts[index].fetch_add(1) + 1;
    if (action.empty() && (nth == 0 || nth == count)) action = std::string(rule.substr(equals + 1));
  }
  return action;
}

[[noreturn]] void ThrowFault(const char* call) {
  throw std::runtime_error(std::string("injected fault in ") + call);
}

// The exception leaves a noexcept function: std::terminate, with it current.
void TerminateWithFault(const char* call) noexcept { ThrowFault(call); }

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int OpenWithFaults(const char* name, const char* path, int flags, mode_t mode) {
  using OpenFunction = int (*)(const char*, int, ...);
  const char* text = std::getenv("NO2AVK_FAULT_OPEN_THROW");
  if (text && std::strstr(path, text)) ThrowFault("open");
  return Next<OpenFunction>(name)(path, flags, mode);
}

// The first call of a one-time action takes it; the others pass.
std::atomic<bool> g_pwriteActionTaken{false};

ssize_t PwriteWithFaults(const char* name, int fd, const void* data, size_t count, off_t offset) {
  if (const char* action = std::getenv("NO2AVK_FAULT_PWRITE")) {
    const std::string_view what(action);
    const bool once = what == "zero" || what == "pause" || what == "segv" || what == "ill" ||
                      what == "trap";
    if (!once) {
      errno = ErrnoNamed(what);
      return -1;
    }
    if (!g_pwriteActionTaken.exchange(true)) {
      if (what == "zero") return 0;
      if (what == "segv") {
        // An address of the first page, which is never mapped.
        volatile std::uintptr_t nowhere = 8;
        *reinterpret_cast<volatile int*>(nowhere) = 1;
      }
      if (what == "ill") __builtin_trap();
#if defined(__x86_64__) || defined(__i386__)
      if (what == "trap") asm volatile("int3");
#endif
      if (what == "pause") Pause();
    }
  }
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>(name)(fd, data, count, offset);
}

int FallocateWithFaults(const char* name, int fd, int mode, off_t offset, off_t length) {
  if (const char* err = std::getenv("NO2AVK_FAULT_FALLOCATE")) {
    errno = ErrnoNamed(err);
    return -1;
  }
  return Next<int (*)(int, int, off_t, off_t)>(name)(fd, mode, offset, length);
}

void* MmapWithFaults(const char* name, void* at, size_t length, int protection, int flags, int fd,
                     off_t offset) {
  const char* err = std::getenv("NO2AVK_FAULT_ANON_MMAP");
  if (err && (flags & MAP_ANONYMOUS) && length >= (size_t{1} << 20)) {
    errno = ErrnoNamed(err);
    return MAP_FAILED;
  }
  return Next<void* (*)(void*, size_t, int, int, int, off_t)>(name)(at, length, protection, flags,
                                                                    fd, offset);
}

}  // namespace

extern "C" {

int link(const char* from, const char* to) noexcept {
  if (const char* name = std::getenv("NO2AVK_FAULT_LINK")) {
    if (std::string_view(name) != "pause") {
      errno = ErrnoNamed(name);
      return -1;
    }
    Pause();
  }
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  return PwriteWithFaults("pwrite", fd, data, count, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t count, off_t offset) {
  return PwriteWithFaults("pwrite64", fd, data, count, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
  return FallocateWithFaults("fallocate", fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
  return FallocateWithFaults("fallocate64", fd, mode, offset, length);
}

void* mmap(void* at, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  return MmapWithFaults("mmap", at, length, protection, flags, fd, offset);
}

void* mmap64(void* at, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
  return MmapWithFaults("mmap64", at, length, protection, flags, fd, offset);
}

// The C library declares rename() as never throwing; the shim's own name for
// it lets a "throw" leave it, as a fault deep inside a run would.
int RenameWithFaults(const char* from, const char* to) __asm__("rename");
int RenameWithFaults(const char* from, const char* to) {
  const std::string action = RenameAction(to);
  if (action == "throw") ThrowFault("rename");
  if (action == "terminate") TerminateWithFault("rename");
  if (action == "pause") Pause();
  if (!action.empty() && action != "pause") {
    errno = ErrnoNamed(action);
    return -1;
  }
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) noexcept {
  if (const char* rule = std::getenv("NO2AVK_FAULT_UNLINK")) {
    const std::string_view text(rule);
    const std::size_t equals = text.find('=');
    if (std::string_view(path).ends_with(text.substr(0, equals))) {
      if (text.substr(equals + 1) == "pause") {
        Pause();
      } else {
        errno = ErrnoNamed(text.substr(equals + 1));
        return -1;
      }
    }
  }
  return Next<int (*)(const char*)>("unlink")(path);
}

int flock(int fd, int operation) noexcept {
  if (const char* mark = std::getenv("NO2AVK_FAULT_FLOCK_MARK")) Touch(mark);
  return Next<int (*)(int, int)>("flock")(fd, operation);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenWithFaults("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return OpenWithFaults("open64", path, flags, mode);
}

}  // extern "C"
