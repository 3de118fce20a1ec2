// connect_serial: TCP first, the serial relay as the fallback, and the swap
// of the link. The peers sit on the fixed ports 27184 (TCP) and 27183 (UDP)
// of an address of their own.

#include <asio/error.hpp>
#include <gtest/gtest.h>

#include "laser_test_support.hpp"
#include "platform/os_error.hpp"
#include "jpt/tcp.hpp"
#include "runtime/clock.hpp"
#include "runtime/testing/test_name_lookup.hpp"

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::SimThread;

asio::ip::tcp::endpoint tcp_at(const char* ip) { return {asio::ip::make_address(ip), 27184}; }
asio::ip::udp::endpoint udp_at(const char* ip) { return {asio::ip::make_address(ip), 27183}; }

struct laser_connect : ::testing::Test {
    runtime::ManualClock manual_clock;  // for the tests that move time by hand; outlives the runtime
    runtime::Runtime rt{4};
    SimThread sim;
    std::shared_ptr<sim::JptLaser> laser = std::make_shared<sim::JptLaser>();
    LaserSerialState state = make_laser_serial_state();

    std::string connect(const char* ip, std::optional<bool> legacy) {
        return answer_text(testing::run_on(rt, connect_serial(rt.executor(), ip, legacy, state)));
    }
    std::shared_ptr<LaserLink> link() {
        return testing::run_on(rt, [&]() -> asio::awaitable<std::shared_ptr<LaserLink>> {
            co_return *co_await state.link->lock();
        }());
    }
    void TearDown() override {
        testing::run_on(rt, [&]() -> asio::awaitable<bool> {
            (co_await state.link->lock())->reset();
            co_return true;
        }());
    }
};

TEST_F(laser_connect, tcp_first) {
    sim::JptLaserTcp tcp(sim.executor(), laser, tcp_at("127.0.0.160"));
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at("127.0.0.160"));
    for (std::optional<bool> legacy : {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
        EXPECT_EQ(connect("127.0.0.160", legacy), "null");
        ASSERT_TRUE(link());
        EXPECT_TRUE(link()->is_tcp());
    }
    EXPECT_TRUE(relay.log().opens.empty());
    EXPECT_EQ(answer_text(testing::run_on(rt, get_preferred_way(state))), R"("laser_red")");
    EXPECT_TRUE(laser->received().size() == 7);  // nothing is sent on connecting
}

TEST_F(laser_connect, relay_when_tcp_refused) {
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at(testing::udp_loopback("127.0.0.161")));
    EXPECT_EQ(connect(testing::udp_loopback("127.0.0.161"), std::nullopt), "null");
    ASSERT_TRUE(link());
    EXPECT_TRUE(link()->is_tosk());
    const auto log = relay.log();
    ASSERT_EQ(log.opens.size(), 1u);
    EXPECT_EQ(log.opens[0], (std::pair<std::uint32_t, std::string>{57600, "/dev/ttyS2"}));
    EXPECT_EQ(answer_text(testing::run_on(rt, set_red_power(100, state))), "null");
    EXPECT_EQ(relay.log().serial_data.back(), (testing::Bytes{0x24, 0x18, 0x00, 0x02, 0x64, 0x00, 0x2A}));
}

TEST_F(laser_connect, legacy_refused_reports_tcp_error_and_skips_relay) {
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at("127.0.0.162"));
    EXPECT_EQ(connect("127.0.0.162", true),
              "error: JPT TCP bağlantı hatası: " +
                  platform::os_error_text(asio::error::make_error_code(asio::error::connection_refused)));
    EXPECT_FALSE(link());
    EXPECT_TRUE(relay.log().opens.empty());
}

