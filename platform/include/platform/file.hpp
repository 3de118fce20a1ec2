#pragma once
// Local files opened in shared mode: while one is open, other programs may
// still read, write, rename or delete it (on Windows it is opened with read,
// write and delete sharing, as POSIX files always are). Every call blocks:
// make them on the blocking pool. Error texts are os_error_text's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qvl::platform {

class File {
 public:
  // Whether open_read takes a folder (POSIX opens one; its reads then fail).
  enum class Folder { Allow, Refuse };

  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static std::variant<File, std::string> open_read(const std::string& path, Folder folder = Folder::Allow);
  // A new file for writing; fails when the path exists.
  static std::variant<File, std::string> create_new(const std::string& path);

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

// A name for a temporary file beside `target` (".<name>.qvl-<8 hex>.tmp"),
// different at every call; creating it still refuses an existing file.
std::string temp_name_beside(const std::string& target);

// The whole file, read to its real end even when it grows meanwhile. Throws
// std::system_error with the system's code.
std::vector<std::uint8_t> read_file(const std::string& path);

// Thrown by replace_file when the system takes no byte of a write.
struct NothingWritten : std::runtime_error {
  NothingWritten() : std::runtime_error("failed to write whole buffer") {}
};

// Replaces the file's contents as one step: the bytes go to a temporary file
// beside it, reach the disk, and the temporary is renamed over the file; a
// failure leaves the old contents whole and no temporary behind. On POSIX a
// symbolic link's target is replaced (the link stays) and the old file's
// permissions are kept. Throws std::system_error or NothingWritten.
void replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace qvl::platform
