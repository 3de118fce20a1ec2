/*
 * Tests the port counter, and LaserClient over real loopback connections to a simulated machine or
 * to an acceptor the test plays itself. A fixture test calls port_block before it connects,
 * because connect uses the counter made there. Where a time-out is checked in detail, a
 * ManualClock replaces real time, and the test waits for the deadline to be armed before it moves
 * the clock.
 */
#include "zovid/client.hpp"

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <thread>
#include <set>

#include "runtime/clock.hpp"
#include "platform/os_error.hpp"
#include "sim/zovid_machine.hpp"
#include "test_support.hpp"

namespace qvl::zovid {
namespace {

using namespace std::chrono_literals;
using sim::ControlReply;
using sim::ControlStep;
using testing::error_of;
using testing::run;

// Only this header travels in these tests, so no file of that name or size is needed.
const UploadFileHeader kHeader{FileKind::Font, 10, "a.ttf"};

TEST(ZovidPortCounter, SeedsFromTheProcessIdAndHandsOutConsecutivePorts) {
  // The values follow 12820 + 2 * (pid % 5000): 7000 leaves 2000, which gives 16820, and 4999
  // gives 22818.
  EXPECT_EQ(PortCounter::seed(7000), 16820);
  EXPECT_EQ(PortCounter::seed(0), 12820);
  EXPECT_EQ(PortCounter::seed(4999), 22818);
  // The pid is cut to 16 bits before the remainder is taken. Without the cut, 72536 would leave
  // 2536 and give 17892.
  EXPECT_EQ(PortCounter::seed(65536 + 7000), 16820);
  PortCounter c(7000);
  EXPECT_EQ(c.next(), 16820);
  EXPECT_EQ(c.next(), 16821);
  EXPECT_EQ(c.next(), 16822);
  EXPECT_EQ(c.next(), 16823);
}

TEST(ZovidPortCounter, WrapsToTheSeedAndNeverHandsOutZero) {
  PortCounter c(7000);
  std::uint16_t prev = c.next();
  bool wrapped = false;
  // From 16820 to 65535 there are 48716 ports, so 70000 steps pass the end once.
  for (int i = 0; i < 70000; ++i) {
    const std::uint16_t v = c.next();
    ASSERT_NE(v, 0);
    if (prev == 65535) {
      EXPECT_EQ(v, 16820);
      wrapped = true;
    } else {
      ASSERT_EQ(v, prev + 1);
    }
    prev = v;
  }
  // Without this check the test would also pass if 65535 never came up.
  EXPECT_TRUE(wrapped);
}

class ZovidClient : public ::testing::Test {
 protected:
  // Each test has its own loopback address, so the fixed ports never meet.
  std::unique_ptr<sim::ZovidMachine> machine(const std::string& address, std::vector<ControlStep> steps = {ControlStep{}}) {
    sim::ZovidMachineOptions o;
    o.address = address;
    o.discovery = false;
    o.control_steps = std::move(steps);
    auto m = std::make_unique<sim::ZovidMachine>(rt.executor(), o);
    m->start();
    return m;
  }
  // Has to run before connect, which dereferences the optional. Each test passes a number of its
  // own, to keep its local ports apart from those of the others.
  void port_block(int k) { ports.emplace(testing::pid_for_port_block(k)); }
  LaserClient connect(const std::string& ip) { return run(rt, LaserClient::connect(ip, *ports)); }

  // Machines and clients are locals of the test bodies, so they are gone before this runtime is
  // destroyed.
  runtime::Runtime rt{2};
  std::optional<PortCounter> ports;
};

TEST_F(ZovidClient, ConnectsFromTheCountedPortAndListensOnTheNext) {
  auto m = machine("127.0.77.1");
  port_block(1);
  const std::uint16_t first = PortCounter::seed(testing::pid_for_port_block(1));
  auto c = connect("127.0.77.1");
  EXPECT_EQ(c.ip(), "127.0.77.1");
  EXPECT_EQ(c.local_port(), first);
  EXPECT_EQ(c.listener_port(), first + 1);
  // The client can be connected before the machine has noted the connection, hence the wait.
  ASSERT_TRUE(m->wait_until([](auto& mm) { return mm.control_peer_ports().size() == 1; }));
  EXPECT_EQ(m->control_peer_ports()[0], first);

  // The second port takes connections into its queue and never serves them.
  asio::io_context io;
  asio::ip::tcp::socket probe(io);
  std::error_code ec;
  probe.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(first + 1)}, ec);
  EXPECT_FALSE(ec) << ec.message();

