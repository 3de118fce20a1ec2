#pragma once
// Minisign public keys and signatures, and their check with Ed25519 over
// the file ("Ed") or over its BLAKE2b-512 digest ("ED").
//
// Key file:       "untrusted comment: ..." \n base64("Ed" | key id (8) | key (32))
// Signature file: "untrusted comment: ..." \n base64(alg (2) | key id (8) | signature (64))
//                 \n "trusted comment: " text \n base64(global signature (64))
// The global signature covers the 64 signature bytes followed by the
// trusted comment's text, so the comment cannot be edited.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/base64.hpp"

namespace qvl::updater {

using Bytes = std::vector<std::uint8_t>;
using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over BLAKE2b-512 of the file
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Strict base64: nothing on bad input.
using toolkit::base64_decode;

// The text of a key file (as `minisign -G` writes it). Nothing, with
// `error`, when it is not one.
std::optional<PublicKey> read_public_key(std::string_view text, std::string& error);
// The configured form: base64 of the key file's text.
std::optional<PublicKey> read_public_key_base64(std::string_view text, std::string& error);
// The text of a .minisig file.
std::optional<Signature> read_signature(std::string_view text, std::string& error);

// The result of a check; `ok` only when every part verified.
enum class Verdict { ok, unknown_key, invalid };

// Key id, the global signature over signature and trusted comment, then the
// signature over the file (or its digest).
Verdict verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> file);

}  // namespace qvl::updater
