// get_laser_status against the simulated laser on loopback, over TCP and
// through the serial relay, beside a raw exchange of the same bytes with the
// same simulator (the simulator's and the loopback's share, which is not
// ours); then how long a setting waits for the shared laser lock while the
// dashboard's polls run (status every 500 ms, alarms every 2 s, the settings
// panel's status every 1 s).

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <thread>

#include "app/laser/laser_serial.hpp"
#include "process_stats.hpp"
#include "runtime/runtime.hpp"
#include "sim/jpt_laser.hpp"
#include "tosk/message.hpp"

using namespace qvl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Stats {
    std::vector<double> us;
    void add(Clock::duration d) { us.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    double pct(double p) const { return bench::percentile(us, p); }
    double mean() const { return us.empty() ? 0 : std::accumulate(us.begin(), us.end(), 0.0) / static_cast<double>(us.size()); }
    void print(const char* what) {
        std::printf("  %-44s n=%5zu  p50 %8.1f us  mean %8.1f us  p99 %8.1f us  max %9.1f us\n", what, us.size(),
                    pct(0.5), mean(), pct(0.99), pct(1.0));
    }
};

template <class T>
T run(runtime::Runtime& rt, asio::awaitable<T> co) {
    return asio::co_spawn(rt.executor(), std::move(co), asio::use_future).get();
}

// `calls` get_laser_status calls one after another through the installed link.
Stats status_calls(runtime::Runtime& rt, app::LaserSerialState& state, int calls) {
    Stats ours;
    for (int i = 0; i < calls; ++i) {
        auto s = Clock::now();
        auto a = run(rt, app::get_laser_status(state));
        ours.add(Clock::now() - s);
        if (!a) std::printf("  failed: %s\n", a.error().c_str());
    }
    return ours;
}

void install(runtime::Runtime& rt, app::LaserSerialState& state, std::shared_ptr<app::LaserLink> link) {
    run(rt, [&]() -> asio::awaitable<bool> {
        *co_await state.link->lock() = std::move(link);
        co_return true;
    }());
}

bool ends_burst(const Bytes& seen) {
    const Bytes end{0x24, 0x79, 0x00, 0x00, 0x2A};
    return seen.size() >= end.size() && std::equal(end.begin(), end.end(), seen.end() - 5);
}

// The same bytes over a bare TCP connection: request, burst to its end code,
// red-power request, its reply.
void raw_tcp_status(asio::ip::tcp::socket& s) {
    const Bytes status{0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A}, red{0x24, 0x48, 0x00, 0x02, 0x01, 0x00, 0x2A};
    Bytes seen, buf(4096);
    asio::write(s, asio::buffer(status));
    while (!ends_burst(seen)) {
        auto n = s.read_some(asio::buffer(buf));
        seen.insert(seen.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    asio::write(s, asio::buffer(red));
    asio::read(s, asio::buffer(buf.data(), 7));
}

void raw_relay_status(asio::ip::udp::socket& s, const asio::ip::udp::endpoint& relay) {
    auto send = [&](const Bytes& jpt) { s.send_to(asio::buffer(tosk::encode_tosk_message(tosk::SerialData{jpt})), relay); };
    Bytes seen, buf(65536);
    auto take = [&] {
        asio::ip::udp::endpoint from;
        auto n = s.receive_from(asio::buffer(buf), from);
        auto m = tosk::decode_tosk_message(std::span<const std::uint8_t>(buf.data(), n));
        if (auto* d = m ? std::get_if<tosk::SerialData>(&*m) : nullptr) seen.insert(seen.end(), d->data.begin(), d->data.end());
    };
    send({0x24, 0x51, 0x00, 0x02, 0x01, 0x00, 0x2A});
    while (!ends_burst(seen)) take();
    seen.clear();
    send({0x24, 0x48, 0x00, 0x02, 0x01, 0x00, 0x2A});
    while (seen.size() < 7) take();
}

asio::awaitable<void> poll(app::LaserSerialState& state, Clock::duration every, Clock::time_point until,
                           bool alarms) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    while (Clock::now() < until) {
        if (alarms) (void)co_await app::get_alarm_status(state);
        else (void)co_await app::get_laser_status(state);
        t.expires_after(every);  // the front end asks again this long after each answer
        co_await t.async_wait(asio::use_awaitable);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 2000;
    const auto load_time = std::chrono::seconds(argc > 2 ? std::atoi(argv[2]) : 10);

    runtime::Runtime rt(4);
    asio::io_context sim_io;
    auto work = asio::make_work_guard(sim_io);
    std::thread sim_thread([&] { sim_io.run(); });
    const auto ip = asio::ip::make_address("127.0.0.180");
    auto laser = std::make_shared<sim::JptLaser>();
    sim::JptLaserTcp tcp(sim_io.get_executor(), laser, {ip, 0});
    sim::JptSerialRelay relay(sim_io.get_executor(), laser, {ip, 0});
    app::LaserSerialState state = app::make_laser_serial_state();

    std::printf("get_laser_status, %d calls per carrier (simulator answers at once, burst with end code)\n", calls);
    {
        auto t = run(rt, jpt::connect_jpt_tcp(rt.executor(), "127.0.0.180:" + std::to_string(tcp.endpoint().port())));
        install(rt, state, std::make_shared<app::LaserLink>(std::move(t.value())));
        Stats ours = status_calls(rt, state, calls), raw;
        asio::io_context io;
        asio::ip::tcp::socket sock(io);
        sock.connect(tcp.endpoint());
        sock.set_option(asio::ip::tcp::no_delay(true));
        for (int i = 0; i < calls; ++i) {
            auto s = Clock::now();
            raw_tcp_status(sock);
            raw.add(Clock::now() - s);
        }
        ours.print("tcp: get_laser_status (ours + simulator)");
        raw.print("tcp: raw exchange, same bytes (baseline)");
        std::printf("  %-44s %8.1f us\n", "tcp: our share per call (p50 difference)", ours.pct(0.5) - raw.pct(0.5));
    }
    {
        auto t = run(rt, app::open_tosk_serial(rt.executor(), "127.0.0.180", relay.endpoint().port(), "/dev/ttyS2", 57600));
        install(rt, state, std::make_shared<app::LaserLink>(std::move(t.value())));
        Stats ours = status_calls(rt, state, calls), raw;
        install(rt, state, nullptr);
        asio::io_context io;
        asio::ip::udp::socket sock(io, asio::ip::udp::endpoint(ip, 0));
        sock.send_to(asio::buffer(tosk::encode_tosk_message(tosk::SerialOpen{57600, "/dev/ttyS2"})), relay.endpoint());
        Bytes buf(65536);
        asio::ip::udp::endpoint from;
        sock.receive_from(asio::buffer(buf), from);  // SerialOpenResult
        for (int i = 0; i < calls; ++i) {
            auto s = Clock::now();
            raw_relay_status(sock, relay.endpoint());
            raw.add(Clock::now() - s);
        }
        ours.print("relay: get_laser_status (ours + simulator)");
        raw.print("relay: raw exchange, same datagrams (baseline)");
        std::printf("  %-44s %8.1f us\n", "relay: our share per call (p50 difference)", ours.pct(0.5) - raw.pct(0.5));
    }

    // Serial-speed pacing: 57600 baud moves a 7-byte frame in about 1.2 ms.
    laser->set_script([](const jpt::JptFrame& r, sim::JptLaserModel& m) -> std::optional<sim::JptReply> {
        if (r.command() != 0x51) return std::nullopt;
        return sim::paced(sim::JptLaser::status_frames(m), 2ms);
    });
    auto t = run(rt, jpt::connect_jpt_tcp(rt.executor(), "127.0.0.180:" + std::to_string(tcp.endpoint().port())));
    install(rt, state, std::make_shared<app::LaserLink>(std::move(t.value())));
    std::printf("\nset_red_power while the dashboard polls (tcp, status burst paced 2 ms per frame, %lld s)\n",
                static_cast<long long>(load_time.count()));
    Stats idle, lock_idle;
    for (int i = 0; i < 200; ++i) {
        auto s = Clock::now();
        run(rt, app::set_red_power(static_cast<std::uint16_t>(i % 100), state));
        idle.add(Clock::now() - s);
    }
    const auto until = Clock::now() + load_time;
    asio::co_spawn(rt.executor(), poll(state, 500ms, until, false), asio::detached);
    asio::co_spawn(rt.executor(), poll(state, 1000ms, until, false), asio::detached);
    asio::co_spawn(rt.executor(), poll(state, 2000ms, until, true), asio::detached);
    Stats busy, lock_wait;
    while (Clock::now() < until) {
        auto s = Clock::now();
        run(rt, [&]() -> asio::awaitable<bool> {
            (void)co_await state.link->lock();
            co_return true;
        }());
        lock_wait.add(Clock::now() - s);
        s = Clock::now();
        run(rt, app::set_red_power(42, state));
        busy.add(Clock::now() - s);
        std::this_thread::sleep_for(37ms);
    }
    idle.print("set_red_power, nothing else running (baseline)");
    busy.print("set_red_power, with the polls");
    lock_wait.print("wait for the laser state lock, with the polls");
    std::this_thread::sleep_for(2500ms);  // let the pollers finish their last round
    install(rt, state, nullptr);
    work.reset();
    sim_io.stop();
    sim_thread.join();
    return 0;
}