  // The first client is still alive and keeps its pair of ports; the counter hands the new one the
  // next pair.
  auto c2 = connect("127.0.77.1");
  EXPECT_EQ(c2.local_port(), first + 2);
  EXPECT_EQ(c2.listener_port(), first + 3);
}

TEST_F(ZovidClient, RefusesAddressTextsThatAreNotStrictIpv4) {
  port_block(2);
  const std::uint16_t seed = PortCounter::seed(testing::pid_for_port_block(2));
  int used = 0;
  // Host names, a leading zero, a trailing space, IPv6, a missing octet, an added port and an
  // octet above 255 are all refused with the same text.
  for (const char* ip : {"", "machine.local", "localhost", "010.0.0.1", "1.2.3.4 ", "::1", "[::1]", "1.2.3",
                         "127.0.77.1:12813", "256.1.1.1"}) {
    EXPECT_EQ(error_of(rt, LaserClient::connect(ip, *ports)), INVALID_ADDRESS_TEXT) << '"' << ip << '"';
    used += 2;
  }
  EXPECT_EQ(ports->next(), seed + used);  // each try used up two ports
}

TEST_F(ZovidClient, RefusedConnectGivesTheSystemText) {
  // No machine is started at the address below, so the system itself refuses the connection.
  port_block(3);
  EXPECT_EQ(error_of(rt, LaserClient::connect("127.0.77.2", *ports)),
            platform::os_error_text(asio::error::connection_refused));
}

TEST_F(ZovidClient, SendCommandTakesTheFirstFrameHoweverItArrives) {
  port_block(4);
  struct Case {
    ControlReply reply;
    std::uint8_t flag;
  };
  const Case cases[] = {
      {ControlReply::Ack, 1},
      {ControlReply::Split, 1},       // one frame over three reads
      {ControlReply::JunkPrefix, 1},  // junk before the head is skipped
      {ControlReply::TwoFrames, 1},   // the second is lost
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reply));
    const std::string ip = "127.0.77." + std::to_string(10 + n++);
    auto m = machine(ip, {{c.reply}});
    auto client = connect(ip);
    const LaserFrame f = run(rt, client.send_command(kHeader));
    EXPECT_EQ(f, (LaserFrame{0x12, c.flag, {}}));
    ASSERT_EQ(m->control_frames().size(), 1u);
    // The machine must have received exactly what encode_frame produces, byte for byte.
    std::vector<std::uint8_t> expected;
    encode_frame(kHeader, expected);
    EXPECT_EQ(m->control_frames()[0], expected);
    EXPECT_TRUE(m->violations().empty());
  }
}

TEST_F(ZovidClient, SendCommandFailures) {
  port_block(5);
  struct Case {
    ControlReply reply;
    std::string text;
    // The silent case has to wait this out in real time, so it is short. The number also appears
    // in the expected text.
    std::chrono::seconds timeout = 1s;
  };
  const Case cases[] = {
      {ControlReply::Close, CONNECTION_CLOSED_TEXT},
      {ControlReply::Silent, "send_command timeout (1 s) — device did not respond"},
      // The cap is what ends this one; a loaded machine (or wine) may need
      // more than a second to move the megabyte.
      {ControlReply::Junk, "no frame in the first 1048576 bytes of the reply", 60s},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string ip = "127.0.77." + std::to_string(20 + n++);
    auto m = machine(ip, {{c.reply}});
    auto client = connect(ip);
    EXPECT_EQ(error_of(rt, client.send_command(kHeader, c.timeout)), c.text);
  }
  // Checks the text for the default limit without spending five seconds on it.
  EXPECT_EQ(send_command_timeout_text(SEND_COMMAND_TIMEOUT), "send_command timeout (5 s) — device did not respond");
}

