/*
 * Moves and closes the handle a File owns, and names the temporary files that replace_file writes.
 * A handle of -1 means closed, and a move leaves its source at that value, so only one File closes
 * it.
 */
#include "platform/file.hpp"

#include <atomic>
#include <cstdio>
#include <random>
#include <utility>

#include "file_internal.hpp"

namespace qvl::platform {

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() { close(); }

bool File::is_open() const { return handle_ != -1; }

std::string temp_name_beside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  auto slash = target.find_last_of(detail::PATH_SEPARATORS);
  std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The multiplier is odd, so successive counts give different tails until the counter wraps; the
  // seed varies them between processes.
  unsigned n = counter.fetch_add(1) * 2654435761u ^ seed;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%08x", n);
  return dir + "." + base + ".qvl-" + tail + ".tmp";
}

}  // namespace qvl::platform
