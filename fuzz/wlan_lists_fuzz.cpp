// The WLAN library's readers of the service's lists (interfaces, visible
// networks, profiles) over buffers made from the input, through the fake
// service: claimed SSID lengths of any size, texts without NUL, bytes that
// are not UTF-8, qualities above 100.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "wlan/fake.hpp"
#include "wlan/profile.hpp"
#include "wlan/wlan.hpp"
#include "runtime/utf8.hpp"

namespace {

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::u16string units(std::size_t n) {
    std::u16string out;
    for (std::size_t i = 0; i < n && more(); ++i) out.push_back(static_cast<char16_t>(byte() | (byte() << 8)));
    return out;
  }
};

void require(bool ok) {
  if (!ok) std::abort();
}

bool valid_utf8(const std::string& s) { return qvl::runtime::is_valid_utf8(s); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qvl::wlan;
  Reader in{data, size};
  FakeScenario s;
  s.interfaces.push_back({in.units(in.byte() + 8), {}});  // up to 263 units: more than the array holds
  s.profiles.push_back(in.units(in.byte()));
  while (in.more()) {
    FakeNetwork n;
    const std::uint8_t claimed = in.byte();
    const std::size_t len = in.byte() % 40;
    for (std::size_t i = 0; i < len && in.more(); ++i) n.ssid.push_back(static_cast<char>(in.byte()));
    if (claimed & 0x80) n.length = claimed & 0x7F;  // a length that need not match the bytes
    n.quality = static_cast<std::uint32_t>(in.byte()) * ((claimed & 0x40) ? 0x01010101u : 1u);
    s.networks.push_back(std::move(n));
  }
  auto fake = std::make_shared<FakeWlanService>(std::move(s));
  {
    const auto ifaces = interfaces(open_handle(fake));
    require(ifaces.size() == 1 && valid_utf8(ifaces[0].description));
    for (const auto& p : profile_names(ifaces[0])) require(valid_utf8(p));
    const NetworkSet networks = available_networks(ifaces[0]);
    for (const auto& n : networks) {
      require(!n.ssid.empty() && valid_utf8(n.ssid));
      require(n.rssi && *n.rssi >= -100);
      WlanNetwork profile = n;
      profile.key = n.ssid;
      profile.auth_kinds = {AuthKind::None, AuthKind::Wpa2Psk};
      const std::string doc = profile_xml(profile);
      // Scanned SSIDs may hold any byte; the document adds no CR of its own.
      require(doc.ends_with("</WLANProfile>"));
      require((doc.find('\r') == std::string::npos) == (n.ssid.find('\r') == std::string::npos));
    }
  }
  require(fake->allocations() == fake->frees() && fake->bad_frees() == 0 && fake->open_handles() == 0);
  return 0;
}
