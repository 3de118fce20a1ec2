#include "vnc/des.hpp"

#include "platform/gcrypt.hpp"

#include <gcrypt.h>

#include <stdexcept>
#include <string>

namespace qvl::vnc {

namespace {

struct Cipher {
  gcry_cipher_hd_t h = nullptr;
  ~Cipher() { gcry_cipher_close(h); }
};

void check(gcry_error_t err, const char* what) {
  if (err) throw std::runtime_error(std::string("DES ") + what + ": " + gcry_strerror(err));
}

}  // namespace

DesBlock des_encrypt(const DesBlock& key, const DesBlock& plain) {
  platform::init_gcrypt();
  Cipher c;
  check(gcry_cipher_open(&c.h, GCRY_CIPHER_DES, GCRY_CIPHER_MODE_ECB, 0), "open");
  // A password can make any key, weak ones included (the all-zero key of an
  // empty password): servers use them, so must we. With weak keys allowed,
  // setkey still says "weak key" but keeps the key.
  check(gcry_cipher_ctl(c.h, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1), "weak keys");
  const gcry_error_t set = gcry_cipher_setkey(c.h, key.data(), key.size());
  if (gcry_err_code(set) != GPG_ERR_WEAK_KEY) check(set, "key");
  DesBlock out{};
  check(gcry_cipher_encrypt(c.h, out.data(), out.size(), plain.data(), plain.size()), "encrypt");
  return out;
}

std::array<std::uint8_t, 16> vnc_auth_response(std::string_view password, std::span<const std::uint8_t, 16> challenge) {
  DesBlock key{};
  for (std::size_t i = 0; i < key.size() && i < password.size(); ++i) {
    auto c = static_cast<std::uint8_t>(password[i]);
    std::uint8_t rev = 0;
    for (int bit = 0; bit < 8; ++bit) rev = static_cast<std::uint8_t>(rev | (((c >> bit) & 1) << (7 - bit)));
    key[i] = rev;
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t half = 0; half < 2; ++half) {
    DesBlock in{};
    for (std::size_t i = 0; i < 8; ++i) in[i] = challenge[half * 8 + i];
    const auto enc = des_encrypt(key, in);
    for (std::size_t i = 0; i < 8; ++i) out[half * 8 + i] = enc[i];
  }
  return out;
}

}  // namespace qvl::vnc