TEST_F(laser_connect, legacy_silent_address_times_out) {
    // A listener whose backlog is full drops further handshakes: the connect
    // hangs as with an address that never answers.
    asio::io_context io;
    asio::ip::tcp::acceptor full(io);
    full.open(asio::ip::tcp::v4());
    full.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    full.bind(tcp_at("127.0.0.163"));
    full.listen(0);
    std::vector<asio::ip::tcp::socket> fillers;
    for (int i = 0; i < 8; ++i) {
        fillers.emplace_back(io);
        // The handshake starts when the connect is initiated; `io` never runs.
        fillers.back().async_connect(tcp_at("127.0.0.163"), [](std::error_code) {});
    }
    auto& clock = manual_clock;
    state.clock = &clock;
    const auto started = clock.now();
    auto answer = asio::co_spawn(rt.executor(), connect_serial(rt.executor(), "127.0.0.163", true, state),
                                 asio::use_future);
    const auto limit = started + jpt::JPT_TCP_CONNECT_TIMEOUT;
    ASSERT_TRUE(clock.wait_armed(limit));
    clock.advance_to(limit - 1ms);
    EXPECT_TRUE(clock.wait_armed(limit));  // still connecting
    clock.advance_to(limit);
    EXPECT_EQ(answer_text(answer.get()), "error: JPT TCP bağlantı timeout (127.0.0.163:27184)");
    EXPECT_FALSE(link());
}

// A name whose lookup hangs: TCP gives up at its 3 s, the bridge 5 s after,
// and a literal address asked meanwhile connects at once.
TEST_F(laser_connect, hung_name_lookup_ends_at_each_limit) {
    runtime::testing::TestNameLookup names;
    names.hang("laser.test");
    sim::JptLaserTcp tcp(sim.executor(), laser, tcp_at("127.0.0.166"));
    auto& clock = manual_clock;
    state.clock = &clock;
    const auto t0 = clock.now();
    auto hung = asio::co_spawn(rt.executor(), connect_serial(rt.executor(), "laser.test", false, state),
                               asio::use_future);
    const auto tcp_limit = t0 + jpt::JPT_TCP_CONNECT_TIMEOUT;
    ASSERT_TRUE(names.wait_hanging(1));
    ASSERT_TRUE(clock.wait_armed(tcp_limit));
    EXPECT_EQ(connect("127.0.0.166", true), "null");
    clock.advance_to(tcp_limit);
    const auto bridge_limit = tcp_limit + TOSK_SERIAL_OPEN_TIMEOUT;
    ASSERT_TRUE(names.wait_hanging(2)) << "the bridge looks the name up again";
    ASSERT_TRUE(clock.wait_armed(bridge_limit));
    clock.advance_to(bridge_limit);
    EXPECT_EQ(answer_text(hung.get()), "error: tosk seri bağlantı timeout");
    ASSERT_TRUE(link());
    EXPECT_TRUE(link()->is_tcp()) << "the literal's link stays";
}

TEST_F(laser_connect, nobody_answers) {
    // TCP refused, the relay port silent: the bridge is tried at once and the
    // 5 s limit ends it.
    sim::JptSerialRelay::Options silent;
    silent.answer_open_try = 0;
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at(testing::udp_loopback("127.0.0.164")), silent);
    EXPECT_EQ(connect(testing::udp_loopback("127.0.0.164"), std::nullopt), "error: tosk seri bağlantı timeout");
    const auto opens = relay.log().opens.size();
    EXPECT_GE(opens, 20u);
    EXPECT_LE(opens, 25u);
    EXPECT_FALSE(link());
}

TEST_F(laser_connect, relay_refusal_text) {
    sim::JptSerialRelay::Options refuse;
    refuse.open_status = 1;
    refuse.open_message = "port busy";
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at(testing::udp_loopback("127.0.0.165")), refuse);
    EXPECT_EQ(connect(testing::udp_loopback("127.0.0.165"), false), "error: tosk seri bağlantı hatası: port busy");
}

