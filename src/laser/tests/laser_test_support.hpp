#pragma once
// A laser source simulated on its own thread, and the application's side on
// a multi-thread runtime, as in the running application.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <future>
#include <memory>
#include <thread>

#include "app/laser/laser_serial.hpp"
#include "platform/system.hpp"
#include "runtime/runtime.hpp"
#include "sim/jpt_laser.hpp"

namespace qvl::app::testing {

using Bytes = std::vector<std::uint8_t>;

// The simulator's own single-threaded io_context.
class SimThread {
public:
    SimThread();
    ~SimThread();
    asio::any_io_executor executor() { return io_.get_executor(); }

private:
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

// Runs `co` on the runtime and waits for its value.
template <class T>
T run_on(runtime::Runtime& rt, asio::awaitable<T> co) {
    std::promise<T> p;
    auto f = p.get_future();
    asio::co_spawn(rt.executor(), std::move(co), [&p](std::exception_ptr e, T v) {
        if (e) p.set_exception(e);
        else p.set_value(std::move(v));
    });
    return f.get();
}

// Under wine a UDP socket bound to a loopback alias is bound to the whole
// loopback device and its datagrams leave from 127.0.0.1, which the relay's
// source check would refuse; there the relay peers use 127.0.0.1 itself.
inline const char* udp_loopback(const char* address) { return platform::IS_WINDOWS ? "127.0.0.1" : address; }

enum class Carrier { Tcp, Tosk };

// A laser simulator reached over one carrier, with a LaserSerialState whose
// link is open to it.
struct LaserRig {
    // The link and the simulated laser keep time by `clock`.
    explicit LaserRig(Carrier carrier, const char* address = "127.0.0.150",
                      const runtime::Clock& clock = runtime::steady_clock());
    ~LaserRig();

    runtime::Runtime rt{4};
    SimThread sim_thread;
    std::shared_ptr<sim::JptLaser> laser = std::make_shared<sim::JptLaser>();
    std::unique_ptr<sim::JptLaserTcp> tcp;
    std::unique_ptr<sim::JptSerialRelay> relay;
    LaserSerialState state = make_laser_serial_state();

    template <class T>
    T run(asio::awaitable<T> co) {
        return run_on(rt, std::move(co));
    }
    // Answers `payload` to requests with `code`; everything else from the model.
    void answer(std::uint16_t code, Bytes payload);
    // Never answers requests with `code`.
    void silence(std::uint16_t code);
};

inline std::string answer_text(const LaserAnswer& a) { return a ? a.value() : "error: " + a.error(); }

}  // namespace qvl::app::testing
