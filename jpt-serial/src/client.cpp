#include "jpt/client.hpp"

#include <algorithm>

namespace qvl::jpt {

void drain_stale_frames(FramedStream& stream) {
    for (;;) {
        auto item = stream.poll();
        if (item.kind == JptItem::Frame || item.kind == JptItem::Error) continue;
        return;  // nothing ready, or the end
    }
}

asio::awaitable<toolkit::Result<JptFrame>> request(JptTransport& link, JptFrame frame, ExchangeLimits limits) {
    auto lock = co_await link.lock().lock();
    auto& stream = link.stream();
    drain_stale_frames(stream);
    const std::uint16_t want = frame.command();
    // The send has the reply's limit too: a laser source that stops reading
    // must not hold the transport lock and the laser state for ever.
    const auto send_deadline = link.clock().now() + limits.response_timeout;
    if (auto error = co_await stream.send(frame, send_deadline); !error.empty()) co_return toolkit::Error{std::move(error)};
    const auto deadline = link.clock().now() + limits.response_timeout;
    for (;;) {
        auto item = co_await stream.next(deadline);
        switch (item.kind) {
            case JptItem::Timeout: co_return toolkit::Error{RESPONSE_TIMEOUT_TEXT};
            case JptItem::End: co_return toolkit::Error{link.end_text()};
            case JptItem::Error: co_return toolkit::Error{std::move(item.error)};
            case JptItem::Frame:
                if (item.frame->command() == want) co_return std::move(*item.frame);
                break;  // another code: dropped, the deadline stands
        }
    }
}

asio::awaitable<toolkit::Result<std::vector<JptFrame>>> request_multi(JptTransport& link, JptFrame frame,
                                                             ExchangeLimits limits) {
    auto lock = co_await link.lock().lock();
    auto& stream = link.stream();
    drain_stale_frames(stream);
    const auto send_deadline = link.clock().now() + limits.response_timeout;
    if (auto error = co_await stream.send(frame, send_deadline); !error.empty()) co_return toolkit::Error{std::move(error)};
    const auto& clock = link.clock();
    const auto sent = clock.now();
    const auto give_up = sent + limits.max_burst_time;

    // The first item is the laser source's acknowledgement: dropped whatever it is.
    (void)co_await stream.next(std::min(sent + limits.response_timeout, give_up));

    std::vector<JptFrame> frames;
    while (frames.size() < limits.max_burst_frames) {
        auto item = co_await stream.next(std::min(clock.now() + limits.frame_gap, give_up));
        if (item.kind != JptItem::Frame) break;
        const auto c = item.frame->command();
        if (c == BURST_END_A || c == BURST_END_B) break;
        frames.push_back(std::move(*item.frame));
    }
    co_return frames;
}

namespace {

asio::awaitable<toolkit::Result<toolkit::Done>> set_word(JptTransport& link, std::uint16_t command, std::uint16_t word) {
    auto frame = jpt_request(command, word);
    auto reply = co_await request(link, std::move(frame));
    if (!reply) co_return toolkit::Error{reply.error()};
    co_return toolkit::Done{};  // the reply's content is never examined
}

asio::awaitable<toolkit::Result<std::uint16_t>> read_word(JptTransport& link, std::uint16_t command) {
    auto frame = jpt_request(command, QUERY_WORD);
    auto reply = co_await request(link, std::move(frame));
    if (!reply) co_return toolkit::Error{reply.error()};
    co_return reply_word(reply->payload());
}

asio::awaitable<toolkit::Result<std::vector<std::uint8_t>>> read_bytes(JptTransport& link, std::uint16_t command) {
    auto frame = jpt_request(command, QUERY_WORD);
    auto reply = co_await request(link, std::move(frame));
    if (!reply) co_return toolkit::Error{reply.error()};
    const auto p = reply->payload();
    co_return std::vector<std::uint8_t>(p.begin(), p.end());
}

}  // namespace

asio::awaitable<toolkit::Result<toolkit::Done>> set_power_percent(JptTransport& link, std::uint16_t percent) {
    return set_word(link, code::SET_POWER, power_word(percent));
}
asio::awaitable<toolkit::Result<toolkit::Done>> set_frequence(JptTransport& link, std::uint16_t value) {
    return set_word(link, code::SET_FREQUENCE, value);
}
asio::awaitable<toolkit::Result<toolkit::Done>> set_pulse_width(JptTransport& link, std::uint16_t value) {
    return set_word(link, code::SET_PULSE_WIDTH, value);
}
asio::awaitable<toolkit::Result<toolkit::Done>> write_ext_config(JptTransport& link, ExtConfigFlags flags) {
    return set_word(link, code::SET_EXT_CONFIG, ext_config_word(flags));
}
asio::awaitable<toolkit::Result<toolkit::Done>> set_inside_control(JptTransport& link, InsideControlFlags f) {
    return set_word(link, code::SET_INSIDE_CONTROL, inside_control_word(f));
}
asio::awaitable<toolkit::Result<toolkit::Done>> clear_alarm(JptTransport& link) {
    return set_word(link, code::CLEAR_ALARM, QUERY_WORD);
}
asio::awaitable<toolkit::Result<toolkit::Done>> set_red_power(JptTransport& link, std::uint16_t value) {
    return set_word(link, code::SET_RED_POWER, value);
}
asio::awaitable<toolkit::Result<toolkit::Done>> set_preferred_way(JptTransport& link, std::uint16_t way) {
    return set_word(link, code::SET_PREFERRED_WAY, way);
}

asio::awaitable<toolkit::Result<std::uint16_t>> read_preferred_way(JptTransport& link) {
    return read_word(link, code::GET_PREFERRED_WAY);
}
asio::awaitable<toolkit::Result<ExtConfigFlags>> read_ext_config(JptTransport& link) {
    auto w = co_await read_word(link, code::GET_EXT_CONFIG);
    if (!w) co_return toolkit::Error{w.error()};
    co_return decode_ext_config(*w);
}
asio::awaitable<toolkit::Result<InsideControlFlags>> read_inside_control(JptTransport& link) {
    auto w = co_await read_word(link, code::GET_INSIDE_CONTROL);
    if (!w) co_return toolkit::Error{w.error()};
    co_return decode_inside_control(*w);
}
asio::awaitable<toolkit::Result<std::vector<std::uint8_t>>> read_laser_sn(JptTransport& link) {
    return read_bytes(link, code::GET_LASER_SN);
}
asio::awaitable<toolkit::Result<AlarmFlags>> read_alarm_status(JptTransport& link) {
    auto w = co_await read_word(link, code::GET_ALARM_STATUS);
    if (!w) co_return toolkit::Error{w.error()};
    co_return decode_alarm_status(*w);
}
asio::awaitable<toolkit::Result<std::uint16_t>> read_red_power(JptTransport& link) {
    return read_word(link, code::GET_RED_POWER);
}
asio::awaitable<toolkit::Result<std::vector<JptFrame>>> read_status_burst(JptTransport& link, ExchangeLimits limits) {
    return request_multi(link, jpt_request(code::GET_STATUS, QUERY_WORD), limits);
}
asio::awaitable<toolkit::Result<std::vector<std::uint8_t>>> read_alarm_record(JptTransport& link) {
    return read_bytes(link, code::GET_ALARM_RECORD);
}

}  // namespace qvl::jpt
