#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace qvl::platform {
namespace {

namespace fs = std::filesystem;

class platform_file : public ::testing::Test {
 protected:
  platform_file()
      : dir_(fs::temp_directory_path() /
             ("qvl-platform-" + std::to_string(process_id()) + "-" + std::to_string(std::random_device{}()))) {
    fs::create_directories(dir_);
  }
  ~platform_file() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static File opened(std::variant<File, std::string> r) {
    if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << *e;
    return std::get<File>(std::move(r));
  }

  fs::path dir_;
};

TEST_F(platform_file, AnOpenFileMayBeWrittenRenamedAndDeletedByOthers) {
  put(path("f"), "0123456789");
  File f = opened(File::open_read(path("f")));
  EXPECT_EQ(std::get<std::uint64_t>(f.size()), 10u);

  // Others write it and rename it away while it is open for reading.
  put(path("f"), "abcdefghijklmn");
  fs::rename(path("f"), path("g"));
  std::uint8_t buf[8];
  ASSERT_EQ(std::get<std::size_t>(f.read_at(10, buf, sizeof buf)), 4u);  // fewer only at the end
  EXPECT_EQ(std::string(buf, buf + 4), "klmn");
  std::error_code ec;
  fs::remove(path("g"), ec);
  EXPECT_FALSE(ec) << ec.message();

  // A file being written may be read by others meanwhile.
  File w = opened(File::create_new(path("new")));
  const std::string text = "written";
  EXPECT_FALSE(w.write_all(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_FALSE(w.sync());
  EXPECT_EQ(contents(path("new")), text);
  File r = opened(File::open_read(path("new")));
  EXPECT_EQ(std::get<std::size_t>(r.read_at(0, buf, 3)), 3u);
  w.close();
  EXPECT_FALSE(w.is_open());
}

TEST_F(platform_file, Failures) {
  const auto& codes = os_codes();
  auto error = [](std::variant<File, std::string> r) {
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("opened");
  };
  EXPECT_EQ(error(File::open_read(path("missing"))), os_error_text(codes.file_not_found));
  EXPECT_EQ(error(File::create_new(path("no-folder/f"))), os_error_text(codes.path_not_found));
  put(path("there"), "kept");
  EXPECT_NE(error(File::create_new(path("there"))), "opened");
  EXPECT_EQ(contents(path("there")), "kept");
  fs::create_directory(path("folder"));
  EXPECT_EQ(error(File::open_read(path("folder"), File::Folder::Refuse)), os_error_text(codes.folder_not_file));
  EXPECT_EQ(File::remove(path("missing")), os_error_text(codes.file_not_found));
}

TEST_F(platform_file, ReplaceRenamesOverAnExistingFile) {
  put(path("old"), "old");
  put(path("part"), "new contents");
  EXPECT_FALSE(File::replace(path("part"), path("old")));
  EXPECT_EQ(contents(path("old")), "new contents");
  EXPECT_FALSE(fs::exists(path("part")));
  EXPECT_FALSE(File::remove(path("old")));
  EXPECT_FALSE(fs::exists(path("old")));
}

TEST(platform_temp_name, BesideTheTargetAndNewEachTime) {
  const std::string a = temp_name_beside("dir/sub/name.txt");
  const std::string b = temp_name_beside("dir/sub/name.txt");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("dir/sub/.name.txt.qvl-", 0), 0u) << a;
  EXPECT_EQ(a.size(), std::string("dir/sub/.name.txt.qvl-").size() + 8 + 4);
  EXPECT_EQ(a.substr(a.size() - 4), ".tmp");
  EXPECT_EQ(temp_name_beside("plain").rfind(".plain.qvl-", 0), 0u);
}

}  // namespace
}  // namespace qvl::platform