TEST_F(ZovidClient, ALateAnswerIsNotTakenForTheNextOne) {
  port_block(6);
  // The machine's side is played here, so that the first answer goes out
  // only once the call has given up: no timing decides what is checked.
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.77.30"), CONTROL_PORT);
  acceptor.open(at.protocol());
  // Lets the bind succeed on POSIX systems while a connection from an earlier run lingers on this
  // port.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(at);
  acceptor.listen();
  runtime::ManualClock clock;
  auto client = run(rt, LaserClient::connect("127.0.77.30", *ports, CONTROL_PORT, clock));
  // The connect above could finish without this call, because a listening socket completes
  // connections into its queue.
  asio::ip::tcp::socket peer = acceptor.accept();

  std::vector<std::uint8_t> sent;
  encode_frame(kHeader, sent);
  auto read_frame = [&] {
    std::vector<std::uint8_t> got(sent.size());
    // Blocks until the buffer is full, so the whole frame is taken even if it arrives in parts.
    asio::read(peer, asio::buffer(got));
    return got;
  };
  auto answer = [&](std::uint8_t flag) {
    // Head 56 AA, command, two bytes the decoder passes over, flag, no payload, tail AA 56: eight
    // bytes, the number waited for below.
    const std::uint8_t ack[] = {0x56, 0xAA, UPLOAD_FILE_HEADER_CODE, 0x00, 0x00, flag, 0xAA, 0x56};
    asio::write(peer, asio::buffer(ack));
  };

  const auto t0 = clock.now();
  // Runs on the runtime's threads and gives a future, because this thread must play the machine
  // meanwhile.
  auto first = asio::co_spawn(rt.executor(), client.send_command(kHeader, 1s), asio::use_future);
  EXPECT_EQ(read_frame(), sent);
  // The clock may move only once the call waits on this deadline; then the advance is sure to end
  // the wait.
  ASSERT_TRUE(clock.wait_armed(t0 + 1s));  // waiting for its answer
  clock.advance_to(t0 + 1s);
  try {
    first.get();
    ADD_FAILURE() << "the unanswered call did not time out";
  } catch (const LinkError& e) {
    EXPECT_STREQ(e.what(), "send_command timeout (1 s) — device did not respond");
  }
  answer(1);
  // The late answer is surely waiting when the next call starts.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (client.waiting_bytes() < 8 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // Without the stale bytes in place the second call would have nothing to confuse, and the test
  // would prove nothing.
  ASSERT_EQ(client.waiting_bytes(), 8u);

  auto second = asio::co_spawn(rt.executor(), client.send_command(kHeader), asio::use_future);
  EXPECT_EQ(read_frame(), sent);
  // Flag 2 tells this answer from the late one, which is otherwise identical.
  answer(2);
  // The answer to the first call (flag 1) was waiting; this call gets its own.
  EXPECT_EQ(second.get().flag, 2);
}

TEST_F(ZovidClient, TheWaitForTheStreamCountsTowardsTheTimeOut) {
  port_block(7);
  auto m = machine("127.0.77.31", {{ControlReply::Silent}});
  runtime::ManualClock clock;
  auto client = run(rt, LaserClient::connect("127.0.77.31", *ports, CONTROL_PORT, clock));
  const auto t0 = clock.now();
  auto a = asio::co_spawn(rt.executor(), client.send_command(kHeader, 2s), asio::use_future);
  // The first frame at the machine shows that a holds the stream. Only then may b start, or the
  // roles could be swapped.
  ASSERT_TRUE(m->wait_until([](auto& mm) { return mm.control_frames().size() == 1; }));
  auto b = asio::co_spawn(rt.executor(), client.send_command(kHeader, 1s), asio::use_future);
  ASSERT_TRUE(clock.wait_armed(t0 + 1s));  // b, waiting for the stream
  ASSERT_TRUE(clock.wait_armed(t0 + 2s));  // a, waiting for its answer
  // This reaches the limit of b, while a has another second left.
  clock.advance_to(t0 + 1s);
  EXPECT_THROW(b.get(), LinkError);
  // A wait of zero only looks at the state: a is still pending, so the time-out of b did not end
  // it.
  EXPECT_EQ(a.wait_for(0s), std::future_status::timeout);
  clock.advance_to(t0 + 2s);
  EXPECT_THROW(a.get(), LinkError);
  // Only one of them ever held the stream: the other timed out waiting.
  EXPECT_EQ(m->control_frames().size(), 1u);
}

TEST_F(ZovidClient, DroppingTheClientClosesItsConnection) {
  port_block(8);
  auto m = machine("127.0.77.32");
  {
    auto client = connect("127.0.77.32");
    // Makes sure the machine knows the connection before the client goes out of scope.
    ASSERT_TRUE(m->wait_until([](auto& mm) { return mm.control_peer_ports().size() == 1; }));
  }
  EXPECT_TRUE(m->wait_until([](auto& mm) { return mm.control_connections_closed() == 1; }));
}

}  // namespace
}  // namespace qvl::zovid
