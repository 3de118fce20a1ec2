// The WLAN service table over wlanapi.

#include "wlan/service.hpp"

#include <windows.h>
#include <wlanapi.h>

#include <cstddef>
#include <cstring>

namespace qvl::wlan {
namespace {

// The library reads the service's buffers through the portable structures.
static_assert(sizeof(RawGuid) == sizeof(GUID));
// wlan_client_version stores sizeof(RawOsVersion) in info.size and get_version hands that number
// to Windows as the size of an OSVERSIONINFOW, so the two sizes have to agree.
static_assert(sizeof(RawOsVersion) == sizeof(OSVERSIONINFOW));
// The element size is the stride of items[i] when a list is walked through the portable type. A
// difference of even one field would leave item 0 readable and shift every later one.
static_assert(sizeof(RawInterfaceInfo) == sizeof(WLAN_INTERFACE_INFO));
static_assert(offsetof(RawInterfaceInfo, description) == offsetof(WLAN_INTERFACE_INFO, strInterfaceDescription));
static_assert(offsetof(RawInterfaceList, items) == offsetof(WLAN_INTERFACE_INFO_LIST, InterfaceInfo));
static_assert(sizeof(RawSsid) == sizeof(DOT11_SSID));
static_assert(sizeof(RawAvailableNetwork) == sizeof(WLAN_AVAILABLE_NETWORK));
static_assert(offsetof(RawAvailableNetwork, ssid) == offsetof(WLAN_AVAILABLE_NETWORK, dot11Ssid));
static_assert(offsetof(RawAvailableNetwork, signal_quality) == offsetof(WLAN_AVAILABLE_NETWORK, wlanSignalQuality));
static_assert(offsetof(RawAvailableNetwork, security_enabled) == offsetof(WLAN_AVAILABLE_NETWORK, bSecurityEnabled));
static_assert(offsetof(RawAvailableNetwork, flags) == offsetof(WLAN_AVAILABLE_NETWORK, dwFlags));
static_assert(offsetof(RawAvailableNetworkList, items) == offsetof(WLAN_AVAILABLE_NETWORK_LIST, Network));
static_assert(sizeof(RawProfileInfo) == sizeof(WLAN_PROFILE_INFO));
static_assert(offsetof(RawProfileList, items) == offsetof(WLAN_PROFILE_INFO_LIST, ProfileInfo));
static_assert(sizeof(char16_t) == sizeof(WCHAR));
// connect and set_profile pass these numbers to wlanapi by a plain cast, with no translation
// table, so they must equal the SDK's values.
static_assert(MODE_PROFILE == static_cast<std::uint32_t>(wlan_connection_mode_profile));
static_assert(BSS_INFRASTRUCTURE == static_cast<std::uint32_t>(dot11_BSS_type_infrastructure));
static_assert(PROFILE_FOR_USER == WLAN_PROFILE_USER);

// Copying the bytes avoids reading a RawGuid through a GUID pointer, which the aliasing rules do
// not allow. The equal sizes asserted above keep the copy in bounds.
GUID guid_of(const RawGuid& g) {
  GUID out;
  std::memcpy(&out, g.bytes.data(), sizeof out);
  return out;
}

// Only the pointer type changes and nothing is copied, so the caller's string must stay alive
// while the result is in use.
const WCHAR* wide(const char16_t* s) { return reinterpret_cast<const WCHAR*>(s); }

class WlanApiService final : public WlanService {
 public:
  // On failure info is left as it was, and the caller is expected to ask last_error for the cause.
  bool get_version(RawOsVersion& info) override {
    OSVERSIONINFOW v;
    std::memset(&v, 0, sizeof v);
    // GetVersionExW rejects a structure whose size field is not filled in, so this must come
    // before the call.
    v.dwOSVersionInfoSize = info.size;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // From Windows 8.1 on, the answer depends on the program's manifest. A program without a
    // matching one is told 6.2, which still selects client version 2 in wlan_client_version.
    const BOOL ok = GetVersionExW(&v);
#pragma GCC diagnostic pop
    if (!ok) return false;
    info.major = v.dwMajorVersion;
    info.minor = v.dwMinorVersion;
    info.build = v.dwBuildNumber;
    info.platform = v.dwPlatformId;
    return true;
  }

  // The value belongs to the calling thread and later system calls may replace it, so read it on
  // the same thread directly after the failure.
  Status last_error() override { return GetLastError(); }

