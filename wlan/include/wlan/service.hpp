#pragma once
// The raw calls of the Windows WLAN service, as one small table. (The
// constants' names stay clear of the Windows headers' macros.)
//
// The library's logic (wlan.hpp) runs over this table, so the same code runs
// over wlanapi on Windows and over the scriptable fake (fake.hpp) in tests.
// The list structures below have the exact layout of their wlanapi
// counterparts (service_win.cpp checks that at compile time), so a buffer the
// service hands out is read in place and given back to free_memory.
//
// Every method may be called from any thread; implementations lock what
// they share.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qvl::wlan {

// A Windows error code (DWORD); 0 is success.
using Status = std::uint32_t;
using RawHandle = void*;

inline constexpr Status OK_STATUS = 0;
inline constexpr std::size_t TEXT_UNITS = 256;  // WLAN_MAX_NAME_LENGTH
inline constexpr std::size_t SSID_BYTES = 32;   // DOT11_SSID_MAX_LENGTH

struct RawGuid {
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const RawGuid&) const = default;
};

// OSVERSIONINFOW.
struct RawOsVersion {
  std::uint32_t size = 0;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t platform = 0;
  char16_t service_pack[128]{};
};

// The lists the service hands out: a count, an index, then the items.
template <class Item>
struct RawList {
  std::uint32_t count = 0;
  std::uint32_t index = 0;
  Item items[1];
};

// WLAN_INTERFACE_INFO and its list.
struct RawInterfaceInfo {
  RawGuid guid;
  char16_t description[TEXT_UNITS]{};
  std::uint32_t state = 0;
};
using RawInterfaceList = RawList<RawInterfaceInfo>;

// DOT11_SSID.
struct RawSsid {
  std::uint32_t length = 0;
  std::uint8_t bytes[SSID_BYTES]{};
};

// WLAN_AVAILABLE_NETWORK and its list.
struct RawAvailableNetwork {
  char16_t profile_name[TEXT_UNITS]{};
  RawSsid ssid;
  std::uint32_t bss_type = 0;
  std::uint32_t bssid_count = 0;
  std::int32_t connectable = 0;
  std::uint32_t not_connectable_reason = 0;
  std::uint32_t phy_type_count = 0;
  std::uint32_t phy_types[8]{};
  std::int32_t more_phy_types = 0;
  std::uint32_t signal_quality = 0;
  std::int32_t security_enabled = 0;
  std::uint32_t default_auth_algorithm = 0;
  std::uint32_t default_cipher_algorithm = 0;
  std::uint32_t flags = 0;
  std::uint32_t reserved = 0;
};
using RawAvailableNetworkList = RawList<RawAvailableNetwork>;

// WLAN_PROFILE_INFO and its list.
struct RawProfileInfo {
  char16_t name[TEXT_UNITS]{};
  std::uint32_t flags = 0;
};
using RawProfileList = RawList<RawProfileInfo>;

inline constexpr std::uint32_t MODE_PROFILE = 0;  // wlan_connection_mode_profile
inline constexpr std::uint32_t BSS_INFRASTRUCTURE = 1;  // dot11_BSS_type_infrastructure
inline constexpr std::uint32_t LIST_ALL_MANUAL_HIDDEN = 2;  // WLAN_AVAILABLE_NETWORK_INCLUDE_ALL_MANUAL_HIDDEN_PROFILES
inline constexpr std::uint32_t PROFILE_FOR_USER = 2;  // WLAN_PROFILE_USER

// WLAN_CONNECTION_PARAMETERS, with portable pointers; the Windows table
// copies it into the real structure.
struct RawConnectParams {
  std::uint32_t mode = MODE_PROFILE;
  const char16_t* profile = nullptr;     // NUL-terminated
  const RawSsid* ssid = nullptr;
  const void* desired_bssids = nullptr;  // none
  std::uint32_t bss_type = BSS_INFRASTRUCTURE;
  std::uint32_t flags = 0;
};

class WlanService {
 public:
  virtual ~WlanService() = default;

  // GetVersionExW; false on failure (then last_error() tells why).
  virtual bool get_version(RawOsVersion& info) = 0;
  virtual Status last_error() = 0;
  // FormatMessageW's text for `code`, as the system writes it; nothing when
  // the system has none.
  virtual std::optional<std::u16string> format_message(Status code) = 0;

  virtual Status open_handle(std::uint32_t client_version, RawHandle& handle) = 0;
  virtual Status close_handle(RawHandle handle) = 0;
  virtual Status enum_interfaces(RawHandle handle, RawInterfaceList*& list) = 0;
  virtual Status scan(RawHandle handle, const RawGuid& iface) = 0;
  virtual Status available_networks(RawHandle handle, const RawGuid& iface, std::uint32_t flags,
                                    RawAvailableNetworkList*& list) = 0;
  virtual Status profile_list(RawHandle handle, const RawGuid& iface, RawProfileList*& list) = 0;
  virtual Status set_profile(RawHandle handle, const RawGuid& iface, std::uint32_t flags, const char16_t* xml,
                             bool overwrite, std::uint32_t& reason) = 0;
  virtual Status connect(RawHandle handle, const RawGuid& iface, const RawConnectParams& params) = 0;
  virtual Status disconnect(RawHandle handle, const RawGuid& iface) = 0;
  // WlanFreeMemory.
  virtual void free_memory(void* buffer) = 0;
};

// The service of this build: wlanapi on Windows; elsewhere a stand-in whose
// service has no interface.
std::shared_ptr<WlanService> system_service();

}  // namespace qvl::wlan
