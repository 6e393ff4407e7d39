#pragma once
// Test support: the message of the input error that a read ends with.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/run_error.hpp"

namespace testsupport {

// The message of the RunError that `read` throws, with `prefix` (the test's
// directory) taken off its front, or "no error". Every read failure is an
// input error.
inline std::string ErrorOf(const std::function<void()>& read, std::string_view prefix = {}) {
  try {
    read();
  } catch (const no2avk::RunError& e) {
    EXPECT_EQ(e.status(), no2avk::ExitInputError) << e.what();
    std::string message = e.what();
    if (!prefix.empty()) {
      EXPECT_TRUE(message.find(prefix) != std::string::npos) << message;
      const std::size_t at = message.find(prefix);
      if (at != std::string::npos) message.erase(at, prefix.size());
    }
    return message;
  }
  return "no error";
}

}  // namespace testsupport
