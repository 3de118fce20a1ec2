/*
 * Wraps the status codes and raw buffers of a WlanService in C++ values and exceptions.
 * open_handle picks the client version and opens a shared handle, interfaces copies that handle
 * into each WlanInterface, and the other operations reach the service through it, so an interface
 * keeps the handle open. Lists are copied into own types before their buffers go back. A bad
 * status is thrown as WifiError, except in connect, which answers false. connect names a stored
 * profile by the SSID's text, so such a profile has to exist first, for example from set_profile.
 */
#include "wlan/wlan.hpp"

#include <cstdio>

#include "wlan/profile.hpp"
#include "runtime/utf8.hpp"
#include "zovid/utf.hpp"

namespace qvl::wlan {
namespace {

// Five 32-bit fields take 20 bytes and 128 UTF-16 units take 256, which makes 276.
static_assert(sizeof(RawOsVersion) == 276);

// Gives a buffer of the service back to it when the reading is done, on
// every path out.
template <class T>
class ServiceBuffer {
 public:
  explicit ServiceBuffer(WlanService& s) : service_(s) {}
  ~ServiceBuffer() {
    if (ptr_) service_.free_memory(ptr_);
  }
  // A copy would hold the same pointer and give the buffer back twice.
  ServiceBuffer(const ServiceBuffer&) = delete;
  ServiceBuffer& operator=(const ServiceBuffer&) = delete;
  // Gives the service the slot to write into. Use it for one call only: a second pointer written
  // here would replace the first, which would then never be freed.
  T*& out() { return ptr_; }
  const T* get() const { return ptr_; }

 private:
  WlanService& service_;
  T* ptr_ = nullptr;
};

// What the Windows SDK macro for a Win32 error as an HRESULT gives.
Status hresult_from_win32(Status code) {
  // Zero and codes with the top bit set count as HRESULTs already and pass unchanged.
  if (static_cast<std::int32_t>(code) <= 0) return code;
  // Keeps the low 16 bits, then adds facility 7 (Win32) and the failure bit: 5 becomes 0x80070005.
  return (code & 0x0000FFFFu) | (7u << 16) | 0x80000000u;
}

std::string hex_code(Status code) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
  return buf;
}

void check(WlanService& service, Status status) {
  if (status != OK_STATUS) throw os_error(service, status);
}

// The numbers are DOT11_AUTH_ALGORITHM values. Open (1) has no case because read_networks filters
// it out first; here it would turn into Other.
AuthKind auth_kind_of(std::uint32_t dot11_auth) {
  switch (dot11_auth) {
    case 3: return AuthKind::Wpa;
    case 4: return AuthKind::WpaPsk;
    case 6: return AuthKind::Wpa2;
    case 7: return AuthKind::Wpa2Psk;
    default: return AuthKind::Other;
  }
}

CipherKind cipher_kind_of(std::uint32_t dot11_cipher) {
  switch (dot11_cipher) {
    case 0: return CipherKind::None;
    // Plain WEP and its 40-bit and 104-bit forms are one kind to the callers.
    case 1: case 5: case 0x100: return CipherKind::Wep;
    case 2: return CipherKind::Tkip;
    case 4: return CipherKind::Aes;
    default: return CipherKind::Unknown;
  }
}

}  // namespace

// The base class is built first and copies text into its message; only then may text be moved into
// text_. what() therefore has the prefix and text() does not.
WifiError::WifiError(std::string text) : std::runtime_error("Os error: " + text), text_(std::move(text)) {}

std::string error_text(WlanService& service, Status code) {
  std::string text;
  if (auto message = service.format_message(code)) text = zovid::utf16_to_utf8(*message);
  // System messages usually end in a line break, which would split the text from the code appended
  // below. A message of nothing but blanks becomes empty and counts as no message.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  if (text.empty()) return hex_code(code);
  return text + " (" + hex_code(code) + ")";
}

WifiError os_error(WlanService& service, Status code) { return WifiError(error_text(service, code)); }

WlanClientHandle::WlanClientHandle(std::shared_ptr<WlanService> service, RawHandle raw)
    : owner_(std::make_shared<Owner>(std::move(service), raw)) {}

// An exception leaving a destructor would end the program, so whatever the service throws is
// swallowed.
WlanClientHandle::Owner::~Owner() {
  try {
    (void)service->close_handle(raw);  // nothing to do about a failed close
  } catch (...) {
  }
}

bool NetworkSet::insert(WlanNetwork n) {
  // The SSID is copied into the lookup set before n is moved into the ordered list. The first
  // entry for an SSID wins; a later one is dropped even if its signal is stronger.
  if (!ssids_.insert(n.ssid).second) return false;
  order_.push_back(std::move(n));
  return true;
}

// A name that fills the whole array has no NUL, so the search is bounded by TEXT_UNITS as well.
std::string fixed_text(const char16_t (&units)[TEXT_UNITS]) {
  std::size_t n = 0;
  while (n < TEXT_UNITS && units[n] != 0) ++n;
  return zovid::utf16_to_utf8(std::u16string_view(units, n));
}

