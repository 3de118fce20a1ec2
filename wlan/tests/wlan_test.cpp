/*
 * Runs the WLAN functions against FakeWlanService, whose scenario sets what the service answers
 * and which records what it was asked. A Lab owns one fake; tests take an interface from it,
 * change the scenario with update where a later call should behave differently, and then check
 * both the returned values and the recorded calls. Handle and buffer counts show that resources go
 * back on success and on failure alike.
 */
#include "wlan/wlan.hpp"

#include <gtest/gtest.h>

#include "wlan/fake.hpp"
#include "wlan/profile.hpp"

namespace qvl::wlan {
namespace {

constexpr Status INVALID_STATE_CODE = 0x139F;

// The first byte tells the interfaces apart. The mark in the last byte makes a GUID that was cut
// short on the way compare unequal.
RawGuid guid(std::uint8_t first) {
  RawGuid g;
  g.bytes[0] = first;
  g.bytes[15] = 0xEE;
  return g;
}

FakeScenario one_interface() {
  FakeScenario s;
  s.interfaces = {{u"Fake Wireless Adapter", guid(1)}};
  return s;
}

struct Lab {
  std::shared_ptr<FakeWlanService> fake;
  explicit Lab(FakeScenario s = one_interface()) : fake(std::make_shared<FakeWlanService>(std::move(s))) {}
  // The handle from open_handle is a temporary; the copy inside the returned interface keeps it
  // open. With no interface in the scenario, at throws.
  WlanInterface first() { return interfaces(open_handle(fake)).at(0); }
};

// Only WifiError is turned into text. Any other exception passes through and fails the test.
template <class F>
std::string error_of(F f) {
  try {
    f();
  } catch (const WifiError& e) {
    return e.what();
  }
  return "no error";
}

TEST(WlanErrorText, SystemTextWithTheCodeOrTheCodeAlone) {
  FakeWlanService fake;
  fake.update([](FakeScenario& s) {
    // The tail mixes a space, a tab and a line break, so trimming has to go on past the first kind
    // of blank.
    s.messages[INVALID_STATE_CODE] = u"The group or resource is not in the correct state. \t\r\n";
    s.messages[0x57] = u"\r\n";  // nothing but line breaks: no text
  });
  EXPECT_EQ(os_error(fake, INVALID_STATE_CODE).what(),
            std::string("Os error: The group or resource is not in the correct state. (0x0000139F)"));
  // This code has no message in the scenario, the other way to end up with the bare code.
  EXPECT_EQ(os_error(fake, 0xC0000001u).what(), std::string("Os error: 0xC0000001"));
  EXPECT_EQ(os_error(fake, 0x57).text(), "0x00000057");
  EXPECT_EQ(error_text(fake, INVALID_STATE_CODE), "The group or resource is not in the correct state. (0x0000139F)");
}

TEST(WlanClientVersion, TwoAboveWindows61) {
  const struct {
    std::uint32_t major, minor, version;
  } cases[] = {{5, 1, 1}, {6, 0, 1}, {6, 1, 1}, {6, 2, 2}, {6, 3, 2}, {7, 0, 2}, {10, 0, 2}};
  // The rows 6.1 and 6.2 sit on either side of the switch. 7.0 shows that a higher major version
  // counts even with a minor of 0.
  for (const auto& c : cases) {
    FakeScenario s;
    s.os_major = c.major;
    s.os_minor = c.minor;
    FakeWlanService fake(s);
    EXPECT_EQ(wlan_client_version(fake), c.version) << c.major << "." << c.minor;
  }
  // The handle is opened with that version.
  Lab lab;
  (void)open_handle(lab.fake);
  EXPECT_EQ(lab.fake->last_client_version(), 2u);
}

TEST(WlanClientVersion, AFailedProbeIsTheLastErrorAsAnHresult) {
  FakeScenario s;
  s.version_fails = true;
  s.version_error = 5;  // access denied
  // The message is stored under the converted code, so the lookup succeeds only if the conversion
  // happens before the text is fetched: 5 becomes 0x80070005.
  s.messages[0x80070005] = u"Access is denied.\r\n";
  auto fake = std::make_shared<FakeWlanService>(s);
  EXPECT_EQ(error_of([&] { (void)open_handle(fake); }), "Os error: Access is denied. (0x80070005)");
  EXPECT_EQ(fake->call_names(), std::vector<std::string>{"get_version"});  // no handle asked for
}

TEST(WlanClientHandle, ClosedOnceWhenTheLastHolderGoes) {
  Lab lab;
  {
    auto handle = open_handle(lab.fake);
    auto ifaces = interfaces(handle);
    // Assigning an empty handle drops this variable's share, leaving the copy in ifaces as the
    // only holder.
    handle = WlanClientHandle();
    EXPECT_EQ(lab.fake->open_handles(), 1u);  // the interface still holds it
    EXPECT_EQ(ifaces.at(0).handle.holders(), 1);
  }
  EXPECT_EQ(lab.fake->open_handles(), 0u);
  const auto names = lab.fake->call_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "close_handle"), 1);

