#include "app/wifi/wifi_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/testing/fake_host.hpp"
#include "wlan/fake.hpp"
#include "wlan_golden.hpp"

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::Answer;
using shell::testing::FakeHost;
using wlan::FakeNetwork;
using wlan::FakeScenario;
using wlan::FakeWlanService;

constexpr const char* PASS = "Kx7m2Qp9";  // the key of the golden document
constexpr wlan::Status INVALID_STATE_CODE = 0x139F;

FakeScenario machine_in_sight() {
  FakeScenario s;
  s.interfaces = {{u"Fake Wireless Adapter", {}}};
  s.messages[INVALID_STATE_CODE] = u"The group or resource is not in the correct state.\r\n";
  return s;
}

// The Wi-Fi commands over a fake service, with short waits and an address
// check that answers true from check `address_at` on (never when 0).
class Wifi : public ::testing::Test {
 protected:
  void start(FakeScenario s = machine_in_sight(), std::shared_ptr<wlan::WlanService> service = nullptr) {
    fake = std::make_shared<FakeWlanService>(std::move(s));
    WifiSetup setup;
    setup.service = service ? service : fake;
    setup.timings = timings;
    setup.pass_phrase = PASS;
    setup.on_machine_network = [this] { return ++checks >= address_at && address_at > 0; };
    auto table = std::make_shared<CommandTable>();
    register_wifi_commands(*table, std::move(setup));
    host = std::make_unique<FakeHost>(shell::Builder().invoke_handler(
        [table](shell::App& app, shell::InvokeRequest& r) { return invoke_handler(table, app, r); }));
  }
  Answer connect(const std::string& ssid) { return host->call("connect_wifi", {{"ssid", ssid}}, 20s); }
  std::size_t count(const std::string& call) const {
    const auto names = fake->call_names();
    return static_cast<std::size_t>(std::count(names.begin(), names.end(), call));
  }
  void expect_all_given_back() const {
    EXPECT_EQ(fake->frees(), fake->allocations());
    EXPECT_EQ(fake->bad_frees(), 0u);
    EXPECT_EQ(fake->open_handles(), 0u);
  }

  WifiTimings timings{10ms, 5ms, 40ms, 2ms};
  std::shared_ptr<FakeWlanService> fake;
  std::atomic<int> checks{0};
  int address_at = 1;
  std::unique_ptr<FakeHost> host;
};

TEST_F(Wifi, NoInterfaceForBothCommands) {
  // The fake without interfaces, and the system's own service (the
  // stand-in here, wlanapi under wine) where it has none.
  std::vector<std::pair<const char*, std::shared_ptr<wlan::WlanService>>> services = {
      {"fake", nullptr}, {"system", wlan::system_service()}};
  for (auto& [name, service] : services) {
    SCOPED_TRACE(name);
    if (service && !wlan::interfaces(wlan::open_handle(service)).empty()) {
      std::cout << "this machine has a WLAN interface; the system case is left out\n";
      continue;
    }
    start(FakeScenario{}, service);
    EXPECT_EQ(host->call("get_wifi_ssids").error, NO_IFACE_TEXT);
    EXPECT_EQ(connect("Quelt_A1").error, NO_IFACE_TEXT);
  }
}

TEST_F(Wifi, ListsTheMachineNetworksWithTheirSignal) {
  FakeScenario s = machine_in_sight();
  s.networks = {
      {"Quelt_A1", std::nullopt, 75}, {"quelt_x", std::nullopt, 100}, {"X_Quelt_1", std::nullopt, 100},
      {"Home", std::nullopt, 90},     {"Quelt_0", std::nullopt, 0},   {"Quelt_A1", std::nullopt, 20},
      {"", std::nullopt, 60},
  };
  start(s);
  const auto answer = host->call("get_wifi_ssids", json::object(), 20s);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, json::parse(R"([{"ssid":"Quelt_A1","signal":74},{"ssid":"X_Quelt_1","signal":100},
                                         {"ssid":"Quelt_0","signal":0}])"));
  EXPECT_EQ(fake->call_names(), (std::vector<std::string>{"get_version", "open_handle", "enum_interfaces", "scan",
                                                          "available_networks", "close_handle"}));
  expect_all_given_back();

  fake->update([](FakeScenario& f) { f.networks = {{"Home", std::nullopt, 90}}; });
  EXPECT_EQ(host->call("get_wifi_ssids", json::object(), 20s).data, json::array());
}

