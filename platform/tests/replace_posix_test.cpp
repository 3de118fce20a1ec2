// The POSIX sides of replace_file: a write that fails part-way, and links
// and permissions.
#include "platform/file.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>

#include "platform/testing/file_fixture.hpp"

namespace qvl::platform {
namespace {

namespace fs = std::filesystem;

class platform_replace_posix : public testing::FileFixture {
 protected:
  static void replace(const std::string& p, const std::string& bytes) {
    replace_file(p, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
};

TEST_F(platform_replace_posix, AFailingWriteLeavesTheOldContentsWhole) {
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

TEST_F(platform_replace_posix, PermissionsAndLinksAreKept) {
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

}  // namespace
}  // namespace qvl::platform
