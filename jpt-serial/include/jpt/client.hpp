#pragma once
// The request exchanges over a laser link, the laser command frame, and one
// operation per request code of the laser source.

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jpt/frame.hpp"
#include "jpt/replies.hpp"
#include "toolkit/result.hpp"
#include "jpt/transport.hpp"
#include "runtime/async_mutex.hpp"

namespace qvl::jpt {

inline constexpr const char* NO_LINK_TEXT = "Laser serial bağlantısı yok";
inline constexpr const char* RESPONSE_TIMEOUT_TEXT = "Response timeout.";

inline constexpr std::uint16_t BURST_END_A = 0x8A;
inline constexpr std::uint16_t BURST_END_B = 0x79;

// Timing of the exchanges. The burst caps keep a chattering peer from
// holding the link for ever; they admit a whole status package (8 frames,
// each up to 350 ms after the previous one).
struct ExchangeLimits {
    std::chrono::milliseconds response_timeout{500};  // RESPONSE_TIMEOUT
    std::chrono::milliseconds frame_gap{350};         // STATUS_FRAME_GAP
    std::size_t max_burst_frames = 32;
    std::chrono::milliseconds max_burst_time{4000};
};

// Drops every item that is ready on the stream now, without waiting, so a
// late reply of an earlier exchange is never taken for the next one.
// Caller holds the transport lock.
void drain_stale_frames(FramedStream& stream);

// Sends `frame` and returns the first reply with the same command code
// within the response timeout of the send. Takes the transport lock for the
// whole exchange; the caller holds the laser state lock.
asio::awaitable<toolkit::Result<JptFrame>> request(JptTransport& link, JptFrame frame, ExchangeLimits limits = {});

// Sends `frame`, discards the first item that follows, and collects the
// burst behind it until an end code, a silence of one frame gap, the end of
// the stream, an error item, or one of the caps. Only a failed send fails.
asio::awaitable<toolkit::Result<std::vector<JptFrame>>> request_multi(JptTransport& link, JptFrame frame,
                                                             ExchangeLimits limits = {});

// The laser command frame: lock the state slot (holding an optional or a
// pointer to the link), refuse without a link, run `body(link)` (returning
// an awaitable Result) and release the slot on every path before the caller
// writes its answer.
template <class Value, class Body>
auto with_laser_link(runtime::Mutex<Value>& slot, Body body) -> decltype(body(*std::declval<Value&>())) {
    auto guard = co_await slot.lock();
    if (!*guard) co_return toolkit::Error{NO_LINK_TEXT};
    co_return co_await body(**guard);
}

// One operation per request code. Each builds its request, runs `request`
// (or `request_multi` for the status) and decodes what it needs.
asio::awaitable<toolkit::Result<toolkit::Done>> set_power_percent(JptTransport& link, std::uint16_t percent);  // 0x01
asio::awaitable<toolkit::Result<toolkit::Done>> set_frequence(JptTransport& link, std::uint16_t value);         // 0x02
asio::awaitable<toolkit::Result<toolkit::Done>> set_pulse_width(JptTransport& link, std::uint16_t value);       // 0x03
asio::awaitable<toolkit::Result<toolkit::Done>> write_ext_config(JptTransport& link, ExtConfigFlags flags);     // 0x07
asio::awaitable<toolkit::Result<toolkit::Done>> set_inside_control(JptTransport& link, InsideControlFlags f);   // 0x08
asio::awaitable<toolkit::Result<toolkit::Done>> clear_alarm(JptTransport& link);                                // 0x11
asio::awaitable<toolkit::Result<toolkit::Done>> set_red_power(JptTransport& link, std::uint16_t value);         // 0x18
asio::awaitable<toolkit::Result<toolkit::Done>> set_preferred_way(JptTransport& link, std::uint16_t way_code);  // 0x1E

asio::awaitable<toolkit::Result<std::uint16_t>> read_preferred_way(JptTransport& link);           // 0x28
asio::awaitable<toolkit::Result<ExtConfigFlags>> read_ext_config(JptTransport& link);             // 0x35
asio::awaitable<toolkit::Result<InsideControlFlags>> read_inside_control(JptTransport& link);     // 0x36
asio::awaitable<toolkit::Result<std::vector<std::uint8_t>>> read_laser_sn(JptTransport& link);    // 0x3F
asio::awaitable<toolkit::Result<AlarmFlags>> read_alarm_status(JptTransport& link);               // 0x40
asio::awaitable<toolkit::Result<std::uint16_t>> read_red_power(JptTransport& link);               // 0x48
asio::awaitable<toolkit::Result<std::vector<JptFrame>>> read_status_burst(JptTransport& link,
                                                                 ExchangeLimits limits = {});  // 0x51
asio::awaitable<toolkit::Result<std::vector<std::uint8_t>>> read_alarm_record(JptTransport& link);  // 0x52

}  // namespace qvl::jpt