  // A failed close is ignored.
  lab.fake->update([](FakeScenario& s) { s.failures["close_handle"] = 6; });
  // The handle is closed at the end of the block inside the macro, so an exception from the
  // failing close would be seen here.
  EXPECT_NO_THROW({ auto h = open_handle(lab.fake); });
}

TEST(WlanInterfaces, InTheServicesOrderWithTheirDescriptions) {
  std::u16string full(TEXT_UNITS, u'x');
  // Different first and last characters prove that neither end of a full-length name is lost.
  full[0] = u'A';
  full[TEXT_UNITS - 1] = u'Z';
  FakeScenario s;
  s.interfaces = {{full, guid(1)},                                  // no NUL: taken whole
                  {std::u16string(u"Wi-Fi\0junk", 10), guid(2)},    // up to the first NUL
                  {std::u16string(u"a\xD800z"), guid(3)},           // an unpaired surrogate
                  {u"\u00C7ift bant \U0001F4F6", guid(4)}};
  Lab lab(s);
  const auto list = interfaces(open_handle(lab.fake));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].description, "A" + std::string(TEXT_UNITS - 2, 'x') + "Z");
  EXPECT_EQ(list[1].description, "Wi-Fi");
  // The lone surrogate becomes U+FFFD, which is EF BF BD in UTF-8, and the text after it survives.
  EXPECT_EQ(list[2].description, "a\xEF\xBF\xBDz");
  EXPECT_EQ(list[3].description, "\xC3\x87ift bant \xF0\x9F\x93\xB6");
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].guid, guid(static_cast<std::uint8_t>(i + 1)));
}

TEST(WlanInterfaces, NoneOrNoListIsAnEmptyList) {
  // Covers two kinds of nothing: a list with a count of 0, and a success status with a null list
  // pointer.
  for (bool null_list : {false, true}) {
    FakeScenario s;
    s.null_lists = null_list;
    Lab lab(s);
    EXPECT_TRUE(interfaces(open_handle(lab.fake)).empty());
  }
}

