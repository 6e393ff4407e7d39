#include "base/errno_text.hpp"

#include <cstring>

namespace no2avk {
namespace {

// strerror_r comes in two forms: the GNU one returns the text (which need
// not be in the buffer), the POSIX one fills the buffer and returns 0.
[[maybe_unused]] const char* TextOf(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* TextOf(int posixResult, const char* buffer) {
  return posixResult == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string ErrnoText(int err) {
  char buffer[256] = "";
  return TextOf(::strerror_r(err, buffer, sizeof buffer), buffer);
}

}  // namespace no2avk
