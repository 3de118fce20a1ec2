#pragma once
// The Wi-Fi commands: get_wifi_ssids lists the machines' access points in
// sight, connect_wifi joins one through a per-user profile and waits a
// little for an address on the machine network; wifi_check,
// wifi_permission_state and open_location_settings answer at once.
//
// The WLAN work runs as jobs on the blocking pool, one job at a time (a
// refresh of the list must not scan the interface that a join is using).
// Nothing is kept between commands: each job opens its own client handle.
// The pass phrase and the profile document are never logged.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dispatch.hpp"
#include "app/contract/records.hpp"
#include "platform/netif.hpp"
#include "runtime/async_mutex.hpp"
#include "wlan/wlan.hpp"

namespace qvl::app {

inline constexpr std::string_view PRODUCT_SSID_MARK = "Quelt_";
inline constexpr std::array<std::uint8_t, 3> MACHINE_NETWORK_PREFIX = {192, 168, 43};
inline constexpr int CONNECT_TRIES = 3;
inline constexpr int ADDRESS_CHECKS = 20;
inline constexpr const char* NO_IFACE_TEXT = "No iface found.";
inline constexpr const char* JOIN_FAILED_TEXT = "Ağa bağlanılamadı: {} (sinyal zayıf ya da şifre hatalı)";

// The waits of the commands; tests shorten them.
struct WifiTimings {
  std::chrono::milliseconds scan_settle{5000};       // scan request to reading the list
  std::chrono::milliseconds disconnect_settle{100};  // disconnect to reading the profiles
  std::chrono::milliseconds connect_pause{1500};     // between two connect tries
  std::chrono::milliseconds address_pause{500};      // before each address check
};

struct WifiSetup {
  std::shared_ptr<wlan::WlanService> service;
  WifiTimings timings;
  // Whether the PC has an address on the machine network now.
  std::function<bool()> on_machine_network;
  std::string pass_phrase;
};

// The system's WLAN service, the commands' waits, the PC's interfaces and
// wifi_pass_phrase().
WifiSetup default_wifi_setup();

// The machine networks' pass phrase: QVL_WIFI_PASS_PHRASE from the
// environment when it is 8 ASCII letters and digits, else the build's.
std::string wifi_pass_phrase();
bool pass_phrase_shape(std::string_view text);

// True when an IPv4 address starts with 192.168.43.
bool has_machine_address(const std::vector<platform::Ipv4InterfaceAddress>& addresses);
// The same over the PC's interfaces; false when they cannot be listed.
bool is_on_machine_network();

// (rssi + 100) * 2 in float, kept in 0..100, halves away from zero; 0 with
// no rssi.
std::int32_t signal_percent(std::optional<std::int32_t> rssi);
// The networks whose SSID holds PRODUCT_SSID_MARK, in the set's order.
std::vector<WifiClient> machine_networks(const wlan::NetworkSet& networks);

// An SSID a profile can carry: 1 to 32 bytes, no control character.
bool joinable_ssid(std::string_view ssid);

// The first interface of a new handle, in the service's order; throws
// CommandError(NO_IFACE_TEXT) when there is none.
wlan::WlanInterface first_interface(std::shared_ptr<wlan::WlanService> service);

// The record of the profile that joining a machine network registers.
wlan::WlanNetwork machine_profile(std::string ssid, std::string pass_phrase);

class WifiCommands {
 public:
  explicit WifiCommands(WifiSetup setup);

  asio::awaitable<Outcome> get_wifi_ssids(asio::thread_pool& pool);
  asio::awaitable<Outcome> connect_wifi(std::string ssid, asio::thread_pool& pool);

 private:
  // The blocking jobs; each runs on a pool thread holding jobs_.
  wlan::NetworkSet scan_networks() const;
  bool connect_network(const std::string& ssid) const;
  asio::awaitable<bool> wait_for_machine_network();

  WifiSetup setup_;
  runtime::AsyncMutex jobs_;
};

// The five commands over `setup`.
void register_wifi_commands(CommandTable& table, WifiSetup setup);

}  // namespace qvl::app