TEST(WlanAvailableNetworks, OnePerSsidSkippingImpossibleLengths) {
  FakeScenario s = one_interface();
  s.networks = {
      {"Quelt_A1", std::nullopt, 75},
      {"", std::nullopt, 90},                      // hidden
      {"Quelt_A1", std::nullopt, 100},             // the same SSID again (e.g. with a profile)
      {std::string(32, 'L'), std::nullopt, 100},
      {std::string(32, 'M'), 33u, 100},            // a length that no SSID has
      {"bad\xC3(\xFF", std::nullopt, 0},           // not UTF-8
  };
  Lab lab(s);
  const auto set = available_networks(lab.first());
  // The fake records the flags it was given; 2 asks for manual hidden profiles too.
  EXPECT_EQ(lab.fake->last_network_flags(), 2u);
  std::vector<std::pair<std::string, std::int32_t>> got;
  for (const auto& n : set) {
    got.emplace_back(n.ssid, n.rssi.value());
    EXPECT_FALSE(n.key);
    EXPECT_TRUE(n.auto_connect);
  }
  // Quelt_A1 keeps the -63 of its first entry (75 / 2 = 37, minus 100), not the -50 of its
  // duplicate. In the last name, C3 lacks its continuation byte and FF is never valid, so each
  // becomes one replacement character.
  const std::vector<std::pair<std::string, std::int32_t>> want = {
      {"Quelt_A1", -63}, {std::string(32, 'L'), -50}, {"bad\xEF\xBF\xBD(\xEF\xBF\xBD", -100}};
  EXPECT_EQ(got, want);
}

TEST(WlanAvailableNetworks, NoListIsAnEmptySet) {
  Lab lab;
  auto iface = lab.first();
  // The interface is fetched before this switch; afterwards interfaces would return nothing and
  // first would throw.
  lab.fake->update([](FakeScenario& s) { s.null_lists = true; });
  EXPECT_TRUE(available_networks(iface).empty());
  EXPECT_TRUE(profile_names(iface).empty());
}

TEST(WlanNetwork, SameSsidBytesAreTheSameNetwork) {
  // a and b share only their SSID, so equality and hash must ignore signal and security. c differs
  // in letter case alone and is another network.
  WlanNetwork a, b, c;
  a.ssid = b.ssid = "Quelt_A1";
  a.rssi = -50;
  b.secured = true;
  c.ssid = "quelt_a1";
  EXPECT_EQ(a, b);
  EXPECT_EQ(WlanNetworkHash()(a), WlanNetworkHash()(b));
  EXPECT_FALSE(a == c);
  NetworkSet set;
  EXPECT_TRUE(set.insert(a));
  EXPECT_FALSE(set.insert(b));
  EXPECT_TRUE(set.insert(c));
  // The signal of a is still there, so the rejected insert did not overwrite it.
  EXPECT_EQ(set.begin()->rssi, -50);
}

TEST(WlanProfiles, NamesInOrderAndTheDocumentRegistered) {
  FakeScenario s = one_interface();
  // The middle name fills its array and leaves no room for a NUL.
  s.profiles = {u"Home", std::u16string(TEXT_UNITS, u'p'), u"Quelt_A1"};
  Lab lab(s);
  auto iface = lab.first();
  EXPECT_EQ(profile_names(iface), (std::vector<std::string>{"Home", std::string(TEXT_UNITS, 'p'), "Quelt_A1"}));

  WlanNetwork n;
  n.auth_kinds = {AuthKind::None, AuthKind::Wpa2Psk};
  // The non-ASCII letter is two bytes in UTF-8 and one unit in UTF-16, so a wrong conversion of
  // the document would show in the comparison below.
  n.ssid = "Quelt_\xC3\x87";
  n.key = "Kx7m2Qp9";
  n.secured = true;
  n.cipher = CipherKind::Aes;
  set_profile(iface, n);
  const auto set = lab.fake->profiles_set();
  ASSERT_EQ(set.size(), 1u);
  // 2 is the flag for a profile of the current user, not of all users.
  EXPECT_EQ(set[0].flags, 2u);
  EXPECT_TRUE(set[0].overwrite);
  EXPECT_EQ(set[0].xml, profile_xml(n));
}