NetworkSet read_networks(const RawAvailableNetworkList* list) {
  NetworkSet out;
  if (!list) return out;
  const RawAvailableNetwork* items = list->items;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    const RawAvailableNetwork& e = items[i];
    // The length comes from the service, and checking it here keeps the span below inside the
    // bytes array.
    if (e.ssid.length == 0 || e.ssid.length > SSID_BYTES) continue;  // hidden, or a length no SSID can have
    WlanNetwork n;
    n.ssid = runtime::lossy_utf8(std::span<const std::uint8_t>(e.ssid.bytes, e.ssid.length));
    // Maps quality 0 to 100 onto -100 to -50 dBm. The halving is integer division: 75 gives 37,
    // hence -63.
    n.rssi = static_cast<std::int32_t>(e.signal_quality / 2) - 100;
    n.auto_connect = true;
    n.secured = e.security_enabled != 0;
    // None always leads and a real algorithm follows, so an open network has one kind and
    // algorithm 7 gives None, Wpa2Psk. profile_xml goes by the number of kinds and the last one.
    n.auth_kinds.push_back(AuthKind::None);
    if (e.default_auth_algorithm != 1) n.auth_kinds.push_back(auth_kind_of(e.default_auth_algorithm));  // 1: open
    n.cipher = cipher_kind_of(e.default_cipher_algorithm);
    out.insert(std::move(n));
  }
  return out;
}

std::optional<RawSsid> dot11_ssid(std::string_view ssid) {
  // The limit is in bytes, not characters; exactly SSID_BYTES still fits.
  if (ssid.size() > SSID_BYTES) return std::nullopt;
  RawSsid out;
  out.length = static_cast<std::uint32_t>(ssid.size());
  for (std::size_t i = 0; i < ssid.size(); ++i) out.bytes[i] = static_cast<std::uint8_t>(ssid[i]);
  return out;
}

std::uint32_t wlan_client_version(WlanService& service) {
  RawOsVersion info;
  info.size = sizeof(RawOsVersion);
  // last_error is evaluated before os_error asks for the message text, a call that could overwrite
  // it.
  if (!service.get_version(info)) throw os_error(service, hresult_from_win32(service.last_error()));
  // 6.1 gives 1, while 6.2 and 10.0 give 2.
  return (info.major > 6 || (info.major == 6 && info.minor > 1)) ? 2 : 1;
}

WlanClientHandle open_handle(std::shared_ptr<WlanService> service) {
  const std::uint32_t version = wlan_client_version(*service);
  RawHandle raw = nullptr;
  check(*service, service->open_handle(version, raw));
  return WlanClientHandle(std::move(service), raw);
}

std::vector<WlanInterface> interfaces(const WlanClientHandle& handle) {
  WlanService& s = handle.service();
  ServiceBuffer<RawInterfaceList> list(s);
  // check may throw after the service has filled list; the destructor of list still returns the
  // buffer.
  check(s, s.enum_interfaces(handle.raw(), list.out()));
  std::vector<WlanInterface> out;
  if (!list.get()) return out;
  const RawInterfaceInfo* items = list.get()->items;
  for (std::uint32_t i = 0; i < list.get()->count; ++i)
    out.push_back(WlanInterface{fixed_text(items[i].description), handle, items[i].guid});
  return out;
}

void scan(const WlanInterface& iface) {
  WlanService& s = iface.handle.service();
  check(s, s.scan(iface.handle.raw(), iface.guid));
}

NetworkSet available_networks(const WlanInterface& iface) {
  WlanService& s = iface.handle.service();
  ServiceBuffer<RawAvailableNetworkList> list(s);
  check(s, s.available_networks(iface.handle.raw(), iface.guid, LIST_ALL_MANUAL_HIDDEN, list.out()));
  return read_networks(list.get());
}

std::vector<std::string> profile_names(const WlanInterface& iface) {
  WlanService& s = iface.handle.service();
  ServiceBuffer<RawProfileList> list(s);
  check(s, s.profile_list(iface.handle.raw(), iface.guid, list.out()));
  std::vector<std::string> out;
  if (!list.get()) return out;
  const RawProfileInfo* items = list.get()->items;
  for (std::uint32_t i = 0; i < list.get()->count; ++i) out.push_back(fixed_text(items[i].name));
  return out;
}

void set_profile(const WlanInterface& iface, const WlanNetwork& network) {
  WlanService& s = iface.handle.service();
  const std::u16string xml = zovid::utf8_to_utf16(profile_xml(network));
  std::uint32_t reason = 0;  // the service's reason code is not part of the error
  // Overwriting is on, so registering the same network again updates its profile.
  check(s, s.set_profile(iface.handle.raw(), iface.guid, PROFILE_FOR_USER, xml.c_str(), true, reason));
}

bool connect(const WlanInterface& iface, std::string_view ssid) {
  const auto dot11 = dot11_ssid(ssid);
  if (!dot11) return false;
  WlanService& s = iface.handle.service();
  const std::u16string profile = zovid::utf8_to_utf16(ssid);
  RawConnectParams params;
  // In profile mode the security settings and the key come from the stored profile; none of them
  // is passed here.
  params.mode = MODE_PROFILE;
  // params only points at profile and dot11, so both locals must outlive the call to s.connect.
  params.profile = profile.c_str();
  params.ssid = &*dot11;
  params.desired_bssids = nullptr;  // none; a zero-filled list has no valid header
  params.bss_type = BSS_INFRASTRUCTURE;
  params.flags = 0;
  const Status status = s.connect(iface.handle.raw(), iface.guid, params);
  if (status != OK_STATUS) {
    (void)error_text(s, status);  // the answer is only true or false
    return false;
  }
  return true;
}

void disconnect(const WlanInterface& iface) {
  WlanService& s = iface.handle.service();
  check(s, s.disconnect(iface.handle.raw(), iface.guid));
}

}  // namespace qvl::wlan
