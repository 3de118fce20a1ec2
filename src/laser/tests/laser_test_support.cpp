#include "laser_test_support.hpp"

namespace qvl::app::testing {

SimThread::SimThread() : work_(io_.get_executor()), thread_([this] { io_.run(); }) {}

SimThread::~SimThread() {
    work_.reset();
    io_.stop();
    thread_.join();
}

LaserRig::LaserRig(Carrier carrier, const char* address, const runtime::Clock& clock) {
    state.clock = &clock;
    if (carrier == Carrier::Tosk) address = udp_loopback(address);
    const auto ip = asio::ip::make_address(address);
    if (carrier == Carrier::Tcp) {
        tcp = std::make_unique<sim::JptLaserTcp>(sim_thread.executor(), laser, asio::ip::tcp::endpoint(ip, 0), clock);
        auto t = run(jpt::connect_jpt_tcp(rt.executor(),
                                          std::string(address) + ":" + std::to_string(tcp->endpoint().port()), clock));
        if (!t) throw std::runtime_error(t.error());
        while (tcp->accepted() == 0) std::this_thread::yield();
        run([&]() -> asio::awaitable<bool> {
            auto g = co_await state.link->lock();
            *g = std::make_shared<LaserLink>(std::move(t.value()));
            co_return true;
        }());
    } else {
        sim::JptSerialRelay::Options options;
        options.clock = &clock;
        relay = std::make_unique<sim::JptSerialRelay>(sim_thread.executor(), laser, asio::ip::udp::endpoint(ip, 0),
                                                      options);
        auto t = run(open_tosk_serial(rt.executor(), address, relay->endpoint().port(), LASER_SERIAL_DEVICE,
                                      LASER_SERIAL_BAUD, clock));
        if (!t) throw std::runtime_error(t.error());
        run([&]() -> asio::awaitable<bool> {
            auto g = co_await state.link->lock();
            *g = std::make_shared<LaserLink>(std::move(t.value()));
            co_return true;
        }());
    }
}

LaserRig::~LaserRig() {
    // Close the link before the peers go away.
    run([&]() -> asio::awaitable<bool> {
        auto g = co_await state.link->lock();
        g->reset();
        co_return true;
    }());
    tcp.reset();
    relay.reset();
}

void LaserRig::answer(std::uint16_t code, Bytes payload) {
    laser->set_script([code, payload](const jpt::JptFrame& req, sim::JptLaserModel&) -> std::optional<sim::JptReply> {
        if (req.command() != code) return std::nullopt;
        sim::JptReply r;
        r.chunks.push_back({std::chrono::milliseconds(0), sim::jpt_bytes(jpt::JptFrame(code, payload))});
        return r;
    });
}

void LaserRig::silence(std::uint16_t code) {
    laser->set_script([code](const jpt::JptFrame& req, sim::JptLaserModel&) -> std::optional<sim::JptReply> {
        if (req.command() != code) return std::nullopt;
        return sim::JptReply{};
    });
}

}  // namespace qvl::app::testing