TEST(WifiSignal, PercentFromRssi) {
  const std::pair<std::optional<std::int32_t>, std::int32_t> cases[] = {
      {std::nullopt, 0}, {-100, 0}, {-150, 0}, {-63, 74}, {-75, 50}, {-50, 100}, {-20, 100}, {-99, 2}};
  for (const auto& [rssi, percent] : cases) EXPECT_EQ(signal_percent(rssi), percent) << rssi.value_or(0);
}

TEST_F(Wifi, JoinRegistersTheProfileConnectsAndWaitsForTheAddress) {
  address_at = 3;
  start();
  const auto answer = connect("Quelt_A1");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.data.is_null());
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(fake->call_names(),
            (std::vector<std::string>{"get_version", "open_handle", "enum_interfaces", "disconnect", "profile_list",
                                      "set_profile", "connect", "close_handle"}));
  const auto set = fake->profiles_set();
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].xml, GOLDEN_PROFILES.at("machine_network"));
  EXPECT_EQ(set[0].flags, 2u);
  ASSERT_EQ(fake->connects().size(), 1u);
  EXPECT_EQ(fake->connects()[0].profile, u"Quelt_A1");
  expect_all_given_back();
}

TEST_F(Wifi, AProfileOfExactlyThatNameIsUsedAsItIs) {
  const struct {
    std::u16string existing;
    bool registers;
  } cases[] = {{u"Quelt_A1", false}, {u"quelt_a1", true}, {u"Quelt_A1 ", true}};
  for (const auto& c : cases) {
    FakeScenario s = machine_in_sight();
    s.profiles = {u"Home", c.existing};
    start(s);
    EXPECT_TRUE(connect("Quelt_A1").ok);
    EXPECT_EQ(count("set_profile"), c.registers ? 1u : 0u);
    EXPECT_EQ(count("connect"), 1u);
  }
}

TEST_F(Wifi, ThreeRefusalsAnswerTheTextWithTheSsid) {
  FakeScenario s = machine_in_sight();
  s.connect_results = {INVALID_STATE_CODE, INVALID_STATE_CODE, INVALID_STATE_CODE};
  start(s);
  const auto began = std::chrono::steady_clock::now();
  const auto answer = connect("Any_net");  // no mark needed
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(answer.error, "Ağa bağlanılamadı: Any_net (sinyal zayıf ya da şifre hatalı)");
  EXPECT_EQ(count("connect"), 3u);
  EXPECT_GE(took, 2 * timings.connect_pause);  // a pause between tries, none after the last
  EXPECT_EQ(checks, 0);                       // no wait for an address
  ASSERT_EQ(fake->profiles_set().size(), 1u);  // stays registered
  EXPECT_NE(fake->profiles_set()[0].xml.find(std::string("<keyMaterial>") + PASS + "</keyMaterial>"), std::string::npos);

  // A later try that is accepted ends the loop.
  fake->update([](FakeScenario& f) { f.connect_results = {INVALID_STATE_CODE}; });
  EXPECT_TRUE(connect("Any_net").ok);
  EXPECT_EQ(count("connect"), 5u);
}

TEST_F(Wifi, NoAddressStillAnswersNullAfterTwentyChecksAndLogsNoSecret) {
  address_at = 0;
  start();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto answer = connect("Quelt_A1");
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.data.is_null());
  EXPECT_EQ(checks, ADDRESS_CHECKS);
  EXPECT_NE(out.find("[connect_wifi] no 192.168.43.x address after 10 s for Quelt_A1"), std::string::npos) << out;
  EXPECT_EQ(out.find(PASS), std::string::npos);
  EXPECT_EQ(out.find("WLANProfile"), std::string::npos);
}

