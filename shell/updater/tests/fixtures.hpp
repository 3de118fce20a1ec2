#pragma once
// The keys and signed files made by make_fixtures.sh at build time.

#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qvl::updater::testing {

inline std::string fixture_path(const std::string& name) { return std::string(QVL_UPDATER_FIXTURES) + "/" + name; }

inline std::string read_text(const std::string& name) {
  std::ifstream in(fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << fixture_path(name);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes read_bytes(const std::string& name) {
  auto s = read_text(name);
  return Bytes(s.begin(), s.end());
}

inline std::string base64(std::string_view in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], abc[n & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16;
    out += {abc[n >> 18], abc[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {abc[n >> 18], abc[(n >> 12) & 63], abc[(n >> 6) & 63], '='};
  }
  return out;
}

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
