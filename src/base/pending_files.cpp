#include "base/pending_files.hpp"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/cleanup_signals.hpp"

namespace no2avk {
namespace {

// Busy: being filled, or its file being handled. Handled: a cleanup has
// dealt with the file; the slot is free again once its owner lets go.
enum SlotState : int { Free, Busy, Remove, Restore, Handled };

// Two temporary files and the kept earlier kernel file, with room to spare.
constexpr int SlotCount = 4;

struct Slot {
  std::atomic<int> state{Free};
  char path[PATH_MAX];
  char target[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the flags");

Slot g_slots[SlotCount];

bool Fits(const std::string& path) { return path.size() < PATH_MAX; }

}  // namespace

PendingFile::PendingFile(const std::string& path) {
  if (!Fits(path)) return;
  for (int i = 0; i < SlotCount; ++i) {
    int expected = Free;
    if (g_slots[i].state.compare_exchange_strong(expected, Busy, std::memory_order_acquire)) {
      std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
      g_slots[i].state.store(Remove, std::memory_order_release);
      slot_ = i;
      return;
    }
  }
  throw std::logic_error("more pending files than the registry holds");
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Undo();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

// Each of the three below runs with the signals from outside held, so that a
// cleanup on this thread never meets its slot half changed: marked busy
// (which the cleanup skips) but not yet handled, or with a target not yet
// complete.

void PendingFile::RestoreTo(const std::string& target) {
  if (slot_ < 0 || !Fits(target)) return;
  const CleanupSignalsBlocked handling;
  // The target is complete before the flag says to use it.
  std::memcpy(g_slots[slot_].target, target.c_str(), target.size() + 1);
  g_slots[slot_].state.store(Restore, std::memory_order_release);
}

int PendingFile::Undo() {
  if (slot_ < 0) return 0;
  const CleanupSignalsBlocked handling;
  Slot& slot = g_slots[slot_];
  slot_ = -1;
  int state = slot.state.load(std::memory_order_acquire);
  do {
    if (state == Handled) slot.state.store(Free, std::memory_order_release);
    // Handled, or being handled by a cleanup on another thread right now.
    if (state != Remove && state != Restore) return 0;
  } while (!slot.state.compare_exchange_weak(state, Busy, std::memory_order_acq_rel));
  const bool done =
      state == Remove ? ::unlink(slot.path) == 0 : std::rename(slot.path, slot.target) == 0;
  const int err = done ? 0 : errno;
  slot.state.store(Free, std::memory_order_release);
  return err;
}

void PendingFile::Dismiss() {
  if (slot_ < 0) return;
  const CleanupSignalsBlocked handling;
  g_slots[slot_].state.store(Free, std::memory_order_release);
  slot_ = -1;
}

void CleanUpPendingFiles() {
  for (Slot& slot : g_slots) {
    int state = slot.state.load(std::memory_order_acquire);
    if (state != Remove && state != Restore) continue;
    // Whoever swaps the flag first handles the name.
    if (!slot.state.compare_exchange_strong(state, Busy, std::memory_order_acq_rel)) continue;
    if (state == Remove)
      ::unlink(slot.path);
    else
      std::rename(slot.path, slot.target);
    slot.state.store(Handled, std::memory_order_release);
  }
}

}  // namespace no2avk