TEST_F(laser_connect, second_connect_replaces_and_closes_the_link) {
    sim::JptLaserTcp tcp(sim.executor(), laser, tcp_at("127.0.0.166"));
    EXPECT_EQ(connect("127.0.0.166", std::nullopt), "null");
    auto first = link().get();
    EXPECT_EQ(connect("127.0.0.166", std::nullopt), "null");
    EXPECT_NE(link().get(), first);
    EXPECT_EQ(answer_text(testing::run_on(rt, get_preferred_way(state))), R"("laser_red")");
    EXPECT_EQ(tcp.accepted(), 2);
    for (int i = 0; i < 200 && tcp.closed_by_peer() == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(tcp.closed_by_peer(), 1);

    // A failing connect leaves the open link working.
    EXPECT_EQ(connect("127.0.0.167", true).rfind("error: JPT TCP bağlantı hatası: ", 0), 0u);
    EXPECT_EQ(answer_text(testing::run_on(rt, get_preferred_way(state))), R"("laser_red")");
}

TEST_F(laser_connect, replacing_a_relay_link_closes_the_serial_channel) {
    sim::JptSerialRelay relay(sim.executor(), laser, udp_at(testing::udp_loopback("127.0.0.168")));
    EXPECT_EQ(connect(testing::udp_loopback("127.0.0.168"), std::nullopt), "null");
    EXPECT_EQ(connect(testing::udp_loopback("127.0.0.168"), std::nullopt), "null");
    for (int i = 0; i < 200 && relay.log().closes == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(relay.log().closes, 1);
    EXPECT_TRUE(relay.log().violations.empty());
}

TEST_F(laser_connect, swap_waits_for_a_running_command) {
    sim::JptLaserTcp tcp(sim.executor(), laser, tcp_at("127.0.0.169"));
    EXPECT_EQ(connect("127.0.0.169", std::nullopt), "null");
    auto full = sim::JptLaser::status_frames(laser->model());
    laser->set_script([full](const jpt::JptFrame& r, sim::JptLaserModel&) -> std::optional<sim::JptReply> {
        if (r.command() != 0x51) return std::nullopt;
        return sim::paced(full, 60ms);
    });
    auto status = asio::co_spawn(rt.executor(), get_laser_status(state), asio::use_future);
    while (laser->requests().empty()) std::this_thread::yield();  // the burst has started
    EXPECT_EQ(connect("127.0.0.169", std::nullopt), "null");
    // The status command finished on the old link before it was closed.
    EXPECT_TRUE(status.get());
}

// A laser source that stops reading: what was sent before fills its window
// and our buffer. The command answers at its limit, a connect_serial made
// meanwhile stores its link as soon as the command lets go, and once a laser
// that reads is back the next command works.
TEST_F(laser_connect, command_to_a_laser_that_stops_reading_frees_the_state) {
    state.clock = &manual_clock;
    asio::io_context io;
    auto deaf = std::make_unique<asio::ip::tcp::acceptor>(io);  // its connections wait in the queue, never read
    deaf->open(asio::ip::tcp::v4());
    deaf->set_option(asio::socket_base::reuse_address(true));
    deaf->set_option(asio::socket_base::receive_buffer_size(4096));
    deaf->bind(tcp_at("127.0.0.172"));
    deaf->listen();
    ASSERT_EQ(connect("127.0.0.172", true), "null");
    auto& socket = static_cast<jpt::JptTcpTransport&>(link()->transport()).socket();
    const testing::Bytes junk(4096, 0x55);
    for (std::error_code ec; !ec;) socket.write_some(asio::buffer(junk), ec);

    const auto t0 = manual_clock.now();
    auto stuck = asio::co_spawn(rt.executor(), set_red_power(50, state), asio::use_future);
    ASSERT_TRUE(manual_clock.wait_armed(t0 + 500ms));
    auto swap = asio::co_spawn(rt.executor(), connect_serial(rt.executor(), "127.0.0.172", true, state),
                               asio::use_future);
    EXPECT_EQ(swap.wait_for(100ms), std::future_status::timeout);  // connected, waiting for the state
    manual_clock.advance_to(t0 + 500ms);
    EXPECT_EQ(answer_text(stuck.get()), std::string("error: ") + jpt::SEND_TIMEOUT_TEXT);
    EXPECT_EQ(answer_text(swap.get()), "null");

    deaf.reset();
    sim::JptLaserTcp reading(sim.executor(), laser, tcp_at("127.0.0.172"));
    EXPECT_EQ(connect("127.0.0.172", true), "null");
    EXPECT_EQ(answer_text(testing::run_on(rt, get_preferred_way(state))), R"("laser_red")");
}

}  // namespace
}  // namespace qvl::app
