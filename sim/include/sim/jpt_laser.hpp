#pragma once
// A simulated JPT laser source: a small model of its settings, status and
// alarms, reachable over TCP and through a controller's serial relay (TOSK
// serial datagrams). It checks every request strictly, so a wrong byte from
// the application shows up in `violations()`, and it can be scripted to
// answer late, not at all, in pieces, damaged, or chattering.

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "jpt/frame.hpp"

#include "runtime/clock.hpp"

namespace qvl::sim {

using Bytes = std::vector<std::uint8_t>;

// One piece of a reply: written after `delay`, as one TCP write or one
// SerialData datagram.
struct JptChunk {
    std::chrono::milliseconds delay{0};
    Bytes bytes;
};

// What the laser source sends for one request. A chattering reply stops as
// soon as the next request arrives.
struct JptReply {
    std::vector<JptChunk> chunks;
    bool stop_on_next_request = false;
};

Bytes jpt_bytes(const jpt::JptFrame& f);
Bytes jpt_bytes(std::uint16_t command, std::initializer_list<std::uint8_t> payload);
// A frame whose end mark is wrong.
Bytes damaged_jpt_bytes(std::uint16_t command, std::initializer_list<std::uint8_t> payload);
// Every frame of `frames` as its own chunk, `gap` apart.
JptReply paced(const std::vector<Bytes>& frames, std::chrono::milliseconds gap);
// `bytes` cut into one-byte chunks.
JptReply dribbled(const Bytes& bytes, std::chrono::milliseconds gap = std::chrono::milliseconds(1));

struct JptLaserModel {
    // Output power as the status reports it, in percent (the page compares it
    // with its percent setpoint); a set takes the word, 100 % being 4096.
    std::uint16_t power = 50;
    std::uint16_t power_word = 2048;   // the word last set with 0x01
    std::uint16_t frequence = 20;
    std::uint16_t pulse_width = 200;
    std::uint16_t red_power = 50;
    std::uint16_t inside_control = 0x1F;
    std::uint16_t ext_config = 0x17;
    std::uint16_t preferred_way = 2;
    std::uint16_t alarm_bits = 0;
    Bytes alarm_record{0x03, 0x08};
    Bytes serial_number{'J', 'P', 'T', '-', 'S', 'I', 'M', '-', '0', '1'};
    std::uint16_t status_flags = 0x080F;  // pa, mo, red, pump, d0
    std::uint16_t optical_raw = 450;      // 25.0 degrees
    std::uint16_t tec_raw = 253;          // 25.3 degrees
    std::uint32_t red_times = 1;
    std::uint32_t laser_times = 10000;
};

// The laser source's protocol brain, without I/O.
class JptLaser {
public:
    using Script = std::function<std::optional<JptReply>(const jpt::JptFrame& request, JptLaserModel& model)>;

    // Request bytes in, one reply per complete request out (in order).
    std::vector<JptReply> feed(std::span<const std::uint8_t> bytes);

    // The model's own answer; a Script returning nullopt falls back to it.
    JptReply answer(const jpt::JptFrame& request, JptLaserModel& model);
    // The status burst: an acknowledgement, the eight status frames and 0x79.
    static std::vector<Bytes> status_frames(const JptLaserModel& model);

    void set_script(Script s);
    JptLaserModel model();
    void set_model(const JptLaserModel& m);

    std::vector<jpt::JptFrame> requests();
    Bytes received();          // every request byte, as it came
    std::vector<std::string> violations();
    void clear_log();

private:
    std::mutex mu_;
    JptLaserModel model_;
    Script script_;
    Bytes pending_;
    Bytes received_;
    std::vector<jpt::JptFrame> requests_;
    std::vector<std::string> violations_;
};

// Serves a JptLaser over TCP; every accepted connection shares the model.
class JptLaserTcp {
public:
    // The replies' delays are kept on `clock`.
    JptLaserTcp(asio::any_io_executor ex, std::shared_ptr<JptLaser> laser, asio::ip::tcp::endpoint at,
                const runtime::Clock& clock = runtime::steady_clock());
    ~JptLaserTcp();
    asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
    int accepted() const { return accepted_.load(); }
    int closed_by_peer() const { return closed_.load(); }
    // Closes every open connection (the laser source goes away).
    void drop_connections();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    asio::ip::tcp::endpoint endpoint_;
    std::atomic<int> accepted_{0}, closed_{0};
};

// A controller's serial relay on UDP: answers SerialOpen and carries JPT
// bytes in SerialData datagrams both ways.
class JptSerialRelay {
public:
    struct Options {
        int answer_open_try = 1;      // answer the n-th SerialOpen; 0: never answer
        std::uint8_t open_status = 0;
        std::string open_message;
        bool answer_from_other_port = false;
        bool stray_before_open_result = false;  // a Heartbeat-like datagram first
        const runtime::Clock* clock = nullptr;  // of the replies' delays; none: the steady clock
    };
    struct Log {
        std::vector<std::pair<std::uint32_t, std::string>> opens;  // baud, port
        int heartbeats = 0;
        int closes = 0;
        std::vector<Bytes> serial_data;  // data of every SerialData received
        std::vector<std::string> violations;
    };

    JptSerialRelay(asio::any_io_executor ex, std::shared_ptr<JptLaser> laser, asio::ip::udp::endpoint at,
                   Options options);
    JptSerialRelay(asio::any_io_executor ex, std::shared_ptr<JptLaser> laser, asio::ip::udp::endpoint at)
        : JptSerialRelay(std::move(ex), std::move(laser), at, Options{}) {}
    ~JptSerialRelay();
    asio::ip::udp::endpoint endpoint() const { return endpoint_; }
    Log log();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
    asio::ip::udp::endpoint endpoint_;
};

class ToskSerialRelay;

// Puts a JptLaser behind the port of the simulated controller's serial relay:
// the bytes that reach the port are fed to the laser, its replies go back as
// serial data. Runs on a thread of its own until destroyed.
class JptLaserOnSerialRelay {
public:
    JptLaserOnSerialRelay(ToskSerialRelay& relay, std::shared_ptr<JptLaser> laser);
    ~JptLaserOnSerialRelay();

private:
    ToskSerialRelay& relay_;
    std::shared_ptr<JptLaser> laser_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qvl::sim
