/*
 * Builds the profile document as one string, top to bottom, from a network's SSID, kinds, cipher
 * and key. One test on auth_kinds picks both security words and decides whether a key block
 * follows. Fixed tags go through line unescaped, while values go through leaf, which escapes them.
 */
#include "wlan/profile.hpp"

#include <string_view>

namespace qvl::wlan {
namespace {

std::string_view auth_word(AuthKind k) {
  switch (k) {
    case AuthKind::Wpa: return "WPA";
    case AuthKind::WpaPsk: return "WPAPSK";
    case AuthKind::Wpa2: return "WPA2";
    case AuthKind::Wpa2Psk: return "WPA2PSK";
    case AuthKind::Other: return "OTHER";
    case AuthKind::None: break;
  }
  return "open";  // never written: an unsecured profile takes the else branch
}

std::string_view cipher_word(CipherKind k) {
  switch (k) {
    case CipherKind::None: return "NONE";
    case CipherKind::Wep: return "WEP";
    case CipherKind::Tkip: return "TKIP";
    case CipherKind::Aes: return "AES";
    case CipherKind::Unknown: return "UNKNOWN";
  }
  return "UNKNOWN";
}

// Replaces the five XML special characters and passes other bytes through unchanged, so "A&B"
// becomes "A&amp;B". Without this an SSID or key could break the markup.
void escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
}

// Writes text as it is, so it suits only fixed markup; variable values belong in leaf.
void line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += text;
  out.push_back('\n');
}

void leaf(std::string& out, int indent, std::string_view tag, std::string_view value) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out.push_back('<');
  out += tag;
  out.push_back('>');
  escaped(out, value);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace

std::string profile_xml(const WlanNetwork& n) {
  // The size test comes first, so back() is never called on an empty vector. Kinds Wpa and Wpa2Psk
  // with cipher Aes give "WPA2PSK" and "AES"; Wpa2Psk alone fails the test and gives "shared" or
  // "open" with "none".
  const bool secured_kinds = n.auth_kinds.size() >= 2 && n.auth_kinds.back() != AuthKind::None;
  const std::string_view authentication =
      secured_kinds ? auth_word(n.auth_kinds.back()) : (n.secured ? "shared" : "open");
  const std::string_view encryption = secured_kinds ? cipher_word(n.cipher) : "none";

  std::string out;
  // Only a size hint: the SSID is written twice, and the string still grows if escaping or a long
  // key needs more.
  out.reserve(1024 + 2 * n.ssid.size());
  line(out, 0, R"(<?xml version="1.0"?>)");
  line(out, 0, R"(<WLANProfile xmlns="http://www.microsoft.com/networking/WLAN/profile/v1">)");
  leaf(out, 4, "name", n.ssid);
  line(out, 4, "<SSIDConfig>");
  line(out, 8, "<SSID>");
  leaf(out, 12, "name", n.ssid);
  line(out, 8, "</SSID>");
  line(out, 4, "</SSIDConfig>");
  leaf(out, 4, "connectionType", "ESS");
  leaf(out, 4, "connectionMode", n.auto_connect ? "auto" : "manual");
  line(out, 4, "<MSM>");
  line(out, 8, "<security>");
  line(out, 12, "<authEncryption>");
  leaf(out, 16, "authentication", authentication);
  leaf(out, 16, "encryption", encryption);
  leaf(out, 16, "useOneX", "false");
  line(out, 12, "</authEncryption>");
  // Uses the same condition as the words above, so a key held by a network that fails it is not
  // written.
  if (secured_kinds) {
    line(out, 12, "<sharedKey>");
    leaf(out, 16, "keyType", "passPhrase");
    leaf(out, 16, "protected", "false");
    // A missing key gives an empty element rather than an error.
    leaf(out, 16, "keyMaterial", n.key.value_or(std::string()));
    line(out, 12, "</sharedKey>");
  }
  line(out, 8, "</security>");
  line(out, 4, "</MSM>");
  line(out, 4, R"(<MacRandomization xmlns="http://www.microsoft.com/networking/WLAN/profile/v3">)");
  leaf(out, 8, "enableRandomization", "false");
  line(out, 4, "</MacRandomization>");
  out += "</WLANProfile>";
  return out;
}

}  // namespace qvl::wlan
