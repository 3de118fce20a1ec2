// Test helper (target qvl_toolkit_testing): an event payload's base64 back to
// bytes; text that is not base64 fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/base64.hpp"

namespace qvl::toolkit::testing {

inline std::vector<std::uint8_t> base64_bytes(const std::string& text) {
  auto bytes = toolkit::base64_decode(text);
  EXPECT_TRUE(bytes) << "not base64: " << text;
  return bytes.value_or(std::vector<std::uint8_t>{});
}

}  // namespace qvl::toolkit::testing
