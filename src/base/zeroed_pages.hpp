#pragma once
// Memory for the large arrays of a run (the look-up tables, the month
// columns of the interpolation chain), zeroed by the system and in 2 MiB
// pages where it gives them: filling a table then costs one page fault
// instead of three hundred, which is much of a short run's time.
#include <cstddef>
#include <span>

namespace no2avk {

class ZeroedPages {
 public:
  ZeroedPages() = default;
  // At least `bytes` bytes, all zero; throws std::bad_alloc when the system
  // has none to give.
  explicit ZeroedPages(std::size_t bytes);
  ~ZeroedPages();
  ZeroedPages(ZeroedPages&& other) noexcept;
  ZeroedPages& operator=(ZeroedPages&& other) noexcept;
  ZeroedPages(const ZeroedPages&) = delete;
  ZeroedPages& operator=(const ZeroedPages&) = delete;

  void* data() const { return start_; }
  // The memory as `count` values of a type that is valid when all zero.
  template <class T>
  std::span<T> As(std::size_t count) const {
    return {static_cast<T*>(start_), count};
  }

 private:
  void* start_ = nullptr;
  std::size_t length_ = 0;
};

}  // namespace no2avk