TEST(WlanConnect, TheSsidAsDot11SsidAndTheProfileByName) {
  Lab lab;
  auto iface = lab.first();
  // 32 bytes is the longest SSID, 31 leaves one byte unused and 33 is one too many.
  EXPECT_TRUE(connect(iface, std::string(32, 'a')));
  EXPECT_TRUE(connect(iface, std::string(31, 'b')));
  EXPECT_FALSE(connect(iface, std::string(33, 'c')));  // does not fit: never reaches the service
  const auto c = lab.fake->connects();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].ssid_length, 32u);
  EXPECT_EQ(c[0].ssid_bytes[31], 'a');
  EXPECT_EQ(c[1].ssid_length, 31u);
  EXPECT_EQ(c[1].ssid_bytes[30], 'b');
  // The byte after a 31-byte SSID has to be zero, not a leftover of the 32-byte one before it.
  EXPECT_EQ(c[1].ssid_bytes[31], 0);
  EXPECT_EQ(c[1].profile, std::u16string(31, u'b'));
  for (const auto& one : c) {
    EXPECT_EQ(one.mode, MODE_PROFILE);
    EXPECT_EQ(one.bss_type, BSS_INFRASTRUCTURE);
    EXPECT_EQ(one.flags, 0u);
    EXPECT_TRUE(one.desired_bssids_null);
  }
  // The result list holds one failure, which the first connect uses up; the second succeeds again.
  lab.fake->update([](FakeScenario& s) { s.connect_results = {INVALID_STATE_CODE}; });
  EXPECT_FALSE(connect(iface, "Quelt_A1"));
  EXPECT_TRUE(connect(iface, "Quelt_A1"));
}

TEST(WlanCalls, AFailedCallIsAnOsErrorAndEveryBufferGoesBack) {
  const struct {
    const char* call;
    std::function<void(const WlanInterface&)> op;
  } cases[] = {
      {"scan", [](const WlanInterface& i) { scan(i); }},
      {"available_networks", [](const WlanInterface& i) { (void)available_networks(i); }},
      {"profile_list", [](const WlanInterface& i) { (void)profile_names(i); }},
      {"set_profile", [](const WlanInterface& i) { set_profile(i, WlanNetwork{}); }},
      {"disconnect", [](const WlanInterface& i) { disconnect(i); }},
      {"enum_interfaces", [](const WlanInterface& i) { (void)interfaces(i.handle); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    FakeScenario s = one_interface();
    s.networks = {{"Quelt_A1", std::nullopt, 50}};
    s.profiles = {u"Quelt_A1"};
    s.messages[INVALID_STATE_CODE] = u"Not now.\r\n";
    Lab lab(s);
    {
      // Taken before the failure is set, because the enum_interfaces case would otherwise fail
      // here and not in the call under test.
      auto iface = lab.first();
      // A first successful run covers the release of buffers on the normal path, and shows that
      // the later error comes from the injected failure.
      c.op(iface);  // succeeds
      lab.fake->update([&](FakeScenario& f) {
        f.failures[c.call] = INVALID_STATE_CODE;
        // The fake now hands out a buffer along with the error status, so it has to be released
        // while the exception is on its way.
        f.buffer_on_failure = true;
      });
      EXPECT_EQ(error_of([&] { c.op(iface); }), "Os error: Not now. (0x0000139F)");
    }
    // Guards the next check, which would also hold if nothing had ever been allocated.
    EXPECT_GT(lab.fake->allocations(), 0u);
    EXPECT_EQ(lab.fake->frees(), lab.fake->allocations());
    EXPECT_EQ(lab.fake->bad_frees(), 0u);
    // The interface went out of scope with the inner block, so its handle must be closed even
    // though the last call threw.
    EXPECT_EQ(lab.fake->open_handles(), 0u);
  }
  FakeScenario s;
  // open_handle is tested apart from the table, since those cases need an interface and so an open
  // handle. No message is set, so only the code appears.
  s.failures["open_handle"] = INVALID_STATE_CODE;
  Lab lab(s);
  EXPECT_EQ(error_of([&] { (void)open_handle(lab.fake); }), "Os error: 0x0000139F");
}

}  // namespace
}  // namespace qvl::wlan
