/*
 * Checks the text that profile_xml produces for a network. The first test compares whole documents
 * with the entries of GOLDEN_PROFILES; the second looks for single elements while the list of
 * kinds varies. Both build their input with net, so a case states only what matters to the
 * document.
 */
#include "wlan/profile.hpp"

#include <gtest/gtest.h>

#include "wlan_golden.hpp"

namespace qvl::wlan {
namespace {

using A = AuthKind;

// golden is the key of the expected document in GOLDEN_PROFILES.
struct GoldenCase {
  const char* golden;
  WlanNetwork network;
};

WlanNetwork net(std::vector<AuthKind> kinds, std::string ssid, std::optional<std::string> key, bool secured,
                bool auto_connect, CipherKind cipher) {
  WlanNetwork n;
  n.auth_kinds = std::move(kinds);
  n.ssid = std::move(ssid);
  n.key = std::move(key);
  n.rssi = -60;  // not part of a document
  n.secured = secured;
  n.auto_connect = auto_connect;
  n.cipher = cipher;
  return n;
}

TEST(ProfileXml, MatchesTheGoldenDocuments) {
  const GoldenCase cases[] = {
      // The record that joining a machine network builds.
      {"machine_network", net({A::None, A::Wpa2Psk}, "Quelt_A1", "Kx7m2Qp9", true, false, CipherKind::Aes)},
      {"open", net({A::None}, "Quelt_open", std::nullopt, false, false, CipherKind::Aes)},
      {"shared", net({A::None}, "Quelt_shared", "unused", true, false, CipherKind::Aes)},
      {"secured_no_key", net({A::None, A::WpaPsk}, "Quelt_B2", std::nullopt, true, false, CipherKind::Tkip)},
      {"auto_connect", net({A::None, A::Wpa}, "Quelt_C3", "x&y", true, true, CipherKind::Wep)},
      {"escaped", net({A::None, A::Wpa2Psk}, "A&B<\"'>", "p<q", true, false, CipherKind::Aes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    // at throws for a name with no golden document, so a misspelt case fails instead of comparing
    // with an empty string.
    const std::string& golden = GOLDEN_PROFILES.at(c.golden);
    const std::string doc = profile_xml(c.network);
    EXPECT_EQ(doc, golden);
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    // The document ends with its closing tag; even a final newline would fail here.
    EXPECT_TRUE(doc.ends_with("</WLANProfile>"));
  }
  EXPECT_EQ(GOLDEN_PROFILES.size(), std::size(cases));  // every golden file has its case
}

// The last kind names the authentication, and the key block needs at least two kinds. The secured
// flag only chooses between shared and open when there is no such pair, as the rows with secured
// false and a key block show.
TEST(ProfileXml, SecuredOnlyWithTwoKindsAndALastOneNotNone) {
  const struct {
    std::vector<AuthKind> kinds;
    bool secured;
    const char* authentication;
    bool key_block;
  } cases[] = {
      {{}, false, "<authentication>open</authentication>", false},
      {{A::Wpa2Psk}, true, "<authentication>shared</authentication>", false},  // one entry is never enough
      {{A::Wpa2Psk, A::None}, false, "<authentication>open</authentication>", false},
      {{A::None, A::Other}, false, "<authentication>OTHER</authentication>", true},
      {{A::None, A::Wpa, A::Wpa2}, false, "<authentication>WPA2</authentication>", true},
  };
  for (const auto& c : cases) {
    // Every case has a key, so a missing sharedKey element is due to the kinds and not to an
    // absent key.
    const std::string doc = profile_xml(net(c.kinds, "Quelt_X", "k", c.secured, false, CipherKind::Unknown));
    SCOPED_TRACE(doc);
    EXPECT_NE(doc.find(c.authentication), std::string::npos);
    EXPECT_EQ(doc.find("<sharedKey>") != std::string::npos, c.key_block);
    EXPECT_NE(doc.find(c.key_block ? "<encryption>UNKNOWN</encryption>" : "<encryption>none</encryption>"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace qvl::wlan
