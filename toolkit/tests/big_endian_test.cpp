#include "toolkit/big_endian.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qvl::toolkit {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Field {
  const char* what;
  std::uint64_t value;
  int width;  // bytes
  Bytes wire;
};

// Each width written and read back, with the high bit set, so a sign or a
// shift in the wrong direction shows.
TEST(toolkit_big_endian, WritesAndReadsNetworkOrder) {
  const Field fields[] = {
      {"u16", 0x1234, 2, {0x12, 0x34}},
      {"u16 high bit", 0xFFFE, 2, {0xFF, 0xFE}},
      {"u32", 0x01020304, 4, {0x01, 0x02, 0x03, 0x04}},
      {"u32 high bit", 0x80000001, 4, {0x80, 0x00, 0x00, 0x01}},
      {"u64", 0x0102030405060708, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"u64 high bit", 0xFFFFFFFFFFFFFFFE, 8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const auto& f : fields) {
    Bytes out{0xAA};  // appended after what is there
    std::uint64_t back = 0;
    switch (f.width) {
      case 2: put_u16(out, static_cast<std::uint16_t>(f.value)); break;
      case 4: put_u32(out, static_cast<std::uint32_t>(f.value)); break;
      default: put_u64(out, f.value); break;
    }
    Bytes want{0xAA};
    want.insert(want.end(), f.wire.begin(), f.wire.end());
    EXPECT_EQ(out, want) << f.what;
    // Read from a longer span: only the field's own bytes count.
    Bytes longer = f.wire;
    longer.push_back(0x99);
    switch (f.width) {
      case 2: back = read_u16(longer); break;
      case 4: back = read_u32(longer); break;
      default: back = read_u64(longer); break;
    }
    EXPECT_EQ(back, f.value) << f.what;
  }
}

}  // namespace
}  // namespace qvl::toolkit
