#pragma once
// A file opened for reading in shared mode, so that on Windows other
// programs may keep writing, renaming or deleting it. Read from the start
// on, one piece after the other.

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/file.hpp"

namespace qvl::zovid::detail {

class FileReader {
 public:
  // Throws LinkError with the system's text; a folder is refused.
  explicit FileReader(const std::filesystem::path& path);

  std::uint64_t size() const;
  // Fills `out` as far as the file goes; fewer bytes only at its end.
  std::size_t read_full(std::span<std::uint8_t> out);

 private:
  platform::File file_;
  std::uint64_t offset_ = 0;
};

}  // namespace qvl::zovid::detail
