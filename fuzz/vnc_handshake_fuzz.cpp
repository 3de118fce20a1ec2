// The VNC handshake's readers of server bytes, in the order a connection
// meets them: the protocol version, the offered security types, the
// ServerInit header and its name. Each either answers what the bytes say
// or refuses with its error text; a refusal ends the handshake.
//
// Input: 12 version bytes, a count and that many security types, 24 header
// bytes, then the name's bytes.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>

#include "vnc/rfb.hpp"

namespace {

using namespace qvl::vnc;

void require(bool ok) {
  if (!ok) std::abort();
}

bool digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
int number3(const std::uint8_t* p) { return (p[0] - '0') * 100 + (p[1] - '0') * 10 + (p[2] - '0'); }

// The lower of 3.8 and the server's; 3.4 to 3.6 count as 3.3.
void check_version(std::span<const std::uint8_t, PROTOCOL_VERSION_SIZE> v) {
  const bool shaped = v[0] == 'R' && v[1] == 'F' && v[2] == 'B' && v[3] == ' ' && digit(v[4]) && digit(v[5]) &&
                      digit(v[6]) && v[7] == '.' && digit(v[8]) && digit(v[9]) && digit(v[10]) && v[11] == '\n';
  const int major = shaped ? number3(&v[4]) : 0, minor = shaped ? number3(&v[8]) : 0;
  std::optional<Version> want;
  if (shaped && (major > 3 || (major == 3 && minor >= 3)))
    want = major > 3 || minor >= 8 ? Version{3, 8} : minor == 7 ? Version{3, 7} : Version{3, 3};
  try {
    const Version got = choose_version(v);
    require(want && got == *want);
    // What we answer is a version text that chooses itself.
    const Bytes ours = encode_protocol_version(got);
    require(ours.size() == PROTOCOL_VERSION_SIZE);
    require(choose_version(std::span<const std::uint8_t, PROTOCOL_VERSION_SIZE>(ours.data(), ours.size())) == got);
  } catch (const RfbError& e) {
    require(!want);
    const std::string said = shaped ? std::to_string(major) + "." + std::to_string(minor) : "?";
    require(e.what() == "RFB version " + said + " not supported");
    throw;
  }
}

void check_security(std::span<const std::uint8_t> offered) {
  bool none = false, vnc = false;
  for (auto t : offered) {
    none = none || t == SECURITY_NONE;
    vnc = vnc || t == SECURITY_VNC_AUTH;
  }
  const auto got = choose_security(offered);
  if (none) {
    require(got == SECURITY_NONE);
  } else if (vnc) {
    require(got == SECURITY_VNC_AUTH);
  } else {
    require(!got);
  }
}

std::uint32_t be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

void check_server_init(std::span<const std::uint8_t, SERVER_INIT_FIXED> h, std::span<const std::uint8_t> rest) {
  const auto w = be(h, 0, 2), ht = be(h, 2, 2), n = be(h, 20, 4);
  const bool sides = w >= 1 && w <= MAX_SCREEN_SIDE && ht >= 1 && ht <= MAX_SCREEN_SIDE;
  std::uint32_t length = 0;
  try {
    length = server_init_name_length(h);
    require(sides && n <= MAX_DESKTOP_NAME && length == n);
  } catch (const RfbError& e) {
    if (!sides) {
      require(e.what() == "screen size " + std::to_string(w) + "x" + std::to_string(ht) + " out of range (1x1 to 8192x8192)");
    } else {
      require(n > MAX_DESKTOP_NAME && e.what() == "desktop name of " + std::to_string(n) + " bytes too long");
    }
    throw;
  }
  if (rest.size() < length) return;  // the read of the name would wait for more
  const auto name = rest.first(length);
  const ServerInit si = decode_server_init(h, name);
  require(si.width == w && si.height == ht);
  require(si.name == std::string(name.begin(), name.end()));
  // The pixel format's 13 bytes as our own SetPixelFormat writes them.
  const Bytes pf = encode_set_pixel_format(si.format);
  require(pf.size() == 20 && std::equal(pf.begin() + 4, pf.begin() + 17, h.begin() + 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.size() < PROTOCOL_VERSION_SIZE) return 0;
  try {
    check_version(in.first<PROTOCOL_VERSION_SIZE>());
    in = in.subspan(PROTOCOL_VERSION_SIZE);
    if (in.empty()) return 0;
    const std::size_t count = in[0];
    if (in.size() < 1 + count) return 0;
    check_security(in.subspan(1, count));
    in = in.subspan(1 + count);
    if (in.size() < SERVER_INIT_FIXED) return 0;
    check_server_init(in.first<SERVER_INIT_FIXED>(), in.subspan(SERVER_INIT_FIXED));
  } catch (const RfbError&) {
    // Checked where it was thrown; the handshake ends there.
  }
  return 0;
}
