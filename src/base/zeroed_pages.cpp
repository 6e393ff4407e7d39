#include "base/zeroed_pages.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace no2avk {
namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

std::size_t RoundUp(std::size_t bytes, std::size_t to) { return (bytes + to - 1) / to * to; }

}  // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) {
  if (bytes == 0) return;
  // Arrays of a quarter of a huge page or more go on huge-page boundaries, with
  // their length rounded up to whole huge pages; smaller ones as they are.
  const bool huge = bytes >= HugePage / 4;
  length_ = huge ? RoundUp(bytes, HugePage) : bytes;
  const std::size_t reserved = huge ? length_ + HugePage : length_;
  void* const mapped =
      ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    length_ = 0;
    throw std::bad_alloc();
  }
  auto* const first = static_cast<char*>(mapped);
  if (!huge) {
    start_ = first;
    return;
  }
  // Keep the aligned stretch of the reservation, give back the rest.
  const auto address = reinterpret_cast<std::uintptr_t>(first);
  char* const aligned = first + (RoundUp(address, HugePage) - address);
  if (aligned > first) ::munmap(first, static_cast<std::size_t>(aligned - first));
  char* const end = first + reserved;
  if (end > aligned + length_) ::munmap(aligned + length_, static_cast<std::size_t>(end - (aligned + length_)));
  // Only a hint: without transparent huge pages the memory is the same, in
  // small pages.
  ::madvise(aligned, length_, MADV_HUGEPAGE);
  start_ = aligned;
}

ZeroedPages::~ZeroedPages() {
  if (start_ != nullptr) ::munmap(start_, length_);
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : start_(std::exchange(other.start_, nullptr)), length_(std::exchange(other.length_, 0)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
  if (this != &other) {
    if (start_ != nullptr) ::munmap(start_, length_);
    start_ = std::exchange(other.start_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

}  // namespace no2avk
