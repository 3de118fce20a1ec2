#include "app/wifi/wifi_commands.hpp"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "runtime/runtime.hpp"
#include "runtime/text.hpp"

#ifndef QVL_WIFI_PASS_PHRASE
#error "QVL_WIFI_PASS_PHRASE comes from the build (src/wifi/CMakeLists.txt)"
#endif

namespace qvl::app {

using runtime::fmt_text;

WifiSetup default_wifi_setup() {
  WifiSetup s;
  s.service = wlan::system_service();
  s.on_machine_network = [] { return is_on_machine_network(); };
  s.pass_phrase = wifi_pass_phrase();
  return s;
}

bool pass_phrase_shape(std::string_view text) {
  if (text.size() != 8) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string wifi_pass_phrase() {
  static_assert(sizeof(QVL_WIFI_PASS_PHRASE) == 9, "the pass phrase is 8 characters");
  if (const char* env = std::getenv("QVL_WIFI_PASS_PHRASE")) {
    if (pass_phrase_shape(env)) return env;
    // Never the value itself.
    runtime::log_error("connect_wifi", "QVL_WIFI_PASS_PHRASE ignored: not 8 ASCII letters and digits");
  }
  return QVL_WIFI_PASS_PHRASE;
}

bool has_machine_address(const std::vector<platform::Ipv4InterfaceAddress>& addresses) {
  for (const auto& a : addresses)
    if (a.address[0] == MACHINE_NETWORK_PREFIX[0] && a.address[1] == MACHINE_NETWORK_PREFIX[1] &&
        a.address[2] == MACHINE_NETWORK_PREFIX[2])
      return true;
  return false;
}

bool is_on_machine_network() {
  std::error_code ec;
  const auto all = platform::list_ipv4_addresses(ec);
  return !ec && has_machine_address(all);
}

std::int32_t signal_percent(std::optional<std::int32_t> rssi) {
  if (!rssi) return 0;
  float percent = (static_cast<float>(*rssi) + 100.0f) * 2.0f;
  if (percent < 0.0f) percent = 0.0f;
  if (percent > 100.0f) percent = 100.0f;
  return static_cast<std::int32_t>(std::round(percent));
}

std::vector<WifiClient> machine_networks(const wlan::NetworkSet& networks) {
  std::vector<WifiClient> out;
  for (const auto& n : networks)
    if (n.ssid.find(PRODUCT_SSID_MARK) != std::string::npos) out.push_back(WifiClient{n.ssid, signal_percent(n.rssi)});
  return out;
}

bool joinable_ssid(std::string_view ssid) {
  if (ssid.empty() || ssid.size() > wlan::SSID_BYTES) return false;
  for (char c : ssid) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

wlan::WlanInterface first_interface(std::shared_ptr<wlan::WlanService> service) {
  const wlan::WlanClientHandle handle = wlan::open_handle(std::move(service));
  auto list = wlan::interfaces(handle);
  if (list.empty()) throw CommandError(NO_IFACE_TEXT);
  return std::move(list.front());
}

wlan::WlanNetwork machine_profile(std::string ssid, std::string pass_phrase) {
  wlan::WlanNetwork n;
  n.auth_kinds = {wlan::AuthKind::None, wlan::AuthKind::Wpa2Psk};
  n.ssid = std::move(ssid);
  n.key = std::move(pass_phrase);
  n.secured = true;
  n.auto_connect = false;
  n.cipher = wlan::CipherKind::Aes;
  return n;
}

WifiCommands::WifiCommands(WifiSetup setup) : setup_(std::move(setup)) {}

wlan::NetworkSet WifiCommands::scan_networks() const {
  const auto iface = first_interface(setup_.service);
  wlan::scan(iface);
  std::this_thread::sleep_for(setup_.timings.scan_settle);
  return wlan::available_networks(iface);
}

bool WifiCommands::connect_network(const std::string& ssid) const {
  const auto iface = first_interface(setup_.service);
  wlan::disconnect(iface);
  std::this_thread::sleep_for(setup_.timings.disconnect_settle);
  const auto names = wlan::profile_names(iface);
  bool have_profile = false;
  for (const auto& name : names) have_profile = have_profile || name == ssid;
  // A profile of that name is used as it is, its key unchecked.
  if (!have_profile) wlan::set_profile(iface, machine_profile(ssid, setup_.pass_phrase));
  for (int attempt = 1; attempt <= CONNECT_TRIES; ++attempt) {
    if (wlan::connect(iface, ssid)) return true;
    if (attempt < CONNECT_TRIES) std::this_thread::sleep_for(setup_.timings.connect_pause);
  }
  return false;
}

asio::awaitable<bool> WifiCommands::wait_for_machine_network() {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int check = 0; check < ADDRESS_CHECKS; ++check) {
    timer.expires_after(setup_.timings.address_pause);
    co_await timer.async_wait(asio::use_awaitable);
    if (setup_.on_machine_network()) co_return true;
  }
  co_return false;
}

asio::awaitable<Outcome> WifiCommands::get_wifi_ssids(asio::thread_pool& pool) {
  wlan::NetworkSet networks;
  {
    auto lock = co_await jobs_.lock();
    auto scan = [this] { return scan_networks(); };
    networks = co_await runtime::spawn_blocking(pool, std::move(scan));
  }
  co_return Outcome::value(machine_networks(networks));
}

asio::awaitable<Outcome> WifiCommands::connect_wifi(std::string ssid, asio::thread_pool& pool) {
  // Refused before the interface is disconnected or a profile registered:
  // no well-formed profile can carry such an SSID.
  if (!joinable_ssid(ssid)) co_return Outcome::error(fmt_text(JOIN_FAILED_TEXT, ssid));
  bool joined = false;
  {
    auto lock = co_await jobs_.lock();
    auto join = [this, ssid] { return connect_network(ssid); };
    joined = co_await runtime::spawn_blocking(pool, std::move(join));
  }
  if (!joined) co_return Outcome::error(fmt_text(JOIN_FAILED_TEXT, ssid));
  if (!co_await wait_for_machine_network())
    runtime::log_line("connect_wifi", fmt_text("no 192.168.43.x address after 10 s for {}", ssid));
  co_return Outcome::null();
}

void register_wifi_commands(CommandTable& t, WifiSetup setup) {
  using Ctx = CommandContext;
  auto wifi = std::make_shared<WifiCommands>(std::move(setup));
  t.add("get_wifi_ssids", [wifi](Ctx& c) -> asio::awaitable<Outcome> {
    co_return co_await wifi->get_wifi_ssids(c.app().blocking());
  });
  t.add("connect_wifi", [wifi](Ctx& c) -> asio::awaitable<Outcome> {
    auto ssid = c.args().text("ssid");
    co_return co_await wifi->connect_wifi(std::move(ssid), c.app().blocking());
  });
  t.add("wifi_check", [](Ctx&) -> asio::awaitable<Outcome> { co_return Outcome::null(); });
  t.add("wifi_permission_state", [](Ctx&) -> asio::awaitable<Outcome> { co_return Outcome::value(std::string("authorized")); });
  t.add("open_location_settings", [](Ctx&) -> asio::awaitable<Outcome> { co_return Outcome::null(); });
}

void register_wifi_commands(CommandTable& t) { register_wifi_commands(t, default_wifi_setup()); }

}  // namespace qvl::app
