/*
 * Checks the serial channel on two levels: first the pure decisions on single datagrams, then
 * whole channels driven by page commands against a simulated relay. The channel tests compare the
 * relay's log of received datagrams with the answers and events the page gets. Datagrams arrive on
 * their own time, so a test waits for the log to reach a state before it reads it. Tests about
 * time limits switch to the hand-moved clock before they open a channel, and wait for a timer to
 * be armed before they move the clock.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>

#include "serial_fixture.hpp"
#include "tosk/client.hpp"
#include "tosk/message.hpp"
#include "tosk/serial.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

const udp::endpoint TARGET(asio::ip::make_address("127.0.51.200"), 27183);

Bytes bytes_of(const ToskMessage& m) { return encode_tosk_message(m); }

// ---- decisions on single datagrams ----

TEST(tosk_serial_decisions, HandshakeReplies) {
  // Each of the two endpoints differs from TARGET in one part only, so the cases show that the
  // sender's address decides and its port does not.
  const udp::endpoint other_port(TARGET.address(), 40000);
  const udp::endpoint other_ip(asio::ip::make_address("127.0.51.201"), TARGET.port());
  struct Case {
    const char* name;
    Bytes datagram;
    udp::endpoint from;
    // Compared with the index of the returned variant, so reordering that variant's alternatives
    // breaks these numbers.
    int kind;  // 0 retry, 1 accepted, 2 refused
    std::string message;
  };
  const std::vector<Case> cases = {
      {"accepted", bytes_of(SerialOpenResult{0, "ok"}), TARGET, 1, ""},
      {"accepted from another port", bytes_of(SerialOpenResult{0, ""}), other_port, 1, ""},
      {"refused", bytes_of(SerialOpenResult{4, "meşgul"}), TARGET, 2, "meşgul"},
      {"from another address", bytes_of(SerialOpenResult{0, ""}), other_ip, 0, ""},
      {"refusal from another address", bytes_of(SerialOpenResult{4, "x"}), other_ip, 0, ""},
      {"another message", bytes_of(Heartbeat{}), TARGET, 0, ""},
      {"does not decode", Bytes{'T', 'O', 'S', 'K', 51, 0}, TARGET, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = classify_open_reply(c.datagram, c.from, TARGET);
    EXPECT_EQ(static_cast<int>(reply.index()), c.kind);
    if (auto* refused = std::get_if<OpenRefused>(&reply)) {
      EXPECT_EQ(refused->message, c.message);
    }
  }
}

// The reader applies the same address rule as the handshake, but a SerialOpenResult means
// something else here: status 0 is skipped as a leftover answer, while any other status tested is
// an error. Empty data still counts as data. The kind is again the variant's index.
TEST(tosk_serial_decisions, ReaderInput) {
  const udp::endpoint other_ip(asio::ip::make_address("127.0.51.201"), TARGET.port());
  const udp::endpoint other_port(TARGET.address(), 40000);
  struct Case {
    const char* name;
    Bytes datagram;
    udp::endpoint from;
    int kind;  // 0 skip, 1 data, 2 error
  };
  const std::vector<Case> cases = {
      {"data", bytes_of(SerialData{{1, 2, 3}}), TARGET, 1},
      {"data from another port", bytes_of(SerialData{{1}}), other_port, 1},
      {"empty data", bytes_of(SerialData{}), TARGET, 1},
      {"data from another address", bytes_of(SerialData{{1}}), other_ip, 0},
      {"late success", bytes_of(SerialOpenResult{0, "ok"}), TARGET, 0},
      {"late failure", bytes_of(SerialOpenResult{2, "port kapandı"}), TARGET, 2},
      {"another message", bytes_of(Heartbeat{}), TARGET, 0},
      {"does not decode", Bytes{'T', 'O', 'S', 'X', 49}, TARGET, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(classify_serial_input(c.datagram, c.from, TARGET).index()), c.kind);
  }
}

// The JSON is compared as text, so the order of the keys counts too. Quotes inside an error text
// must be escaped, while letters outside ASCII pass through as they are.
TEST(tosk_serial_decisions, EventPayload) {
  EXPECT_EQ(serial_data_json("AQID", false), R"({"data":"AQID","error":false})");
  EXPECT_EQ(serial_data_json("port \"kapandı\"", true), R"({"data":"port \"kapandı\"","error":true})");
}

// ---- the channel against a simulated relay ----

using tosk_serial_channel = SerialFixture;

TEST_F(tosk_serial_channel, OpenSendsTheRequestAndDataGoesBothWays) {
  auto r = relay("127.0.51.1");
  // Port and baud rate differ from the fixture's defaults, so the check of the SerialOpen below
  // proves that the caller's values reach the relay.
  auto opened = open(*r, "/dev/ttyS1", 115200);
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_TRUE(opened.data.is_null());
  auto opens = r->received_of<SerialOpen>();
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].second, (SerialOpen{115200, "/dev/ttyS1"}));

  // 3000 bytes: one datagram, not split; then an empty write.
  std::vector<int> big(3000);
  // A period of 251 does not line up with blocks of a power of two: byte 256 holds 5, not 0, so a
  // lost or repeated block of 256 bytes would show up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<int>(i % 251);
  auto written = call("serial_write", {{"data", big}});
  ASSERT_TRUE(written.ok) << written.error;
  auto empty = call("serial_write", {{"data", nlohmann::json::array()}});
  ASSERT_TRUE(empty.ok) << empty.error;
  EXPECT_TRUE(empty.data.is_null());
  // One SerialData is expected per write, the empty one included; the size check below would catch
  // a first write that was split.
  ASSERT_TRUE(r->wait_received([](auto& log) { return indexes_of<SerialData>(log).size() == 2; }, 5s));
  auto data = r->received_of<SerialData>();
  ASSERT_EQ(data.size(), 2u);
  ASSERT_EQ(data[0].second.data.size(), 3000u);
  for (std::size_t i = 0; i < big.size(); ++i) ASSERT_EQ(data[0].second.data[i], big[i]);
  EXPECT_TRUE(data[1].second.data.empty());

  // From the port: base64 text, in order; an empty SerialData an empty text.
  r->send_serial({0x01, 0x02, 0x03});
  r->send_serial({});
  r->send_serial({0xFF});
  // The expected texts are the base64 of each datagram by itself: the bytes 1, 2, 3 give "AQID"
  // and a lone 0xFF gives "/w==" with two padding signs. Joined datagrams would give other texts.
  auto events = serial_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], nlohmann::json({{"data", "AQID"}, {"error", false}}));
  EXPECT_EQ(events[1], nlohmann::json({{"data", ""}, {"error", false}}));
  EXPECT_EQ(events[2], nlohmann::json({{"data", "/w=="}, {"error", false}}));
}

TEST_F(tosk_serial_channel, OpenWhileOpenClosesTheOldChannelFirst) {
  auto r = relay("127.0.51.2");
  ASSERT_TRUE(open(*r).ok);
  ASSERT_TRUE(open(*r).ok);
  // Wait for the new channel's first heartbeat.
  const auto log = [&] {
    r->wait_received(
        [](auto& l) {
          // Heartbeats are matched by sender, because one from the old socket would say nothing
          // about the new channel. The size check keeps opens[1] in range.
          auto opens = indexes_of<SerialOpen>(l);
          if (opens.size() < 2) return false;
          for (auto i : indexes_of<Heartbeat>(l)) {
            if (l[i].from == l[opens[1]].from) return true;
          }
          return false;
        },
        5s);
    return r->received();
  }();
  auto opens = indexes_of<SerialOpen>(log);
  auto closes = indexes_of<SerialClose>(log);
  ASSERT_EQ(opens.size(), 2u);
  ASSERT_EQ(closes.size(), 1u);
  // Both channels talk to the same relay, so the sender's endpoint is what tells them apart in the
  // log.
  const auto old_socket = log[opens[0]].from;
  const auto new_socket = log[opens[1]].from;
  EXPECT_NE(old_socket, new_socket);
  EXPECT_EQ(log[closes[0]].from, old_socket);  // on the old socket
  EXPECT_LT(closes[0], opens[1]);              // before the new handshake
  // The old channel's tasks were aborted: nothing more from its socket.
  for (std::size_t i = closes[0] + 1; i < log.size(); ++i) EXPECT_NE(log[i].from, old_socket) << "datagram " << i;
}

TEST_F(tosk_serial_channel, OverlappingOpensLeaveExactlyOneChannelRunning) {
  // The slow open is still in its handshake when the quick one stores its
  // channel; storing the slow one must close the quick one, not orphan it.
  sim::SerialRelayOptions late;
  // Shorter than the 200 ms a single try waits, so the slow open succeeds on its first try and
  // still leaves the quick one time to finish before it.
  late.open_delay = 150ms;
  auto slow = relay("127.0.51.30", late);
  auto quick = relay("127.0.51.31");
  auto args = [](const sim::ToskSerialRelay& r) {
    return nlohmann::json{{"port", "/dev/ttyS2"}, {"baud", 57600}, {"serial", r.address_text()}};
  };
  // invoke returns without waiting for the answer, which lets the two opens overlap. Waiting for
  // the slow relay's first datagram makes sure that its handshake has begun before the quick one
  // starts.
  const auto first = host->invoke("plugin:tosk|serial_open", args(*slow));
  ASSERT_TRUE(slow->wait_received([](auto& l) { return !l.empty(); }, 5s));
  const auto second = host->invoke("plugin:tosk|serial_open", args(*quick));
  ASSERT_TRUE(host->wait_answer(second).ok);
  ASSERT_TRUE(host->wait_answer(first).ok);

  EXPECT_TRUE(quick->wait_received([](auto& l) { return indexes_of<SerialClose>(l).size() == 1; }, 5s));
  EXPECT_TRUE(slow->received_of<SerialClose>().empty());
  // Only the stored channel keeps sending heartbeats.
  ASSERT_TRUE(slow->wait_received([](auto& l) { return !indexes_of<Heartbeat>(l).empty(); }, 5s));
  // The quick channel opened first, so it would have sent its heartbeat before the slow one did,
  // had it still been running.
  EXPECT_TRUE(quick->received_of<Heartbeat>().empty());
  ASSERT_TRUE(call("serial_write", {{"data", {1}}}).ok);
  ASSERT_TRUE(slow->wait_received([](auto& l) { return !indexes_of<SerialData>(l).empty(); }, 5s));
}

TEST_F(tosk_serial_channel, KeepAliveStartsOneSecondAfterTheOpen) {
  // Has to come before the open, so that the channel's timers are set on this clock.
  use_manual_clock();
  auto r = relay("127.0.51.3");
  ASSERT_TRUE(open(*r).ok);
  const auto opened = manual_clock.now();
  for (std::size_t k = 1; k <= 2; ++k) {
    const auto due = opened + k * SERIAL_KEEPALIVE_INTERVAL;
    ASSERT_TRUE(manual_clock.wait_armed(due)) << k;
    // Stopping 1 ms short shows that the interval is not too short: the timer is still armed and
    // only k - 1 heartbeats have come. The last millisecond then releases exactly one more.
    manual_clock.advance_to(due - 1ms);
    EXPECT_TRUE(manual_clock.wait_armed(due)) << k;  // not yet fired
    EXPECT_EQ(r->received_of<Heartbeat>().size(), k - 1);
    manual_clock.advance_to(due);
    ASSERT_TRUE(r->wait_received([&](auto& l) { return indexes_of<Heartbeat>(l).size() == k; }, 5s)) << k;
  }
  EXPECT_EQ(r->answers().size(), 1u);
}

TEST_F(tosk_serial_channel, NoAnswerGivesUpAfterTwentyFiveTriesAndLeavesNoChannel) {
  use_manual_clock();
  // A working channel comes first, so the test can show that even an open that fails closes the
  // channel before it.
  auto first = relay("127.0.51.4");
  ASSERT_TRUE(open(*first).ok);
  sim::SerialRelayOptions silent;
  // With 0 the relay answers none of the tries.
  silent.answer_open_try = 0;
  auto mute = relay("127.0.51.5", silent);

  // The clock stands still between steps, so the first try's limit is exactly start + 200 ms, and
  // try k ends at start + k * 200 ms.
  const auto start = manual_clock.now();
  const auto pending = host->invoke("plugin:tosk|serial_open",
                                    {{"port", "/dev/ttyS2"}, {"baud", 57600}, {"serial", mute->address_text()}});
  // Every try waits its whole 200 ms, the last one too, and no try sends
  // before the one before it has timed out.
  for (std::size_t k = 1; k <= SERIAL_OPEN_TRIES; ++k) {
    // Both waits must precede the advance. If the clock moved before the try had set its timer,
    // that try would count from a later time and every due after it would be wrong.
    ASSERT_TRUE(mute->wait_received([&](auto& l) { return indexes_of<SerialOpen>(l).size() >= k; }, 5s)) << k;
    const auto due = start + k * SERIAL_OPEN_WAIT;
    ASSERT_TRUE(manual_clock.wait_armed(due)) << "try " << k;
    manual_clock.advance_to(due - 1ms);
    EXPECT_TRUE(manual_clock.wait_armed(due)) << "try " << k;
    EXPECT_EQ(mute->received_of<SerialOpen>().size(), k);
    manual_clock.advance_to(due);
  }
  auto failed = host->wait_answer(pending);
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "server'dan yanıt alınamadı (SerialOpen)");
  // The clock was moved only by the loop above, so this ties the constants to their real values:
  // 25 tries of 200 ms make 5000 ms.
  EXPECT_EQ(manual_clock.now() - start, 25 * 200ms);
  EXPECT_EQ(mute->received_of<SerialOpen>().size(), 25u);
  // The channel that was open is closed, and none replaced it.
  EXPECT_TRUE(first->wait_received([](auto& l) { return indexes_of<SerialClose>(l).size() == 1; }, 5s));
  auto write = call("serial_write", {{"data", {1}}});
  ASSERT_FALSE(write.ok);
  EXPECT_EQ(write.error, "seri oturum yok");
}

TEST_F(tosk_serial_channel, HandshakeAnswers) {
  use_manual_clock();
  struct Case {
    const char* name;
    sim::SerialRelayOptions options;
    std::string error;  // empty: opens
    // The number of tries the relay should log. Tries not counted in timeouts are ended by a
    // datagram: with the third try answered, 3 opens less 2 timeouts leaves one try ended by the
    // answer.
    std::size_t opens;
    std::size_t timeouts = 0;  // tries that end by their time limit
  };
  // Starts from the default options, so each case states only what it changes.
  auto with = [](auto change) {
    sim::SerialRelayOptions o;
    change(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"refused", with([](auto& o) { o.open_status = 3, o.open_message = "port meşgul"; }), "server: port meşgul", 1},
      {"answer from another port", with([](auto& o) { o.answer_from_other_port = true; }), "", 1},
      // The foreign datagram ends the first try; the real answer ends the second.
      {"a foreign address first", with([](auto& o) { o.foreign_address = "127.0.51.99"; }), "", 2},
      // Each try is ended by the foreign datagram, none by the clock.
      {"only a foreign address",
       with([](auto& o) { o.foreign_address = "127.0.51.98", o.answer_open_try = 0; }),
       "server'dan yanıt alınamadı (SerialOpen)", 25},
      // The first try's answer lands in the second try and is taken there.
      {"a late answer", with([](auto& o) { o.open_delay = 1s; }), "", 2, 1},
      {"the third try answered", with([](auto& o) { o.answer_open_try = 3; }), "", 3, 2},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These cases need a sender whose address differs from the relay's, so they are left out when
    // SHARED_LOOPBACK is set.
    if (SHARED_LOOPBACK && !c.options.foreign_address.empty()) continue;
    // A fresh address per case keeps late datagrams of one case from passing as answers in the
    // next.
    auto r = relay("127.0.51." + std::to_string(n++), c.options);
    const auto pending = host->invoke("plugin:tosk|serial_open",
                                      {{"port", "/dev/ttyS2"}, {"baud", 57600}, {"serial", r->address_text()}});
    for (std::size_t k = 1; k <= c.timeouts; ++k) {
      // time_out_try works out the limit from the clock's present time, so it may run only once
      // try k has started. In the late answer case one call ends the first try; the second then
      // waits on a clock that stands still until the delayed answer arrives.
      ASSERT_TRUE(r->wait_received([&](auto& l) { return indexes_of<SerialOpen>(l).size() >= k; }, 5s)) << k;
      ASSERT_TRUE(time_out_try()) << k;
    }
    auto answer = host->wait_answer(pending);
    EXPECT_EQ(answer.ok, c.error.empty());
    EXPECT_EQ(answer.error, c.error);
    // The answer may overtake the relay's reading of the last try.
    r->wait_received([&](auto& l) { return indexes_of<SerialOpen>(l).size() >= c.opens; }, 2s);
    EXPECT_EQ(r->received_of<SerialOpen>().size(), c.opens);
    // A write works exactly where the open did, which shows that a failed open leaves no channel
    // behind.
    auto write = call("serial_write", {{"data", {7}}});
    EXPECT_EQ(write.ok, c.error.empty()) << write.error;
    call("serial_close");
  }
}

TEST_F(tosk_serial_channel, LateErrorStatusGivesOneErrorEventAndEndsTheReader) {
  auto r = relay("127.0.51.6");
  ASSERT_TRUE(open(*r).ok);
  r->send(SerialOpenResult{0, "yine açık"});  // ignored
  r->send(SerialOpenResult{2, "port kapandı"});
  // Sent after the error, so it would become a second event if the reader were still running.
  r->send_serial({9});  // the reader has ended: no event
  auto events = serial_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], nlohmann::json({{"data", "port kapandı"}, {"error", true}}));

  // The channel stays open for writes.
  ASSERT_TRUE(call("serial_write", {{"data", {5, 6}}}).ok);
  ASSERT_TRUE(r->wait_received([](auto& l) { return !indexes_of<SerialData>(l).empty(); }, 5s));
  EXPECT_EQ(r->received_of<SerialData>()[0].second.data, (Bytes{5, 6}));
  // Checked last: the write's trip to the relay has given a wrongly sent event for the 9 time to
  // appear.
  EXPECT_EQ(host->events().size(), 1u);
}

TEST_F(tosk_serial_channel, DisconnectDeviceSendsSerialCloseBeforeDisconnect) {
  // One peer plays the whole controller: the link's handshake and the relay.
  sim::SerialRelayOptions o;
  // Answers the Hello of connect_device with a Config so that the link comes up; nullopt leaves
  // other messages without an answer.
  o.on_other = [](const ToskMessage& m) -> std::optional<ToskMessage> {
    if (std::holds_alternative<Hello>(m)) return Config{1080, 1920};
    return std::nullopt;
  };
  auto r = relay("127.0.51.7", o);
  auto connected = call("connect_device", {{"serial", r->address_text()}});
  ASSERT_TRUE(connected.ok) << connected.error;
  // Without an address the channel goes to the connected device.
  auto opened = call("serial_open", {{"port", "/dev/ttyS2"}, {"baud", 57600}});
  ASSERT_TRUE(opened.ok) << opened.error;

  auto gone = call("disconnect_device");
  ASSERT_TRUE(gone.ok);
  ASSERT_TRUE(r->wait_received([](auto& l) { return !indexes_of<Disconnect>(l).empty(); }, 5s));
  auto log = r->received();
  auto closes = indexes_of<SerialClose>(log);
  auto disconnects = indexes_of<Disconnect>(log);
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_EQ(disconnects.size(), 1u);
  // Both messages reach the same peer, so their places in one log give the order of sending.
  EXPECT_LT(closes[0], disconnects[0]);
  EXPECT_EQ(call("serial_write", {{"data", {1}}}).error, "seri oturum yok");
}

// A disconnect_device overtaken by a newer connect (the page reconnecting)
// leaves the newer link alone but still closes the serial channel.
TEST_F(tosk_serial_channel, DisconnectOvertakenByANewerConnectStillClosesTheChannel) {
  sim::SerialRelayOptions o;
  o.on_other = [](const ToskMessage& m) -> std::optional<ToskMessage> {
    if (std::holds_alternative<Hello>(m)) return Config{1080, 1920};
    return std::nullopt;
  };
  auto r = relay("127.0.51.8", o);
  auto state = host->app().state<ToskState>();
  // Taken before the connect, so the connect gets a later place and the disconnect below counts as
  // overtaken.
  const auto older = state->order.take();  // the disconnect's place in the page's order
  auto connected = call("connect_device", {{"serial", r->address_text()}});
  ASSERT_TRUE(connected.ok) << connected.error;
  ASSERT_TRUE(call("serial_open", {{"port", "/dev/ttyS2"}, {"baud", 57600}}).ok);

  // Called directly, not through the page command, so that it carries the older place. The future
  // allows a wait with a limit, and a coroutine that never ends fails the test instead of blocking
  // it.
  auto done = asio::co_spawn(host->app().executor(), disconnect_device(state, older), asio::use_future);
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(r->wait_received([](auto& l) { return !indexes_of<SerialClose>(l).empty(); }, 5s));
  EXPECT_EQ(call("serial_write", {{"data", {1}}}).error, "seri oturum yok");
  // The newer link is untouched.
  EXPECT_TRUE(call("inject_keycode", {{"action", 0}, {"keycode", 4}, {"metastate", 0}}).ok);
  EXPECT_TRUE(indexes_of<Disconnect>(r->received()).empty());
  // The newer link's tasks end here, before the host goes.
  EXPECT_TRUE(call("disconnect_device").ok);
}

// Closing with no channel open succeeds with a null answer, so a page may close at any time;
// writing is an error instead. An open without an address falls back to the connected device and
// fails when there is none, while an address that cannot be parsed is repeated in the error text.
TEST_F(tosk_serial_channel, WithoutAChannelOrAnAddress) {
  auto closed = call("serial_close");
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.data.is_null());
  EXPECT_EQ(call("serial_write", {{"data", {1}}}).error, "seri oturum yok");
  EXPECT_EQ(call("serial_open", {{"port", "/dev/ttyS2"}, {"baud", 9600}}).error,
            "adres verilmedi ve bağlı cihaz yok");
  EXPECT_EQ(call("serial_open", {{"port", "/dev/ttyS2"}, {"baud", 9600}, {"serial", "bad:port"}}).error,
            "geçersiz adres: bad:port");
}

}  // namespace
}  // namespace qvl::tosk
