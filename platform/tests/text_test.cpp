#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/process.hpp"

namespace qvl::platform {
namespace {

namespace fs = std::filesystem;

TEST(platform_text, PathsRoundTripThroughUtf8) {
  const fs::path dir = fs::temp_directory_path() / ("qvl-platform-text-" + std::to_string(process_id()));
  fs::create_directories(dir);
  const std::string names[] = {"plain.txt", "çizim.dxf", "yazı.SHX", "\xF0\x9F\x98\x80.bmp"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    std::ofstream(dir / path_from_utf8(name)) << "x";
  }
  std::vector<std::string> seen;
  for (const auto& e : fs::directory_iterator(dir)) seen.push_back(path_to_utf8(e.path().filename()));
  std::sort(seen.begin(), seen.end());
  std::vector<std::string> want(std::begin(names), std::end(names));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(seen, want);
  fs::remove_all(dir);
}

TEST(platform_text, LettersAndDigitsOfAnyScript) {
  struct Case {
    char32_t cp;
    bool alnum;
  } cases[] = {{U'a', true}, {U'Z', true},  {U'7', true},  {U'ç', true},  {U'ı', true}, {U'Ж', true},
               {U'日', true}, {U'-', false}, {U' ', false}, {U'_', false}, {U'€', false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(is_unicode_alnum(c.cp), c.alnum);
  }
}

TEST(platform_process, AThreadGetsTheStackItAskedFor) {
  struct Probe {
    static void deep(void* p) {
      // Six MiB of locals: more than any default thread stack here.
      volatile char big[6 << 20];
      big[0] = 1;
      big[sizeof big - 1] = 2;
      *static_cast<int*>(p) = big[0] + big[sizeof big - 1];
    }
  };
  int result = 0;
  ASSERT_TRUE(run_on_thread(8 << 20, "qvl-test", &Probe::deep, &result));
  EXPECT_EQ(result, 3);
}

}  // namespace
}  // namespace qvl::platform
