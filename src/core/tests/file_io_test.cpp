#include "app/file_commands.hpp"

#include "runtime/os_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <system_error>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

namespace qvl::app {
namespace {

namespace fs = std::filesystem;

class app_file_io : public ::testing::Test {
 protected:
  app_file_io() {
    dir_ = fs::temp_directory_path() / ("qvl-file-io-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  ~app_file_io() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static void replace(const std::string& p, const std::string& bytes) {
    replace_file(p, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static int error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  }

  fs::path dir_;
};

TEST_F(app_file_io, ReplaceCreatesEmptiesAndShortens) {
  replace(path("new"), "");
  EXPECT_TRUE(fs::exists(path("new")));
  EXPECT_EQ(fs::file_size(path("new")), 0u);
  EXPECT_TRUE(read_file(path("new")).empty());

  replace(path("f"), "12345");
  replace(path("f"), std::string("\x09\xff", 2));
  EXPECT_EQ(contents(path("f")), std::string("\x09\xff", 2));
  EXPECT_EQ(read_file(path("f")), (std::vector<std::uint8_t>{9, 255}));
  EXPECT_EQ(entries(), (std::vector<std::string>{"f", "new"}));  // no temporary left behind
}

TEST_F(app_file_io, ReadsToTheEnd) {
  std::string big(200 * 1024 + 3, 'x');
  big[0] = 'a';
  big.back() = 'z';
  put(path("big"), big);
  auto bytes = read_file(path("big"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), big);
}

TEST_F(app_file_io, SystemErrors) {
  EXPECT_EQ(error_of([&] { read_file(path("missing")); }), 2);
#ifdef _WIN32
  EXPECT_EQ(error_of([&] { replace(path("no-such-folder/f"), "x"); }), 3);  // path not found
#else
  EXPECT_EQ(error_of([&] { replace(path("no-such-folder/f"), "x"); }), ENOENT);
#endif
  fs::create_directory(path("folder"));
  put(path("folder/inside"), "kept");
#ifdef _WIN32
  const int folder_error = 5;  // access denied
#else
  const int folder_error = EISDIR;
#endif
  EXPECT_EQ(error_of([&] { read_file(path("folder")); }), folder_error);
  EXPECT_EQ(error_of([&] { replace(path("folder"), "x"); }), folder_error);
  EXPECT_TRUE(fs::is_directory(path("folder")));
  EXPECT_EQ(contents(path("folder/inside")), "kept");
  EXPECT_EQ(entries(), std::vector<std::string>{"folder"});
}

#ifndef _WIN32
TEST_F(app_file_io, AFailingWriteLeavesTheOldContentsWhole) {
  // A file size limit makes the write fail part-way, even for root.
  put(path("f"), "the old contents");
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 8;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int err = error_of([&] { replace(path("f"), std::string(1000, 'A')); });
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(contents(path("f")), "the old contents");
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(app_file_io, PermissionsAndLinksAreKept) {
  put(path("target"), "old");
  ::chmod(path("target").c_str(), 0640);
  fs::create_symlink(path("target"), path("link"));
  replace(path("link"), "AB");
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(contents(path("target")), "AB");
  struct stat st {};
  ASSERT_EQ(::stat(path("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

}  // namespace
}  // namespace qvl::app