  std::optional<std::u16string> format_message(Status code) override {
    LPWSTR text = nullptr;
    // With ALLOCATE_BUFFER the function stores a new buffer's address in text, hence the cast of a
    // pointer to a pointer. IGNORE_INSERTS leaves marks such as %1 in place, because no arguments
    // are supplied for them.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) {
      if (text) LocalFree(text);
      return std::nullopt;
    }
    // n does not count the terminating NUL. The text must be copied before LocalFree takes the
    // buffer away.
    std::u16string out(reinterpret_cast<const char16_t*>(text), n);
    LocalFree(text);
    return out;
  }

  Status open_handle(std::uint32_t client_version, RawHandle& handle) override {
    DWORD negotiated = 0;  // not kept
    HANDLE h = nullptr;
    const DWORD r = WlanOpenHandle(client_version, nullptr, &negotiated, &h);
    // The caller's handle changes only on success, so a failed open leaves nothing to close.
    if (r == ERROR_SUCCESS) handle = h;
    return r;
  }

  Status close_handle(RawHandle handle) override { return WlanCloseHandle(handle, nullptr); }

  Status enum_interfaces(RawHandle handle, RawInterfaceList*& list) override {
    PWLAN_INTERFACE_INFO_LIST out = nullptr;
    const DWORD r = WlanEnumInterfaces(handle, nullptr, &out);
    // The pointer is handed over whatever the status, so a caller can release a buffer that came
    // with an error. It stays wlanapi's memory and goes back through free_memory.
    list = reinterpret_cast<RawInterfaceList*>(out);
    return r;
  }

  Status scan(RawHandle handle, const RawGuid& iface) override {
    const GUID g = guid_of(iface);
    // WlanScan only starts the scan and returns; networks it finds show up in later calls of
    // available_networks.
    return WlanScan(handle, &g, nullptr, nullptr, nullptr);
  }

  Status available_networks(RawHandle handle, const RawGuid& iface, std::uint32_t flags,
                            RawAvailableNetworkList*& list) override {
    const GUID g = guid_of(iface);
    PWLAN_AVAILABLE_NETWORK_LIST out = nullptr;
    const DWORD r = WlanGetAvailableNetworkList(handle, &g, flags, nullptr, &out);
    list = reinterpret_cast<RawAvailableNetworkList*>(out);
    return r;
  }

  Status profile_list(RawHandle handle, const RawGuid& iface, RawProfileList*& list) override {
    const GUID g = guid_of(iface);
    PWLAN_PROFILE_INFO_LIST out = nullptr;
    const DWORD r = WlanGetProfileList(handle, &g, nullptr, &out);
    list = reinterpret_cast<RawProfileList*>(out);
    return r;
  }

  Status set_profile(RawHandle handle, const RawGuid& iface, std::uint32_t flags, const char16_t* xml, bool overwrite,
                     std::uint32_t& reason) override {
    const GUID g = guid_of(iface);
    DWORD why = 0;
    // Without overwrite, a profile that already has this name makes the call fail instead of being
    // replaced.
    const DWORD r = WlanSetProfile(handle, &g, flags, wide(xml), nullptr, overwrite ? TRUE : FALSE, nullptr, &why);
    reason = why;
    return r;
  }

  Status connect(RawHandle handle, const RawGuid& iface, const RawConnectParams& params) override {
    const GUID g = guid_of(iface);
    DOT11_SSID ssid;
    std::memset(&ssid, 0, sizeof ssid);
    // The whole structure is copied, length and bytes together, which relies on the size assertion
    // for RawSsid.
    if (params.ssid) std::memcpy(&ssid, params.ssid, sizeof ssid);
    WLAN_CONNECTION_PARAMETERS p;
    std::memset(&p, 0, sizeof p);
    p.wlanConnectionMode = static_cast<WLAN_CONNECTION_MODE>(params.mode);
    p.strProfile = wide(params.profile);
    p.pDot11Ssid = params.ssid ? &ssid : nullptr;
    p.pDesiredBssidList = nullptr;
    p.dot11BssType = static_cast<DOT11_BSS_TYPE>(params.bss_type);
    p.dwFlags = params.flags;
    // Success means that the attempt was accepted. The connection itself is made afterwards, so a
    // wrong key does not show up in this status.
    return WlanConnect(handle, &g, &p, nullptr);
  }

  Status disconnect(RawHandle handle, const RawGuid& iface) override {
    const GUID g = guid_of(iface);
    return WlanDisconnect(handle, &g, nullptr);
  }

  // For lists from wlanapi only; the text in format_message comes from another allocator and is
  // released with LocalFree.
  void free_memory(void* buffer) override { WlanFreeMemory(buffer); }
};

}  // namespace

std::shared_ptr<WlanService> system_service() { return std::make_shared<WlanApiService>(); }

}  // namespace qvl::wlan
