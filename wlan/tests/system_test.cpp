// The WLAN service of the machine that runs the tests: wlanapi on Windows
// (wine's under wine), the stand-in elsewhere.

#include <gtest/gtest.h>

#include "wlan/wlan.hpp"

namespace qvl::wlan {
namespace {

TEST(WlanSystem, OpensListsAndClosesAHandle) {
  auto service = system_service();
  std::size_t count = 0;
  {
    const WlanClientHandle handle = open_handle(service);
    ASSERT_TRUE(handle);
    const auto list = interfaces(handle);
    count = list.size();
    for (const auto& i : list) EXPECT_EQ(i.handle.raw(), handle.raw());
  }
  std::cout << "WLAN interfaces here: " << count << "\n";
}

TEST(WlanSystem, ErrorTextOfAnInvalidParameter) {
  auto service = system_service();
  const std::string text = error_text(*service, 87);
  std::cout << "error text of 87: " << text << "\n";
  if (service->format_message(87)) {
    EXPECT_TRUE(text.ends_with(" (0x00000057)")) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text, "0x00000057");  // a system without message texts
  }
}

}  // namespace
}  // namespace qvl::wlan
