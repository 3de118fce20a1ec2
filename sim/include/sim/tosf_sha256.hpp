// SHA-256, so the simulated file services can report a digest of what they
// received without keeping every byte.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

struct gcry_md_handle;  // libgcrypt's

namespace qvl::sim {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  void update(std::span<const std::uint8_t> data);
  // The digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  ::gcry_md_handle* h_ = nullptr;
};

// Lower-case hex of the digest of `data`.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string to_hex(std::span<const std::uint8_t> digest);

}  // namespace qvl::sim
