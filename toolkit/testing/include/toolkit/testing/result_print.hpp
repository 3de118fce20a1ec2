// Test helper (target qvl_toolkit_testing): GoogleTest prints a Result as
// its value or its error text, so a failed EXPECT_EQ on one reads plainly.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "toolkit/result.hpp"

namespace qvl::toolkit {

template <class T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  if (r) {
    *os << "value " << ::testing::PrintToString(r.value());
  } else {
    *os << "error " << ::testing::PrintToString(r.error());
  }
}

}  // namespace qvl::toolkit
