/*
 * Drives the machine commands through their dispatcher in a fake host, against simulated machines
 * on loopback addresses. Each fixture test first claims its own block of local ports; a typical
 * one then starts a simulator, calls start to fill the client slot, queues the dialog's answer and
 * calls upload_file. Results are read from both ends: the answer and events on the host, the
 * frames and bytes the simulator recorded. Discovery needs a network of its own, so its test
 * builds namespaces and runs itself a second time inside one.
 */
#include "app/machine/machine_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/core/events.hpp"
#include "platform/os_error.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/zovid_machine.hpp"
#include "sim/zovid_machine_lab.hpp"
#include "zovid/netif.hpp"
#include "platform/process.hpp"

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::FakeHost;
using Bytes = std::vector<std::uint8_t>;

// The application as far as the machine commands need it: their dispatcher,
// the event registry and AppState.
shell::Builder machine_app() {
  auto table = std::make_shared<CommandTable>();
  register_machine_commands(*table);
  auto bindings = std::make_shared<BindingsBuilder>(make_bindings_builder());
  return shell::Builder()
      .invoke_handler([table](shell::App& app, shell::InvokeRequest& r) { return invoke_handler(table, app, r); })
      .setup([bindings](shell::App& app) {
        bindings->install_registry(app);
        auto [tx, rx] = runtime::make_bounded_queue<PointerEvent>(4);
        app.manage(std::make_shared<AppState>(make_app_state(std::move(rx))));
      });
}

