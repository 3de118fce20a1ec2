#pragma once
// The keys and signed files made by make_fixtures.sh at build time.

#include "toolkit/base64.hpp"
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qvl::updater::testing {

// Appended step by step: g++ 12 reports the moved temporary of
// `std::string(...) + "/"` as out of bounds (-Warray-bounds, a false alarm).
inline std::string fixture_path(const std::string& name) {
  std::string path = QVL_UPDATER_FIXTURES;
  path += '/';
  path += name;
  return path;
}

inline std::string read_text(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << fixture_path(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes read_bytes(const std::string& name) {
  auto s = read_text(name);
  return Bytes(s.begin(), s.end());
}

inline std::string base64(std::string_view in) { return toolkit::base64_encode(in); }

inline PublicKey key(const std::string& name = "key.pub") {
  std::string error;
  auto k = read_public_key(read_text(name), error);
  EXPECT_TRUE(k) << error;
  return k.value_or(PublicKey{});
}

inline Signature signature(const std::string& name) {
  std::string error;
  auto s = read_signature(read_text(name), error);
  EXPECT_TRUE(s) << error;
  return s.value_or(Signature{});
}

}  // namespace qvl::updater::testing
