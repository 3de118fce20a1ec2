/*
 * Tests read_file and replace_file directly, without the command layer, using a fixture that
 * supplies the folder and the file helpers. Failures are compared by system error code, and after
 * them the folder is checked for changes or leftovers.
 */
#include "app/core/file_commands.hpp"

#include "platform/os_error.hpp"
#include "platform/testing/file_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

namespace qvl::app {
namespace {

namespace fs = std::filesystem;

class app_file_io : public platform::testing::FileFixture {
 protected:
  // Views the string's characters as bytes with an explicit length, so zero bytes and an empty
  // string pass through unchanged.
  static void replace(const std::string& p, const std::string& bytes) {
    replace_file(p, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
};

TEST_F(app_file_io, ReplaceCreatesEmptiesAndShortens) {
  replace(path("new"), "");
  EXPECT_TRUE(fs::exists(path("new")));
  EXPECT_EQ(fs::file_size(path("new")), 0u);
  EXPECT_TRUE(read_file(path("new")).empty());

  replace(path("f"), "12345");
  // Two bytes replace five; if the old file were only overwritten from the start, "345" would
  // remain at its end.
  replace(path("f"), std::string("\x09\xff", 2));
  EXPECT_EQ(contents(path("f")), std::string("\x09\xff", 2));
  EXPECT_EQ(read_file(path("f")), (std::vector<std::uint8_t>{9, 255}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"f", "new"}));  // no temporary left behind
}

TEST_F(app_file_io, ReadsToTheEnd) {
  // Three bytes over 200 KiB leaves a short last piece for a reader working in round blocks, and
  // the distinct first and last characters expose a lost start or end.
  std::string big(200 * 1024 + 3, 'x');
  big[0] = 'a';
  big.back() = 'z';
  put(path("big"), big);
  auto bytes = read_file(path("big"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
}

TEST_F(app_file_io, SystemErrors) {
  const auto& codes = platform::os_codes();
  EXPECT_EQ(error_of([&] { read_file(path("missing")); }), 2);
  // A missing folder: "path not found" (3) on Windows, ENOENT elsewhere.
  EXPECT_EQ(error_of([&] { replace(path("no-such-folder/f"), "x"); }), codes.path_not_found);
  fs::create_directory(path("folder"));
  // A file inside makes the folder non-empty, so the test also proves that a failed replace leaves
  // the contents alone.
  put(path("folder/inside"), "kept");
  // EISDIR; on Windows "access denied" (5).
  const int folder_error = codes.folder_not_file;
  EXPECT_EQ(error_of([&] { read_file(path("folder")); }), folder_error);
  EXPECT_EQ(error_of([&] { replace(path("folder"), "x"); }), folder_error);
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(contents(path("folder/inside")), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace qvl::app
