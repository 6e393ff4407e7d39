#include "base/zeroed_pages.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace no2avk {
namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;

// True when the page holding `address` belongs to no mapping of the process.
bool Unmapped(const char* address) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto* const start =
      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) / page * page);
  return ::msync(start, page, MS_ASYNC) != 0 && errno == ENOMEM;
}

// Large arrays start on a huge-page boundary and end on one; the rest of
// the reservation made to find that boundary is given back at once, so a
// run that asks for its tables holds no more than them. Small arrays are
// taken as they are. Every byte reads as zero and may be written.
TEST(ZeroedPages, LargeArraysAlignedAndTheReservationsTailReturned) {
  const std::size_t sizes[] = {HugePage / 4, HugePage, 3 * HugePage + 1, 10 * HugePage - 8};
  for (const std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    const ZeroedPages pages(bytes);
    const auto* const start = static_cast<const char*>(pages.data());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(start) % HugePage, 0u);
    const std::size_t length = (bytes + HugePage - 1) / HugePage * HugePage;
    EXPECT_FALSE(Unmapped(start + length - 1));
    EXPECT_TRUE(Unmapped(start + length));
    const auto values = pages.As<unsigned char>(bytes);
    EXPECT_TRUE(std::all_of(values.begin(), values.end(), [](unsigned char c) { return c == 0; }));
    values[0] = values[bytes - 1] = 1;
  }
  const ZeroedPages small(4096 * 3);
  EXPECT_FALSE(Unmapped(static_cast<const char*>(small.data()) + 4096 * 3 - 1));
}

TEST(ZeroedPages, EmptyHoldsNothingAndAMoveTakesTheMemory) {
  EXPECT_EQ(ZeroedPages(0).data(), nullptr);
  ZeroedPages first(HugePage);
  void* const memory = first.data();
  ZeroedPages second = std::move(first);
  EXPECT_EQ(first.data(), nullptr);
  EXPECT_EQ(second.data(), memory);
}

}  // namespace
}  // namespace no2avk