class Machine : public ::testing::Test {
 protected:
  // Overrides the address and turns discovery off whatever o says. The returned reference outlasts
  // later calls: the vector may move its unique_ptrs, but not the machines they own.
  sim::ZovidMachine& machine(const std::string& address, sim::ZovidMachineOptions o = {}) {
    o.address = address;
    o.discovery = false;
    machines.push_back(std::make_unique<sim::ZovidMachine>(rt.executor(), o));
    machines.back()->start();
    return *machines.back();
  }
  std::filesystem::path file(const std::string& name, const Bytes& bytes) {
    const auto p = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // an upload can open the path.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Does not wait for the lock, so it fits moments when no command holds it; an upload holds the
  // slot until it answers.
  std::shared_ptr<LaserClient> client() { return *host.app().state<AppState>()->laser_client->try_lock().value(); }
  std::optional<std::string> current_ip() { return *host.app().state<AppState>()->current_ip->try_lock().value(); }
  shell::testing::Answer upload(const std::optional<std::filesystem::path>& pick) {
    host.dialogs().push_path(pick ? std::optional<std::string>(pick->string()) : std::nullopt);
    return host.call("upload_file", json::object(), 30s);
  }
  std::vector<json> progress() {
    std::vector<json> out;
    for (auto& e : host.events())
      if (e.event == "upload-progress-event") out.push_back(e.payload);
    return out;
  }

  // The link's local ports come from a process-wide counter seeded by the
  // process id, and ctest runs each test in a process of its own, so
  // neighbouring ids would share ports: each test moves the counter to a
  // block of its own first, above every seed (22818 at most).
  static void claim_ports(int block) {
    // Block 3 gives 23600: the loop uses up ports until 23599 has been handed out, leaving 23600
    // as the next one. A test has 200 ports before it reaches its neighbour's block.
    const auto first = static_cast<std::uint16_t>(23000 + 200 * block);
    while (zovid::next_local_port() != first - 1) {
    }
  }

  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("qvl-machine-" + std::to_string(platform::process_id()) +
                                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  runtime::ManualClock manual;  // for the tests that move time by hand; outlives the host
  // Destruction runs from the bottom up: host goes before the simulators, and they go before the
  // runtime whose executor they use.
  runtime::Runtime rt{2};
  std::vector<std::unique_ptr<sim::ZovidMachine>> machines;
  FakeHost host{machine_app()};
  std::filesystem::path dir;
};

TEST_F(Machine, StartConnectsAndReplacesTheOldClient) {
  claim_ports(0);
  auto& a = machine("127.0.80.1");
  auto& b = machine("127.0.80.2");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.1"}}).ok);
  ASSERT_TRUE(client());
  EXPECT_EQ(client()->ip(), "127.0.80.1");
  EXPECT_EQ(current_ip(), "127.0.80.1");
  ASSERT_TRUE(a.wait_until([](auto& m) { return m.control_peer_ports().size() == 1; }));
  EXPECT_EQ(a.control_peer_ports()[0], client()->local_port());

  auto answer = host.call("start", {{"ip", "127.0.80.2"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.data.is_null());
  EXPECT_EQ(client()->ip(), "127.0.80.2");
  // The replaced client's connection is closed; nothing was sent to it.
  EXPECT_TRUE(a.wait_until([](auto& m) { return m.control_connections_closed() == 1; }));
  EXPECT_TRUE(a.control_frames().empty());
  EXPECT_TRUE(b.wait_until([](auto& m) { return m.control_peer_ports().size() == 1; }));
}

TEST_F(Machine, AFailedStartKeepsTheOldClientWorking) {
  claim_ports(1);
  auto& a = machine("127.0.80.3");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.3"}}).ok);
  const auto old = client();

  // Four texts that are no plain dotted IPv4 address: empty, a host name, an octet with a leading
  // zero, a leading space. Each is turned down for its syntax, yet lands in current_ip because
  // start stores it first.
  for (const char* ip : {"", "machine.local", "010.0.0.1", " 127.0.80.3"}) {
    auto answer = host.call("start", {{"ip", ip}});
    EXPECT_EQ(answer.error, "Laser Connection Error: invalid socket address syntax") << '"' << ip << '"';
    EXPECT_EQ(current_ip(), ip);  // always the latest address given
  }
  auto refused = host.call("start", {{"ip", "127.0.80.4"}});  // nothing listens there
  EXPECT_EQ(refused.error, "Laser Connection Error: " + platform::os_error_text(asio::error::connection_refused));
  EXPECT_EQ(client(), old);

  auto answer = upload(file("still.ttf", {1, 2, 3}));
  EXPECT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(a.uploads().size(), 1u);
}

TEST_F(Machine, UploadNeedsAClientAndAFile) {
  claim_ports(2);
  auto answer = host.call("upload_file");
  EXPECT_EQ(answer.error, "Bağlantı Hatası");
  EXPECT_TRUE(host.dialogs().file_requests().empty());  // no dialog without a machine

  auto& a = machine("127.0.80.5");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.5"}}).ok);
  std::filesystem::create_directories(dir / "sub");
  // A cancelled dialog, a URL and a directory. The path type keeps the double slash of the URL, so
  // local_file_path sees the scheme; the trailing slash is what marks the directory, since that
  // function does not look at the disk.
  for (const std::optional<std::filesystem::path>& pick :
       {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{"https://example.com/logo.png"},
        std::optional<std::filesystem::path>{(dir / "sub").string() + "/"}}) {
    EXPECT_EQ(upload(pick).error, "Dosya Seçilmedi");
  }
  // Here the dialog step passes and the client turns the file down: "jpeg" is not "jpg". The error
  // therefore carries the upload prefix, and no frame has gone out yet.
  EXPECT_EQ(upload(file("photo.jpeg", {1})).error, "Dosya yüklenirken bir hata oluştu: Unsupported file extension");
  EXPECT_TRUE(a.control_frames().empty());
  EXPECT_TRUE(progress().empty());

  const auto requests = host.dialogs().file_requests();
  ASSERT_FALSE(requests.empty());
  const auto& r = requests[0];
  EXPECT_EQ(r.title, "");
  EXPECT_EQ(r.default_path, "");
  ASSERT_EQ(r.filters.size(), 4u);
  EXPECT_EQ(r.filters[0].name, "All Files");
  EXPECT_EQ(r.filters[0].extensions,
            (std::vector<std::string>{"ttf", "shx", "dmf", "jsf", "png", "jpg", "bmp", "plt", "dxf", "ai"}));
  EXPECT_EQ(r.filters[1].name, "Font Files (*.ttf *.shx *.dmf *.jsf)");
  EXPECT_EQ(r.filters[1].extensions, (std::vector<std::string>{"ttf", "shx", "dmf", "jsf"}));
  EXPECT_EQ(r.filters[2].name, "Image Files (*.png *.jpg *.bmp)");
  EXPECT_EQ(r.filters[2].extensions, (std::vector<std::string>{"png", "jpg", "bmp"}));
  EXPECT_EQ(r.filters[3].name, "Vector Files (*.plt *.dxf *.ai)");
  EXPECT_EQ(r.filters[3].extensions, (std::vector<std::string>{"plt", "dxf", "ai"}));
}

TEST_F(Machine, EachKindGoesOutWithItsHeaderBytes) {
  claim_ports(3);
  struct Case {
    std::string name;
    std::size_t size;
    Bytes head;  // 56 AA 12 kind 00 00 size(4, little-endian)
  };
  // The kind byte follows the extension, upper case included. The size shows the byte order: 1234
  // is 0x04D2 and goes out as D2 04 00 00; 70000 is 0x11170 and goes out as 70 11 01 00, needing a
  // third byte.
  const Case cases[] = {
      {"ab.ttf", 1234, {0x56, 0xAA, 0x12, 0x02, 0x00, 0x00, 0xD2, 0x04, 0x00, 0x00}},
      {"LOGO.PNG", 3000, {0x56, 0xAA, 0x12, 0x03, 0x00, 0x00, 0xB8, 0x0B, 0x00, 0x00}},
      {"plan.dxf", 70000, {0x56, 0xAA, 0x12, 0x04, 0x00, 0x00, 0x70, 0x11, 0x01, 0x00}},
  };
  auto& a = machine("127.0.80.6");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.6"}}).ok);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes content(c.size);
    // Multiplying by 7, an odd number, runs through all 256 byte values before repeating, so a
    // small shift of the data changes what is hashed.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    auto answer = upload(file(c.name, content));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.data.is_null());
    const auto frames = a.control_frames();
    Bytes expected = c.head;
    // The name follows as two bytes a character, high byte first. For "ab.ttf" that makes 12
    // bytes, and with the 10 of the head and the 2 at the end a frame of 24.
    for (char ch : c.name) {
      expected.push_back(0x00);
      expected.push_back(static_cast<std::uint8_t>(ch));
    }
    expected.push_back(0xAA);
    expected.push_back(0x56);
    EXPECT_EQ(frames.back(), expected);
    const auto data = a.uploads().back();
    EXPECT_EQ(data.bytes, c.size);
    EXPECT_EQ(data.fnv1a, sim::ZovidMachine::fnv1a(content.data(), content.size()));
    EXPECT_LE(data.largest_read, 256u * 1024);
  }
  EXPECT_TRUE(a.violations().empty());
}

TEST_F(Machine, ProgressEventsForEveryChangedPercent) {
  claim_ports(4);
  machine("127.0.80.7");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.7"}}).ok);
  ASSERT_TRUE(upload(file("three.ttf", Bytes(3000, 0x5A))).ok);
  ASSERT_TRUE(upload(file("empty.bmp", {})).ok);
  // Events may reach the host later than the upload's answer, so wait for all five: four for
  // three.ttf and one for empty.bmp.
  host.wait_events(5);
  // Percentages are rounded down: pieces of 1460 bytes, for example, give 1460/3000 = 48.6 and
  // 2920/3000 = 97.3. An empty file has no share to compute and goes straight to 100.
  EXPECT_EQ(progress(), (std::vector<json>{{{"file_name", "three.ttf"}, {"percent", 0}},
                                           {{"file_name", "three.ttf"}, {"percent", 48}},
                                           {{"file_name", "three.ttf"}, {"percent", 97}},
                                           {{"file_name", "three.ttf"}, {"percent", 100}},
                                           {{"file_name", "empty.bmp"}, {"percent", 100}}}));

  // A large file: each percent from 0 to 100 once, in order.
  ASSERT_TRUE(upload(file("big.plt", Bytes(2'000'000, 1))).ok);
  // The count covers the whole run: the 5 events from before plus 101 for 0 to 100. One percent is
  // 20000 bytes here, so pieces that leave the percentage unchanged must send no event.
  auto all = host.wait_events(5 + 101);
  std::vector<int> percents;
  for (auto& e : progress())
    if (e["file_name"] == "big.plt") percents.push_back(e["percent"].get<int>());
  std::vector<int> expected(101);
  for (int i = 0; i <= 100; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(percents, expected);
}

TEST_F(Machine, UploadFailuresAreWrapped) {
  claim_ports(5);
  // The three machines fail at different stages: no reply to the control frame, a closed control
  // connection, then a control reply with no data port to connect to.
  sim::ZovidMachineOptions silent;
  silent.control_steps = {{sim::ControlReply::Silent}};
  auto& a = machine("127.0.80.8", silent);
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.8"}}).ok);
  EXPECT_EQ(upload(file("a.ttf", {1})).error,
            "Dosya yüklenirken bir hata oluştu: send_command timeout (5 s) — device did not respond");
  EXPECT_EQ(a.data_connections(), 0u);

  sim::ZovidMachineOptions closing;
  closing.control_steps = {{sim::ControlReply::Close}};
  machine("127.0.80.9", closing);
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.9"}}).ok);
  EXPECT_EQ(upload(file("b.ttf", {1})).error, "Dosya yüklenirken bir hata oluştu: Connection closed");

  sim::ZovidMachineOptions no_data;
  no_data.data = false;
  machine("127.0.80.10", no_data);
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.10"}}).ok);
  EXPECT_EQ(upload(file("c.ttf", {1})).error,
            "Dosya yüklenirken bir hata oluştu: " + platform::os_error_text(asio::error::connection_refused));
  EXPECT_TRUE(progress().empty());

  const auto big = file("huge.ai", {});
  // Grown without writing 4 GiB from here. The current client's machine still has no data port, so
  // getting this error instead of a refused connection shows the size is checked before
  // connecting.
  std::filesystem::resize_file(big, 4294967296ULL);  // exactly 4 GiB: one more than the size field holds
  EXPECT_EQ(upload(big).error,
            "Dosya yüklenirken bir hata oluştu: file too large: 4294967296 bytes (the machine takes files below 4 GiB)");
}

// A machine that stops reading the file's bytes: the upload answers at the
// stall limit, a start made meanwhile stores its client once the upload has
// let go, and the next upload works.
TEST_F(Machine, AMachineThatStopsReadingFailsTheUploadAndFreesTheClient) {
  claim_ports(6);
  // Has to come before start, which hands the clock to the client it connects; the upload's stall
  // limit then runs on this clock.
  host.app().state<AppState>()->clock = &manual;
  sim::ZovidMachineOptions stalling;
  stalling.data_read_limit = 10000;
  machine("127.0.80.11", stalling);
  auto& good = machine("127.0.80.12");
  ASSERT_TRUE(host.call("start", {{"ip", "127.0.80.11"}}).ok);

  const auto t0 = manual.now();
  // 8 MiB has to be more than the socket buffers take in after the simulator stops at 10000 bytes;
  // otherwise the upload would not stall.
  host.dialogs().push_path(file("big.plt", Bytes(8 << 20, 7)).string());
  const auto uploading = host.invoke("upload_file");
  // The clock stands still, so each stall deadline set so far is t0 plus the limit; an armed timer
  // means the upload is under way and holds the slot.
  ASSERT_TRUE(manual.wait_armed(t0 + zovid::UPLOAD_STALL_TIMEOUT));
  const auto starting = host.invoke("start", {{"ip", "127.0.80.12"}});
  ASSERT_TRUE(good.wait_until([](auto& m) { return m.control_peer_ports().size() == 1; }));
  manual.advance_to(t0 + zovid::UPLOAD_STALL_TIMEOUT);

  EXPECT_EQ(host.wait_answer(uploading).error,
            "Dosya yüklenirken bir hata oluştu: the machine stopped taking data (nothing taken for 30 s)");
  EXPECT_TRUE(host.wait_answer(starting).ok);
  EXPECT_EQ(client()->ip(), "127.0.80.12");
  auto answer = upload(file("next.ttf", Bytes(3000, 1)));
  EXPECT_TRUE(answer.ok) << answer.error;
  ASSERT_EQ(good.uploads().size(), 1u);
  EXPECT_EQ(good.uploads()[0].bytes, 3000u);
}

TEST(MachineDevices, WritesOneMemberPerSourceAddress) {
  EXPECT_EQ(devices_json({}), "{}");
  // The key is the source address even where the machine names another lan_address, as the first
  // reply does. An empty serial number is still written.
  EXPECT_EQ(devices_json({{"192.168.43.1", "Vantrel \"A\"", "QV-1", "10.0.0.7"}, {"10.0.0.9", "B", "", "10.0.0.9"}}),
            R"({"192.168.43.1":{"name":"Vantrel \"A\"","serial_number":"QV-1","lan_address":"10.0.0.7"},)"
            R"("10.0.0.9":{"name":"B","serial_number":"","lan_address":"10.0.0.9"}})");
}

// get_devices through the dispatcher, in a process that runs wholly inside a
// namespace of its own: the test starts itself again under `ip netns exec`.
TEST(MachineDevices, GetDevicesInANamespace) {
  const char* child = std::getenv("QVL_MACHINE_NETNS_CHILD");
  // Without the variable this is the outer run: it builds the network and the machine, and starts
  // the inner run. The skip covers hosts where the lab cannot be set up.
  if (child == nullptr) {
    if (auto why = sim::MachineLab::unavailable_reason()) GTEST_SKIP() << *why;
    sim::MachineLab lab;
    const auto pc = lab.add_namespace("pc");
    const auto m = lab.add_namespace("m");
    lab.veth(pc, "eth0", "10.78.1.1/24", m, "eth0", "10.78.1.2/24");
    runtime::Runtime rt{1};
    sim::ZovidMachineOptions o;
    o.address = "10.78.1.2";
    // Bound to the wildcard address because on Linux a socket bound to a unicast address does not
    // receive broadcasts.
    o.discovery_bind = "0.0.0.0";
    o.name = "Vantrel Ç";
    o.serial_number = "QV-42";
    o.lan_address = {192, 168, 1, 5};
    sim::ZovidMachine machine(rt.executor(), o);
    // A socket belongs to the namespace it was created in, so running start inside m is enough;
    // the runtime's threads can stay outside.
    sim::MachineLab::in_namespace(m, [&] { machine.start(); });
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "QVL_MACHINE_NETNS_CHILD=1 ip netns exec " + pc + " '" + self +
                            "' --gtest_filter=MachineDevices.GetDevicesInANamespace > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "the run inside the namespace failed";
    EXPECT_EQ(machine.probes(), 2 * zovid::DISCOVERY_ROUNDS);
    return;
  }
  // Inside: never broadcast anywhere but the test's own network.
  for (const auto& i : zovid::local_ipv4_interfaces()) ASSERT_EQ(zovid::format_ipv4(i.address), "10.78.1.1");
  FakeHost host{machine_app()};
  auto answer = host.call("get_devices", {{"extraIps", json::array({"not an address"})}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, json::parse(R"({"10.78.1.2":{"name":"Vantrel Ç","serial_number":"QV-42","lan_address":"192.168.1.5"}})"));
}

}  // namespace
}  // namespace qvl::app
