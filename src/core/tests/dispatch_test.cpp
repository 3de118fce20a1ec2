/*
 * Drives the dispatcher from a page's call to its answer, with probe bodies in place of the real
 * commands. FakeHost sends calls through invoke_handler; the probes echo what ArgReader gave them
 * or fail on purpose, so the answers show name matching, argument checks and error texts exactly.
 * Other tests look at ArgReader, the table and the descriptions directly, and one uses a gate to
 * prove that a waiting command doesn't hold up the next.
 */
#include "app/core/dispatch.hpp"
#include "app/core/state.hpp"

#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "shell/async_runtime.hpp"
#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

namespace qvl::app {
namespace {

using nlohmann::json;
using shell::testing::FakeHost;

// Bodies that answer with what they read, under the contract's names: the
// dispatcher's matching, readers and answers are what is under test here.
std::shared_ptr<const CommandTable> probe_table() {
  // Only some contract names get a body. get_wifi_ssids is left out on purpose, so that the tests
  // can show a described command without a body being answered as not found.
  auto t = std::make_shared<CommandTable>();
  t->add("start", [](CommandContext& c) -> asio::awaitable<Outcome> {
    co_return Outcome::json(json{{"ip", c.args().text("ip")}}.dump());
  });
  t->add("set_red_power", [](CommandContext& c) -> asio::awaitable<Outcome> {
    co_return Outcome::json(json{{"value", c.args().u16("value")}}.dump());
  });
  t->add("set_ext_config", [](CommandContext& c) -> asio::awaitable<Outcome> {
    // Keys are given in camelCase, as the page sends them; a call with fan_speed_control counts as
    // missing the key.
    bool fan = c.args().boolean("fanSpeedControl");
    bool strengthen = c.args().boolean("strengthenModel");
    // Two booleans make a JSON array, [true,false]. nlohmann builds an object from a brace list
    // only when each element is a pair that starts with a string.
    co_return Outcome::json(json{fan, strengthen}.dump());
  });
  t->add("connect_serial", [](CommandContext& c) -> asio::awaitable<Outcome> {
    std::string ip = c.args().text("ip");
    // value_or folds an absent key and null into false, so both give the same answer as an
    // explicit false.
    bool legacy = c.args().optional_boolean("legacy").value_or(false);
    co_return Outcome::json(json{{"ip", ip}, {"legacy", legacy}}.dump());
  });
  t->add("get_devices", [](CommandContext& c) -> asio::awaitable<Outcome> {
    co_return Outcome::json(json(c.args().texts("extraIps")).dump());
  });
  t->add("write_bytes", [](CommandContext& c) -> asio::awaitable<Outcome> {
    // Read before the bytes although its value is unused: a call without path must be refused for
    // path, even when its bytes are fine.
    std::string path = c.args().text("path");
    co_return Outcome::value(c.args().bytes("bytes"));
  });
  t->add("get_laser_status", [](CommandContext& c) -> asio::awaitable<Outcome> {
    // The probe builder manages no LaserSerialState, so this lookup fails and the line after it
    // isn't reached. The expected answer is the shell's text for a missing state.
    auto state = c.state<LaserSerialState>();
    co_return Outcome::null();
  });
  t->add("get_laser_sn", [](CommandContext&) -> asio::awaitable<Outcome> {
    // Non-ASCII text, which has to reach the page unchanged.
    co_return Outcome::error("Laser serial bağlantısı yok");
  });
  t->add("clear_alarm", [](CommandContext&) -> asio::awaitable<Outcome> {
    // Tests the thrown path next to the returned error above: a CommandError is answered with its
    // bare text.
    throw CommandError("stream kapandı");
    // Never reached, but the co_return makes the lambda a coroutine. Without it the throw would
    // happen in the plain call, before there is an awaitable.
    co_return Outcome::null();
  });
  return t;
}

shell::Builder probe_builder(std::shared_ptr<const CommandTable> table) {
  shell::Builder b;
  // The handler captures the shared pointer by value, so the table lives as long as the handler
  // does.
  b.invoke_handler([table](shell::App& app, shell::InvokeRequest& req) { return invoke_handler(table, app, req); });
  return b;
}

// Spells out the outer wording by hand instead of calling invalid_args_text, so a change to the
// product's text shows up as a failure.
std::string invalid(std::string_view key, std::string_view cmd, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

// Sends every case through one host and compares the whole answer. The error texts are part of the
// contract with the page, so they are matched in full and not by fragment.
TEST(app_dispatch, TableOfCalls) {
  FakeHost host(probe_builder(probe_table()));
  // ok decides which of the last two members is compared; the other is left empty and ignored.
  struct Case {
    std::string cmd;
    json args;
    bool ok;
    json data;          // on success
    std::string error;  // on failure
  };
  const std::string u16 = "set_red_power";
  // The name cases probe around the contract's lengths: "star" is shorter than the shortest name,
  // "get_laser_status_now_please" is longer than the longest, and "START" has a valid length but
  // other bytes. The number cases sit on the limits: 65535 passes for u16 and 65536 does not, 255
  // passes for u8 and 256 does not. 1e3 is parsed from text because JSON reads an exponent as a
  // float, which is refused although its value is whole.
  const std::vector<Case> cases = {
      // names: length first, then every byte
      {"get_laser_statu", json::object(), false, {}, "Command get_laser_statu not found"},
      {"Get_laser_status", json::object(), false, {}, "Command Get_laser_status not found"},
      {"START", {{"ip", "1"}}, false, {}, "Command START not found"},
      {"star", json::object(), false, {}, "Command star not found"},
      {"get_laser_status_now_please", json::object(), false, {}, "Command get_laser_status_now_please not found"},
      {"get_wifi_ssids", json::object(), false, {}, "Command get_wifi_ssids not found"},  // no body in this table
      // u16
      {u16, {{"value", 65535}}, true, {{"value", 65535}}, ""},
      {u16, {{"value", 0}, {"other", "ignored"}}, true, {{"value", 0}}, ""},
      {u16, {{"value", 65536}}, false, {}, invalid("value", u16, "invalid value: integer `65536`, expected u16")},
      {u16, {{"value", -1}}, false, {}, invalid("value", u16, "invalid value: integer `-1`, expected u16")},
      {u16, {{"value", 10.5}}, false, {}, invalid("value", u16, "invalid type: floating point `10.5`, expected u16")},
      {u16, {{"value", 5.0}}, false, {}, invalid("value", u16, "invalid type: floating point `5.0`, expected u16")},
      {u16, json::parse(R"({"value":1e3})"), false, {},
       invalid("value", u16, "invalid type: floating point `1000.0`, expected u16")},
      {u16, {{"value", "10"}}, false, {}, invalid("value", u16, "invalid type: string \"10\", expected u16")},
      {u16, {{"value", nullptr}}, false, {}, invalid("value", u16, "invalid type: null, expected u16")},
      {u16, json::object(), false, {}, invalid("value", u16, "command set_red_power missing required key value")},
      // bool, with the key as the page sends it
      {"set_ext_config", {{"fanSpeedControl", true}, {"strengthenModel", false}}, true, {true, false}, ""},
      {"set_ext_config", {{"fanSpeedControl", nullptr}, {"strengthenModel", false}}, false, {},
       invalid("fanSpeedControl", "set_ext_config", "invalid type: null, expected a boolean")},
      {"set_ext_config", {{"fanSpeedControl", 0}, {"strengthenModel", false}}, false, {},
       invalid("fanSpeedControl", "set_ext_config", "invalid type: integer `0`, expected a boolean")},
      {"set_ext_config", {{"fanSpeedControl", "true"}, {"strengthenModel", false}}, false, {},
       invalid("fanSpeedControl", "set_ext_config", "invalid type: string \"true\", expected a boolean")},
      {"set_ext_config", {{"fan_speed_control", true}, {"strengthenModel", false}}, false, {},
       invalid("fanSpeedControl", "set_ext_config", "command set_ext_config missing required key fanSpeedControl")},
      {"set_ext_config", {{"fanSpeedControl", true}}, false, {},
       invalid("strengthenModel", "set_ext_config", "command set_ext_config missing required key strengthenModel")},
      // optional bool
      {"connect_serial", {{"ip", "10.0.0.5"}}, true, {{"ip", "10.0.0.5"}, {"legacy", false}}, ""},
      {"connect_serial", {{"ip", "10.0.0.5"}, {"legacy", nullptr}}, true, {{"ip", "10.0.0.5"}, {"legacy", false}}, ""},
      {"connect_serial", {{"ip", "10.0.0.5"}, {"legacy", false}}, true, {{"ip", "10.0.0.5"}, {"legacy", false}}, ""},
      {"connect_serial", {{"ip", "10.0.0.5"}, {"legacy", true}}, true, {{"ip", "10.0.0.5"}, {"legacy", true}}, ""},
      {"connect_serial", {{"ip", "10.0.0.5"}, {"legacy", "true"}}, false, {},
       invalid("legacy", "connect_serial", "invalid type: string \"true\", expected a boolean")},
      {"connect_serial", {{"legacy", true}}, false, {},
       invalid("ip", "connect_serial", "command connect_serial missing required key ip")},
      // text
      {"start", {{"ip", ""}}, true, {{"ip", ""}}, ""},
      {"start", {{"ip", 5}}, false, {}, invalid("ip", "start", "invalid type: integer `5`, expected a string")},
      {"start", {{"ip", json::array()}}, false, {}, invalid("ip", "start", "invalid type: sequence, expected a string")},
      {"start", {{"ip", json::object()}}, false, {}, invalid("ip", "start", "invalid type: map, expected a string")},
      // list of texts
      {"get_devices", {{"extraIps", json::array()}}, true, json::array(), ""},
      {"get_devices", {{"extraIps", {"10.0.0.1", "x"}}}, true, {"10.0.0.1", "x"}, ""},
      {"get_devices", {{"extraIps", {"10.0.0.1", 1}}}, false, {},
       invalid("extraIps", "get_devices", "invalid type: integer `1`, expected a string")},
      {"get_devices", {{"extraIps", "10.0.0.1"}}, false, {},
       invalid("extraIps", "get_devices", "invalid type: string \"10.0.0.1\", expected a sequence")},
      // list of bytes
      {"write_bytes", {{"path", "p"}, {"bytes", {0, 255, 17}}}, true, {0, 255, 17}, ""},
      {"write_bytes", {{"path", "p"}, {"bytes", json::array()}}, true, json::array(), ""},
      {"write_bytes", {{"path", "p"}, {"bytes", {1, 256}}}, false, {},
       invalid("bytes", "write_bytes", "invalid value: integer `256`, expected u8")},
      {"write_bytes", {{"path", "p"}, {"bytes", {-1}}}, false, {},
       invalid("bytes", "write_bytes", "invalid value: integer `-1`, expected u8")},
      {"write_bytes", {{"path", "p"}, {"bytes", {1.5}}}, false, {},
       invalid("bytes", "write_bytes", "invalid type: floating point `1.5`, expected u8")},
      {"write_bytes", {{"bytes", {1}}}, false, {},
       invalid("path", "write_bytes", "command write_bytes missing required key path")},
      // the bodies' own failures, unchanged
      {"get_laser_sn", json::object(), false, {}, "Laser serial bağlantısı yok"},
      {"clear_alarm", json::object(), false, {}, "stream kapandı"},
      {"get_laser_status", json::object(), false, {}, shell::missing_state_text("state", "get_laser_status")},
  };
  for (const auto& c : cases) {
    auto a = host.call(c.cmd, c.args);
    // Names the command and its arguments in a failure, since all cases share the same
    // expectations below.
    SCOPED_TRACE(c.cmd + " " + c.args.dump());
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(a.data, c.data);
    } else {
      EXPECT_EQ(a.error, c.error);
    }
  }
}

TEST(app_dispatch, RawPayloadIsRefusedForAJsonKey) {
  // The last argument marks the call as one with a raw bytes payload. That check comes before the
  // look at the arguments, so the error speaks of the payload and not of a missing key.
  ArgReader r("set_red_power", json::object(), true);
  try {
    r.u16("value");
    // Reached only if u16 returns; without it the test would pass when nothing is thrown.
    FAIL() << "no error";
  } catch (const ArgError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid args `value` for command `set_red_power`: command set_red_power expected a value for key "
                 "value but the IPC call used a bytes payload");
  }
}

// One task per call on the shell's runtime; answers go out as tasks finish.
TEST(app_dispatch, CallsRunAsTasksAndAnswerInCompletionOrder) {
  // The oneshot is the gate: "start" waits on the receiving end until the test sends a value,
  // which keeps the first call unfinished for as long as the test needs.
  auto [release_tx, release_rx] = runtime::make_oneshot<int>();
  // Shared, so that the lambda and its copies refer to one receiver.
  auto gate = std::make_shared<runtime::OneShotReceiver<int>>(std::move(release_rx));
  // Atomic because the two bodies may run on different worker threads.
  auto on_worker = std::make_shared<std::atomic<int>>(0);
  auto t = std::make_shared<CommandTable>();
  t->add("start", [gate, on_worker](CommandContext&) -> asio::awaitable<Outcome> {
    if (shell::async_runtime().on_worker_thread()) ++*on_worker;
    auto v = co_await gate->wait();
    // If the sender went away without a value the answer would be -1, which can't be confused with
    // the 7 expected below.
    co_return Outcome::value(v.value_or(-1));
  });
  t->add("clear_alarm", [on_worker](CommandContext&) -> asio::awaitable<Outcome> {
    if (shell::async_runtime().on_worker_thread()) ++*on_worker;
    co_return Outcome::null();
  });
  FakeHost host(probe_builder(t));
  // The slow call goes first on purpose. If calls ran one after another, "clear_alarm" would queue
  // behind "start", and the wait for its answer would come before the gate is opened.
  auto slow = host.invoke("start", {{"ip", "x"}});
  auto fast = host.invoke("clear_alarm");
  auto fast_answer = host.wait_answer(fast);
  EXPECT_TRUE(fast_answer.ok);
  // Sent only after the fast answer has arrived, which proves that this answer did not depend on
  // the first call finishing.
  release_tx.send(7);
  auto slow_answer = host.wait_answer(slow);
  ASSERT_TRUE(slow_answer.ok) << slow_answer.error;
  EXPECT_EQ(slow_answer.data, 7);
  // One count from each body: neither ran on the thread that made the call.
  EXPECT_EQ(on_worker->load(), 2);
}

TEST(app_dispatch, TableTakesOnlyContractCommandsOnce) {
  CommandTable t;
  auto body = [](CommandContext&) -> asio::awaitable<Outcome> { co_return Outcome::null(); };
  // One letter short of a contract name; add must throw rather than store a body that no call
  // could reach.
  EXPECT_THROW(t.add("get_laser_statu", body), std::logic_error);
  // Plug-in commands don't belong in the application's table, even when well formed.
  EXPECT_THROW(t.add("plugin:tosk|push_file", body), std::logic_error);
  t.add("get_laser_status", body);
  // A second body for the same name is refused, not swapped in.
  EXPECT_THROW(t.add("get_laser_status", body), std::logic_error);
  EXPECT_NE(t.find("get_laser_status"), nullptr);
  EXPECT_EQ(t.find("get_alarm_status"), nullptr);  // same length, other bytes
  // The name has 16 characters, so a length of 17 takes in the zero byte. The comparison must
  // cover the full length and not stop at the terminator as a C string would.
  EXPECT_EQ(t.find(std::string("get_laser_status\0", 17)), nullptr);
  // names lists the commands that have a body, so neither the refused names nor the rest of the
  // contract show up.
  EXPECT_EQ(t.names(), std::vector<std::string>{"get_laser_status"});
}

// Pins the contract itself: names and their order, documentation, argument keys and the result
// type of get_devices. A new command needs its entry here as well as in command_descriptions.
TEST(app_dispatch, CommandDescriptions) {
  auto d = command_descriptions();
  // Has to be an ASSERT: the loop below indexes order by the same i and would run past its end if
  // the list had grown.
  ASSERT_EQ(d.size(), 27u);
  const std::vector<std::string> order = {
      "start", "start_vnc", "upload_file", "get_devices", "wifi_check", "wifi_permission_state",
      "open_location_settings", "get_wifi_ssids", "connect_wifi", "connect_serial", "get_laser_status",
      "set_red_power", "set_power_percent", "set_frequence", "set_pulse_width", "get_laser_sn",
      "get_inside_control", "get_ext_config", "set_ext_config", "get_alarm_status", "get_alarm_record",
      "clear_alarm", "set_inside_control", "get_preferred_way", "set_preferred_way", "read_bytes", "write_bytes"};
  // Groups the names by length. The map is sorted by key, so its first and last entries give the
  // shortest and longest name.
  std::map<std::size_t, std::set<std::string>> by_length;
  for (std::size_t i = 0; i < d.size(); ++i) {
    EXPECT_EQ(d[i].name, order[i]);
    EXPECT_TRUE(d[i].is_async);
    by_length[d[i].name.size()].insert(d[i].name);
    // These two carry documentation, and the comparison also fails if another command gains some.
    bool has_doc = d[i].name == "wifi_permission_state" || d[i].name == "open_location_settings";
    EXPECT_EQ(!d[i].doc.empty(), has_doc) << d[i].name;
  }
  // The table's limits must match the names exactly: "start" gives 5 and "open_location_settings"
  // gives 22. A longer command added to the list without raising max_name fails here.
  EXPECT_EQ(by_length.begin()->first, CommandTable::min_name);
  EXPECT_EQ(by_length.rbegin()->first, CommandTable::max_name);
  // Lengths shared by several commands, where the length alone can't pick the right one.
  EXPECT_EQ(by_length[11], (std::set<std::string>{"upload_file", "get_devices", "clear_alarm", "write_bytes"}));
  EXPECT_EQ(by_length[17], (std::set<std::string>{"set_power_percent", "get_preferred_way", "set_preferred_way"}));

  // Collects a command's argument names in the camelCase form the page uses. An unknown command
  // gives an empty list, which fails the comparisons below.
  auto keys = [&](std::string_view name) {
    std::vector<std::string> out;
    for (const auto& c : d)
      if (c.name == name)
        for (const auto& a : c.args) out.push_back(camel_case(a.name));
    return out;
  };
  EXPECT_EQ(keys("get_devices"), std::vector<std::string>{"extraIps"});
  EXPECT_EQ(keys("set_ext_config"), (std::vector<std::string>{"fanSpeedControl", "strengthenModel"}));
  EXPECT_EQ(keys("set_inside_control"), (std::vector<std::string>{"mo", "pa", "power", "freq", "pw"}));
  EXPECT_EQ(keys("write_bytes"), (std::vector<std::string>{"path", "bytes"}));
  // Entry 9 is connect_serial and its second argument is legacy, so the index depends on the order
  // checked above.
  EXPECT_TRUE(d[9].args[1].optional);
  // Entry 3 is get_devices: a map whose inner type is the Machine record. at(0) throws if the
  // inner type is absent, where plain indexing would be undefined behaviour.
  EXPECT_EQ(d[3].result.kind, TypeKind::Map);
  EXPECT_EQ(d[3].result.inner.at(0).record, "Machine");
}

}  // namespace
}  // namespace qvl::app
