#include "tosk/local_file.hpp"

#include <utility>

namespace qvl::tosk {

LocalFile::LocalFile(LocalFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LocalFile::~LocalFile() { close(); }

bool LocalFile::is_open() const { return handle_ != -1; }

}  // namespace qvl::tosk
