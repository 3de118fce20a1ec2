// The verifier against files signed by the minisign tool.
#include "fixtures.hpp"
#include "shell/config.hpp"
#include "updater/feed.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace qvl::updater {
namespace {

using namespace testing;

constexpr std::string_view v301 = "3.0.1";
constexpr std::string_view linux_pf = "linux-x86_64";

TEST(Verify, AcceptsPrehashedAndLegacySignatures) {
  auto k = key();
  auto file = read_bytes("pkg.bin");
  for (const char* name : {"pkg.ED.minisig", "pkg.Ed.minisig"}) {
    auto sig = signature(name);
    EXPECT_EQ(sig.prehashed, std::string(name) == "pkg.ED.minisig");
    EXPECT_EQ(verify(k, sig, file), Verdict::ok) << name;
    EXPECT_EQ(check_package(k, sig, file, v301, linux_pf), std::nullopt) << name;
  }
  EXPECT_EQ(verify(k, signature("empty.ED.minisig"), Bytes{}), Verdict::ok);
}

TEST(Verify, RefusesEveryTamperedPart) {
  auto k = key();
  const auto file = read_bytes("pkg.bin");
  for (const char* name : {"pkg.ED.minisig", "pkg.Ed.minisig"}) {
    const auto sig = signature(name);
    for (std::size_t at : {std::size_t(0), file.size() / 2, file.size() - 1}) {
      auto flipped = file;
      flipped[at] ^= 0x01;
      EXPECT_EQ(check_package(k, sig, flipped, v301, linux_pf), "update signature is invalid") << name << " " << at;
    }
    auto shorter = file;
    shorter.pop_back();
    EXPECT_EQ(verify(k, sig, shorter), Verdict::invalid) << name;

    auto comment = sig;
    comment.trusted_comment = "qvl-update version=9.9.9 platform=linux-x86_64";
    EXPECT_EQ(verify(k, comment, file), Verdict::invalid) << name;
    auto global = sig;
    global.global_signature[5] ^= 0x80;
    EXPECT_EQ(verify(k, global, file), Verdict::invalid) << name;
    auto body = sig;
    body.signature[40] ^= 0x02;
    EXPECT_EQ(verify(k, body, file), Verdict::invalid) << name;
    // The algorithm byte is not signed: switching it must not let anything through.
    auto alg = sig;
    alg.prehashed = !alg.prehashed;
    EXPECT_EQ(verify(k, alg, file), Verdict::invalid) << name;
  }
}

TEST(Verify, KeyIdAndReleaseMustMatch) {
  auto file = read_bytes("pkg.bin");
  EXPECT_EQ(check_package(key(), signature("pkg.other.minisig"), file, v301, linux_pf),
            "update is signed with an unknown key");
  // The same key id with another key's bytes: the signature cannot verify.
  auto forged = key();
  forged.key = key("other.pub").key;
  EXPECT_EQ(verify(forged, signature("pkg.ED.minisig"), file), Verdict::invalid);

  EXPECT_EQ(check_package(key(), signature("pkg.old.minisig"), file, v301, linux_pf),
            "update signature is for 3.0.0 linux-x86_64");
  EXPECT_EQ(check_package(key(), signature("pkg.win.minisig"), file, v301, linux_pf),
            "update signature is for 3.0.1 windows-x86_64");
  EXPECT_EQ(check_package(key(), signature("pkg.ED.minisig"), file, "3.0.2", linux_pf),
            "update signature is for 3.0.1 linux-x86_64");
}

TEST(Readers, KeyAndSignatureTexts) {
  std::string error;
  const auto pub = read_text("key.pub");
  ASSERT_TRUE(read_public_key(pub, error)) << error;
  auto b64 = read_public_key_base64(base64(pub), error);
  ASSERT_TRUE(b64) << error;
  EXPECT_EQ(b64->key_id, key().key_id);
  // CR LF line ends read the same.
  std::string crlf;
  for (char c : pub) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(read_public_key(crlf, error)) << error;

  const auto sig = read_text("pkg.ED.minisig");
  ASSERT_TRUE(read_signature(sig, error)) << error;
  auto line2 = sig.find('\n') + 1;
  const std::string bad_keys[] = {
      "", pub.substr(0, pub.find('\n')), "comment\n" + pub.substr(pub.find('\n') + 1),
      pub.substr(0, pub.size() - 6) + "AAAA\n",                 // 41 bytes
      pub + "extra line\n", pub.substr(0, pub.find('\n') + 1) + "RUQ" + pub.substr(pub.find('\n') + 4)};  // "ED" key
  for (const auto& t : bad_keys) EXPECT_FALSE(read_public_key(t, error)) << t;
  EXPECT_FALSE(read_public_key_base64("not base64!", error));
  const std::string bad_sigs[] = {
      "", sig.substr(0, sig.rfind('\n', sig.size() - 2)),  // no global signature
      sig.substr(0, line2) + "RXQ" + sig.substr(line2 + 3),  // unknown algorithm
      sig.substr(0, line2) + sig.substr(line2 + 4),          // 71 bytes
      std::string(20000, 'a')};
  for (const auto& t : bad_sigs) EXPECT_FALSE(read_signature(t, error)) << t;
}

TEST(Readers, RefusesSmallOrderKeys) {
  // The identity, y = 0, y = -1 and the two points of order 8: none can sign,
  // and libgcrypt's verify aborts the process on some of them.
  const char* points[] = {"0100000000000000000000000000000000000000000000000000000000000000",
                          "0000000000000000000000000000000000000000000000000000000000000000",
                          "0000000000000000000000000000000000000000000000000000000000000080",
                          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                          "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
                          "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"};
  for (const char* hex : points) {
    std::string raw = "Ed12345678";
    for (int i = 0; i < 32; ++i) raw += static_cast<char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    std::string error;
    EXPECT_FALSE(read_public_key("untrusted comment: x\n" + base64(raw) + "\n", error)) << hex;
    EXPECT_EQ(error, "public key is not a usable Ed25519 point") << hex;
    PublicKey k;
    std::memcpy(k.key_id.data(), raw.data() + 2, 8);
    std::memcpy(k.key.data(), raw.data() + 10, 32);
    Signature sig = signature("pkg.ED.minisig");
    sig.key_id = k.key_id;
    EXPECT_EQ(verify(k, sig, read_bytes("pkg.bin")), Verdict::invalid) << hex;
  }
}

TEST(Readers, ConfiguredKeyParses) {
  std::string error;
  EXPECT_TRUE(read_public_key_base64(shell::app_config().updater.pubkey, error)) << error;
}

}  // namespace
}  // namespace qvl::updater
