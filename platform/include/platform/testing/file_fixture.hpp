#pragma once
// For tests of file code: a fresh folder under the system's temporary
// folder for each case, removed with all in it afterwards, and small helpers
// to put, read and list files there.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace qvl::platform::testing {

class FileFixture : public ::testing::Test {
 protected:
  FileFixture() {
    dir_ = std::filesystem::temp_directory_path() / ("qvl-file-io-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  ~FileFixture() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  // The names in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The code of the std::system_error that `f` throws; 0 when it throws none.
  static int error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return 0;
  }

  std::filesystem::path dir_;
};

}  // namespace qvl::platform::testing
