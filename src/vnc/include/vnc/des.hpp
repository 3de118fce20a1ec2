#pragma once
// DES (libgcrypt's), encryption of single blocks only: all that VNC
// Authentication needs. Not for anything else.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qvl::vnc {

using DesBlock = std::array<std::uint8_t, 8>;

DesBlock des_encrypt(const DesBlock& key, const DesBlock& plain);

// The answer to a VNC Authentication challenge: the 16 challenge bytes
// encrypted in two blocks with the password (its first 8 bytes, zero padded)
// as key, each key byte's bits in reverse order, as VNC servers expect.
std::array<std::uint8_t, 16> vnc_auth_response(std::string_view password, std::span<const std::uint8_t, 16> challenge);

}  // namespace qvl::vnc
