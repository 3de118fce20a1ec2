#pragma once
// The WLAN library: a client handle of the operating system's WLAN service,
// its interfaces, scans, visible networks, per-user profiles, connect and
// disconnect. Every operation is one blocking call through a WlanService
// (service.hpp); run them on the blocking pool. Nothing is kept between
// calls but the shared client handle. The library prints nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "wlan/service.hpp"

namespace qvl::wlan {

enum class AuthKind : std::uint8_t { None = 0, Wpa = 1, WpaPsk = 2, Wpa2 = 3, Wpa2Psk = 4, Other = 5 };
enum class CipherKind : std::uint8_t { None = 0, Wep = 1, Tkip = 2, Aes = 3, Unknown = 4 };

// A failed service call; what() is "Os error: {text}".
class WifiError : public std::runtime_error {
 public:
  explicit WifiError(std::string text);
  // The call's error text without the prefix.
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The error text of `code`: the system's message with trailing blanks,
// tabs and line breaks cut, then " (0x%08X)"; the code alone as "0x%08X"
// when the system has no text for it.
std::string error_text(WlanService& service, Status code);
WifiError os_error(WlanService& service, Status code);

// The service's client handle, shared by everything obtained through it;
// closed when the last holder lets go (a failed close is ignored).
class WlanClientHandle {
 public:
  WlanClientHandle() = default;
  WlanClientHandle(std::shared_ptr<WlanService> service, RawHandle raw);

  WlanService& service() const { return *owner_->service; }
  RawHandle raw() const { return owner_->raw; }
  explicit operator bool() const { return owner_ != nullptr; }
  long holders() const { return owner_.use_count(); }

 private:
  struct Owner {
    std::shared_ptr<WlanService> service;
    RawHandle raw = nullptr;
    Owner(std::shared_ptr<WlanService> s, RawHandle r) : service(std::move(s)), raw(r) {}
    ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
  };
  std::shared_ptr<Owner> owner_;
};

struct WlanInterface {
  std::string description;
  WlanClientHandle handle;
  RawGuid guid;
};

struct WlanNetwork {
  std::vector<AuthKind> auth_kinds;
  std::string ssid;
  std::optional<std::string> key;
  std::optional<std::int32_t> rssi;
  bool secured = false;
  bool auto_connect = false;
  CipherKind cipher = CipherKind::None;

  // Networks are the same network when their SSIDs are the same bytes.
  bool operator==(const WlanNetwork& o) const { return ssid == o.ssid; }
};

struct WlanNetworkHash {
  std::size_t operator()(const WlanNetwork& n) const { return std::hash<std::string>()(n.ssid); }
};

// The networks of one scan, one per SSID; the first record of an SSID wins.
// Iterates in the order the records were first inserted.
class NetworkSet {
 public:
  // False (and nothing changes) when a network of that SSID is there.
  bool insert(WlanNetwork n);
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }

 private:
  std::vector<WlanNetwork> order_;
  std::unordered_set<std::string> ssids_;
};

// Client version for WlanOpenHandle: 2 above Windows 6.1, else 1.
std::uint32_t wlan_client_version(WlanService& service);
WlanClientHandle open_handle(std::shared_ptr<WlanService> service);
std::vector<WlanInterface> interfaces(const WlanClientHandle& handle);
// Asks for a scan and returns at once; results come later.
void scan(const WlanInterface& iface);
NetworkSet available_networks(const WlanInterface& iface);
std::vector<std::string> profile_names(const WlanInterface& iface);
// Registers profile_xml(network) as a per-user profile, replacing one of the
// same name.
void set_profile(const WlanInterface& iface, const WlanNetwork& network);
// True when the service took the connect request through the profile named
// `ssid`; false when it refused, or the SSID is longer than 32 bytes.
bool connect(const WlanInterface& iface, std::string_view ssid);
void disconnect(const WlanInterface& iface);

// Readers of the service's buffers, used by the operations above.
// A UTF-16 array of 256 units up to its first NUL (or whole) as UTF-8.
std::string fixed_text(const char16_t (&units)[TEXT_UNITS]);
// The networks of a list, or nothing for a null list.
NetworkSet read_networks(const RawAvailableNetworkList* list);
// The SSID as a DOT11_SSID; nothing when it is longer than 32 bytes.
std::optional<RawSsid> dot11_ssid(std::string_view ssid);

}  // namespace qvl::wlan
