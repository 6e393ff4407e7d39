#include "base/mapped_file.hpp"

#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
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
  char path[PATH_MAX];
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free, "the signal handler reads them");

Slot g_slots[SlotCount];
struct sigaction g_previous;

void WriteAll(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t done = ::write(STDERR_FILENO, text, length);
    if (done <= 0) return;
    text += done;
    length -= static_cast<std::size_t>(done);
  }
}

extern "C" void ShortenedInput(int signalNumber, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start != 0 && address >= start && address - start < slot.size.load()) {
      // The line of the lost byte cannot be told (the text before it may be
      // gone too): its offset stands in for it.
      static constexpr char Prefix[] = "no2avk: ";
      static constexpr char Byte[] = ": byte ";
      static constexpr char Suffix[] = ": expected the rest of the file, found it cut short while it was read\n";
      char digits[24];
      char* first = digits + sizeof digits;
      std::uintptr_t offset = address - start + 1;
      do *--first = static_cast<char>('0' + offset % 10);
      while ((offset /= 10) != 0);
      WriteAll(Prefix, sizeof Prefix - 1);
      WriteAll(slot.path, std::strlen(slot.path));
      WriteAll(Byte, sizeof Byte - 1);
      WriteAll(first, static_cast<std::size_t>(digits + sizeof digits - first));
      WriteAll(Suffix, sizeof Suffix - 1);
      CleanUpPendingFiles();
      ::_exit(ExitInputError);
    }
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

std::unique_ptr<const MappedFile> MappedFile::Map(int fd, std::size_t size,
                                                  const std::string& path) {
  if (size == 0 || path.size() >= PATH_MAX) return nullptr;
  static std::once_flag handler;
  std::call_once(handler, InstallShortenedInputHandler);
  int slot = 0;
  for (bool expected = false; slot < SlotCount; ++slot, expected = false)
    if (g_slots[slot].taken.compare_exchange_strong(expected, true)) break;
  if (slot == SlotCount) return nullptr;
  void* start = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (start == MAP_FAILED) {
    g_slots[slot].taken.store(false);
    return nullptr;
  }
  std::memcpy(g_slots[slot].path, path.c_str(), path.size() + 1);
  g_slots[slot].size.store(size);
  g_slots[slot].start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
  return std::unique_ptr<const MappedFile>(new MappedFile(start, size, slot));
}

MappedFile::~MappedFile() {
  g_slots[slot_].start.store(0, std::memory_order_release);
  ::munmap(start_, size_);
  g_slots[slot_].taken.store(false);
}

}  // namespace no2avk
