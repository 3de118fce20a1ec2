#include "sim/tosf_sha256.hpp"

#include "platform/gcrypt.hpp"

#include <gcrypt.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace qvl::sim {

Sha256::Sha256() {
  platform::init_gcrypt();
  if (gcry_md_open(&h_, GCRY_MD_SHA256, 0)) throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() { gcry_md_close(h_); }

Sha256::Sha256(Sha256&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  std::swap(h_, other.h_);
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) { gcry_md_write(h_, data.data(), data.size()); }

std::array<std::uint8_t, 32> Sha256::finish() {
  std::array<std::uint8_t, 32> out{};
  std::memcpy(out.data(), gcry_md_read(h_, GCRY_MD_SHA256), out.size());
  return out;
}

std::string to_hex(std::span<const std::uint8_t> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> data) {
  Sha256 s;
  s.update(data);
  auto d = s.finish();
  return to_hex(d);
}

}  // namespace qvl::sim
