// Local files for the transfers, one implementation per system (POSIX and
// Windows, chosen by the build), and the process id that numbers transfers
// and temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace qvl::tosk {

// A local file for the transfers. Blocking: call it on the blocking pool.
// Error texts are the system's. A file opened for reading may meanwhile be
// read, written, renamed or deleted by others (on Windows it is opened with
// read, write and delete sharing).
class LocalFile {
 public:
  LocalFile() = default;
  LocalFile(LocalFile&& other) noexcept;
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  static std::variant<LocalFile, std::string> open_read(const std::string& path);
  // A new file for writing; fails when the path exists.
  static std::variant<LocalFile, std::string> create_new(const std::string& path);

  std::variant<std::uint64_t, std::string> size() const;
  // Up to `n` bytes at `offset`; fewer only at the end of the file.
  std::variant<std::size_t, std::string> read_at(std::uint64_t offset, std::uint8_t* buffer, std::size_t n) const;
  std::optional<std::string> write_all(const std::uint8_t* data, std::size_t n);
  // The file's data written out to the storage device.
  std::optional<std::string> sync();
  void close();
  bool is_open() const;

  static std::optional<std::string> remove(const std::string& path);
  // Renames `from` over `to`, replacing a file there.
  static std::optional<std::string> replace(const std::string& from, const std::string& to);

 private:
  std::intptr_t handle_ = -1;
};

std::uint32_t process_id();

}  // namespace qvl::tosk