TEST_F(Wifi, AServiceErrorIsTheAnswer) {
  for (const char* call : {"disconnect", "profile_list", "set_profile", "enum_interfaces", "open_handle"}) {
    SCOPED_TRACE(call);
    FakeScenario s = machine_in_sight();
    s.failures[call] = INVALID_STATE_CODE;
    start(s);
    EXPECT_EQ(connect("Quelt_A1").error,
              "Os error: The group or resource is not in the correct state. (0x0000139F)");
    EXPECT_EQ(count("connect"), 0u);
    expect_all_given_back();
  }
  for (const char* call : {"scan", "available_networks"}) {
    SCOPED_TRACE(call);
    FakeScenario s = machine_in_sight();
    s.failures[call] = 0x57;  // no system text for it here
    start(s);
    EXPECT_EQ(host->call("get_wifi_ssids", json::object(), 20s).error, "Os error: 0x00000057");
  }
}

TEST_F(Wifi, AJobThatThrowsAnswersItsTextAndFreesTheNextJob) {
  start();
  fake->on_call([](const std::string& call) {
    if (call == "scan") throw std::runtime_error("the service went away");
  });
  EXPECT_EQ(host->call("get_wifi_ssids", json::object(), 20s).error, "the service went away");
  EXPECT_TRUE(connect("Quelt_A1").ok);  // the job lock was let go
  expect_all_given_back();
}

TEST_F(Wifi, SsidsNoProfileCanCarryAreRefusedBeforeAnything) {
  start();
  for (const std::string& ssid : {std::string(33, 'Q'), std::string(), std::string("Quelt_\x01"), std::string("a\nb")}) {
    EXPECT_EQ(connect(ssid).error, "Ağa bağlanılamadı: " + ssid + " (sinyal zayıf ya da şifre hatalı)");
  }
  EXPECT_TRUE(fake->calls().empty());  // not even disconnected
  EXPECT_EQ(host->call("connect_wifi", {{"ssid", 7}}).ok, false);
}

TEST_F(Wifi, JobsRunOneAtATime) {
  FakeScenario s = machine_in_sight();
  s.networks = {{"Quelt_A1", std::nullopt, 75}};
  start(s);
  std::vector<std::int64_t> ids = {host->invoke("connect_wifi", {{"ssid", "Quelt_A1"}}),
                                   host->invoke("connect_wifi", {{"ssid", "Quelt_B2"}}),
                                   host->invoke("get_wifi_ssids")};
  for (auto id : ids) EXPECT_TRUE(host->wait_answer(id, 20s).ok);
  EXPECT_EQ(fake->most_open_handles(), 1u);
  // Each job's calls come together: a handle, once left, never comes back.
  std::vector<wlan::RawHandle> seen;
  for (const auto& c : fake->calls()) {
    if (!c.handle) continue;
    if (seen.empty() || seen.back() != c.handle) {
      EXPECT_EQ(std::find(seen.begin(), seen.end(), c.handle), seen.end()) << c.name;
      seen.push_back(c.handle);
    }
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Wifi, TheAnswersOfThisPlatform) {
  start();
  EXPECT_TRUE(host->call("wifi_check").data.is_null());
  EXPECT_EQ(host->call("wifi_permission_state").data, "authorized");
  EXPECT_TRUE(host->call("open_location_settings").data.is_null());
  EXPECT_TRUE(fake->calls().empty());
}

TEST(WifiSettings, PassPhraseAndMachineAddress) {
  EXPECT_TRUE(pass_phrase_shape(wifi_pass_phrase()));
  for (const char* bad : {"", "Abc1234", "Abc123456", "Abc 1234", "Abc-1234", "Abc\xC3\xA7" "1234"})
    EXPECT_FALSE(pass_phrase_shape(bad)) << bad;
  EXPECT_TRUE(pass_phrase_shape("0aZ9bY8c"));

  auto addr = [](platform::Ipv4Bytes a) {
    platform::Ipv4InterfaceAddress x;
    x.address = a;
    return x;
  };
  EXPECT_TRUE(has_machine_address({addr({10, 0, 0, 2}), addr({192, 168, 43, 17})}));
  EXPECT_FALSE(has_machine_address({addr({192, 168, 42, 17}), addr({192, 169, 43, 1}), addr({43, 168, 192, 1})}));
  EXPECT_FALSE(has_machine_address({}));
}

}  // namespace
}  // namespace qvl::app
