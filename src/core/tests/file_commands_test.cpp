/*
 * Runs read_bytes and write_bytes through the real command table inside a fake host, against files
 * in a temporary folder. A call goes from the host to the invoke handler, which finds the command
 * in the table, and the answer carries either data or an error text. The tests then compare that
 * answer with what is on disk, read directly and not through the commands.
 */
#include "app/core/file_commands.hpp"

#include "platform/os_error.hpp"
#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>


namespace qvl::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test its own host and its own folder, which is removed again afterwards.
class app_file_commands : public ::testing::Test {
 protected:
  app_file_commands()
      : host_([] {
          // The handler captures the shared pointer by value, so the table outlives this lambda
          // and stays alive as long as the handler does.
          auto t = std::make_shared<CommandTable>();
          register_core_commands(*t);
          shell::Builder b;
          b.invoke_handler([t](shell::App& app, shell::InvokeRequest& req) { return invoke_handler(t, app, req); },
                           true);
          return b;
        }()) {
    // The random suffix keeps test processes running at the same time out of each other's folders.
    dir_ = fs::temp_directory_path() / ("qvl-files-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  ~app_file_commands() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode prevents newline translation, which on Windows would change the bytes being
  // compared.
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
    std::sort(out.begin(), out.end());
    return out;
  }

  shell::testing::Answer read(const std::string& p) { return host_.call("read_bytes", {{"path", p}}); }
  // Sends the bytes as they stand in the JSON value: a vector or a braced list becomes a list of
  // numbers, the second of the two transports.
  shell::testing::Answer write(const std::string& p, json bytes) {
    return host_.call("write_bytes", {{"path", p}, {"bytes", std::move(bytes)}});
  }

  shell::testing::FakeHost host_;
  fs::path dir_;
};

// The page's two transports give the same file: the bytes in a binary
// body, or as a list of numbers; the answer's bytes go by fetch as bytes.
TEST_F(app_file_commands, EveryByteValueAndAnEmptyFileByBothTransports) {
  // 1024 bytes, the values 0 to 255 four times over, since the cast wraps i at 256.
  std::vector<std::uint8_t> every(256 * 4);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  // The empty vector comes second, so its writes must also cut the 1024-byte files of the first
  // round down to nothing.
  for (const auto& bytes : {every, std::vector<std::uint8_t>{}}) {
    auto a = host_.call_bytes("write_bytes", {{"path", path("bin")}, {"bytes", json::binary(bytes)}});
    ASSERT_TRUE(a.ok) << a.error;
    a = write(path("num"), bytes);
    ASSERT_TRUE(a.ok) << a.error;
    const std::string want(bytes.begin(), bytes.end());
    EXPECT_EQ(contents(path("bin")), want);
    EXPECT_EQ(contents(path("num")), want);
    a = read(path("bin"));
    ASSERT_TRUE(a.ok) << a.error;
    // Shows that the answer came by the fetch route and not inline.
    EXPECT_TRUE(a.fetched);
    EXPECT_EQ(a.data, json(bytes));
  }
}

TEST_F(app_file_commands, EmptyFileAndEmptyWrite) {
  put(path("empty"), "");
  auto a = read(path("empty"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.data, json::array());

  put(path("f"), "old contents");
  a = write(path("f"), json::array());
  ASSERT_TRUE(a.ok) << a.error;
  // A successful write answers null, while reading an empty file answers an empty array.
  EXPECT_EQ(a.data, nullptr);
  EXPECT_EQ(contents(path("f")), "");
}

TEST_F(app_file_commands, LargeFileRoundTrip) {
  // A fixed seed gives the same 300 KiB on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bytes(300 * 1024);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  auto a = write(path("big"), bytes);
  ASSERT_TRUE(a.ok) << a.error;
  a = read(path("big"));
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.data.get<std::vector<std::uint8_t>>(), bytes);
}

TEST_F(app_file_commands, SystemErrorsAnswerTheSystemText) {
  auto a = read(path("missing"));
  EXPECT_FALSE(a.ok);
  // Code 2 is "file not found" on Windows and ENOENT elsewhere, so one number serves all
  // platforms.
  EXPECT_EQ(a.error, platform::os_error_text(2));
  EXPECT_NE(a.error.find(" (os error 2)"), std::string::npos);

  // A missing folder is "path not found" (3) on Windows, ENOENT elsewhere.
  const int kMissingFolder = platform::os_codes().path_not_found;
  a = write(path("no-such-folder/f"), {1});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, platform::os_error_text(kMissingFolder));
}

TEST_F(app_file_commands, BytesOutOfRangeLeaveTheFileUntouched) {
  put(path("f"), "old");
  // The first element is valid and the second is one above the u8 maximum of 255. The whole list
  // has to be checked before the file is opened, or "old" would already be lost.
  auto a = write(path("f"), {1, 256});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "invalid args `bytes` for command `write_bytes`: invalid value: integer `256`, expected u8");
  a = write(path("g"), {-1});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(contents(path("f")), "old");
  EXPECT_FALSE(fs::exists(path("g")));
  // Neither the target g nor a temporary file may remain after a refused write.
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

}  // namespace
}  // namespace qvl::app
