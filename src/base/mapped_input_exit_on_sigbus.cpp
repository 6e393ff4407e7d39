#include "base/mapped_input_exit_on_sigbus.hpp"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "base/pending_files.hpp"
#include "base/run_error.hpp"

namespace no2avk {
namespace {

// Every input of a run open at once (the series, four tables, twelve maps),
// with room to spare.
constexpr int SlotCount = 32;

struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> start{0};  // 0 while being filled or emptied
  std::atomic<std::size_t> size{0};
  std::atomic<int> fd{-1};  // the file itself, for its length now
  char path[PATH_MAX];
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "the signal handler reads them");

Slot g_slots[SlotCount];
struct sigaction g_previous;

// Threads that meet a shortened input at once: the first one reports and
// ends the run, the others wait for that end, so that the line is written
// whole and once.
std::atomic<bool> g_reporting{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler sets it");
char g_line[PATH_MAX + 160];

char* Put(char* to, const char* text, std::size_t length) {
  std::memcpy(to, text, length);
  return to + length;
}

// The first byte no longer in the file, counted from 1 as lines are. The
// fault itself is seldom there: the page holding the new end reads on as
// zeros, and the reader meets the cut where the next page begins.
std::uintptr_t FirstMissingByte(const Slot& slot, std::uintptr_t faultOffset) {
  struct stat now {};
  if (::fstat(slot.fd.load(), &now) == 0 && now.st_size >= 0 &&
      static_cast<std::uintptr_t>(now.st_size) <= faultOffset)
    return static_cast<std::uintptr_t>(now.st_size) + 1;
  return faultOffset + 1;
}

[[noreturn]] void ReportShortenedInput(const Slot& slot, std::uintptr_t faultOffset) {
  if (g_reporting.exchange(true))
    for (;;) ::pause();
  // The line of the lost byte cannot be told (the text before it may be
  // gone too): its offset stands in for it.
  static constexpr char Prefix[] = "no2avk: ";
  static constexpr char Byte[] = ": byte ";
  static constexpr char Suffix[] =
      ": expected the rest of the file, found it cut short while it was read\n";
  char digits[24];
  char* first = digits + sizeof digits;
  std::uintptr_t number = FirstMissingByte(slot, faultOffset);
  do *--first = static_cast<char>('0' + number % 10);
  while ((number /= 10) != 0);
  char* end = Put(g_line, Prefix, sizeof Prefix - 1);
  end = Put(end, slot.path, std::strlen(slot.path));
  end = Put(end, Byte, sizeof Byte - 1);
  end = Put(end, first, static_cast<std::size_t>(digits + sizeof digits - first));
  end = Put(end, Suffix, sizeof Suffix - 1);
  // One write: a line that stderr takes in part is not written again.
  [[maybe_unused]] const ssize_t written =
      ::write(STDERR_FILENO, g_line, static_cast<std::size_t>(end - g_line));
  CleanUpPendingFiles();
  ::_exit(ExitInputError);
}

extern "C" void ShortenedInput(int signalNumber, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (const Slot& slot : g_slots) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start != 0 && address >= start && address - start < slot.size.load())
      ReportShortenedInput(slot, address - start);
  }
  // Not an input: SIGBUS goes back to whoever handled it before (the
  // default, a debugger's or a fuzzer's handler). A fault repeats on return
  // and reaches it; a sent signal is sent again.
  (void)context;
  ::sigaction(signalNumber, &g_previous, nullptr);
  if (info->si_code <= 0) ::raise(signalNumber);
}

void InstallShortenedInputHandler() {
  struct sigaction action {};
  action.sa_sigaction = ShortenedInput;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

std::unique_ptr<const MappedInputExitOnSigbus> MappedInputExitOnSigbus::Map(
    int fd, std::size_t size, const std::string& path) {
  if (size == 0 || path.size() >= PATH_MAX) return nullptr;
  static std::once_flag handler;
  std::call_once(handler, InstallShortenedInputHandler);
  int slot = 0;
  for (bool expected = false; slot < SlotCount; ++slot, expected = false)
    if (g_slots[slot].taken.compare_exchange_strong(expected, true)) break;
  if (slot == SlotCount) return nullptr;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  void* start = own < 0 ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) {
    if (own >= 0) ::close(own);
    g_slots[slot].taken.store(false);
    return nullptr;
  }
  g_slots[slot].fd.store(own);
  std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
  g_slots[slot].size.store(size);
  g_slots[slot].start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
  return std::unique_ptr<const MappedInputExitOnSigbus>(
      new MappedInputExitOnSigbus(start, size, slot));
}

MappedInputExitOnSigbus::~MappedInputExitOnSigbus() {
  g_slots[slot_].start.store(0, std::memory_order_release);
  ::munmap(start_, size_);
  ::close(g_slots[slot_].fd.exchange(-1));
  g_slots[slot_].taken.store(false);
}

}  // namespace no2avk
