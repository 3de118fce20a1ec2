#pragma once
// A file opened for reading, through the platform's own calls so that on
// Windows other programs may keep writing, renaming or deleting it.

#include <cstdint>
#include <filesystem>
#include <span>

namespace qvl::zovid::detail {

class FileReader {
 public:
  // Throws LinkError with the system's text.
  explicit FileReader(const std::filesystem::path& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  std::uint64_t size() const;
  // Fills `out` as far as the file goes; fewer bytes only at its end.
  std::size_t read_full(std::span<std::uint8_t> out);

 private:
#ifdef _WIN32
  void* handle_;
#else
  int fd_;
#endif
};

}  // namespace qvl::zovid::detail
