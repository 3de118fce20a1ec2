#include "sim/jpt_laser.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <deque>
#include <future>
#include <set>

#include "sim/tosk_serial_relay.hpp"
#include "tosk/message.hpp"

namespace qvl::sim {

namespace {
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

Bytes word_bytes(std::uint16_t w) { return {static_cast<std::uint8_t>(w & 0xFF), static_cast<std::uint8_t>(w >> 8)}; }

Bytes frame_bytes(std::uint16_t command, const Bytes& payload, std::uint8_t end = 0x2A) {
    Bytes out(payload.size() + 5);
    out[0] = 0x24;
    out[1] = static_cast<std::uint8_t>(command & 0xFF);
    out[2] = static_cast<std::uint8_t>(command >> 8);
    out[3] = static_cast<std::uint8_t>(payload.size());
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    out.back() = end;
    return out;
}

std::string hex(std::uint16_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) s.push_back(digits[(v >> shift) & 0xF]);
    return s;
}

JptReply single(Bytes bytes) { return JptReply{{JptChunk{std::chrono::milliseconds(0), std::move(bytes)}}, false}; }
}  // namespace

Bytes jpt_bytes(const jpt::JptFrame& f) {
    return frame_bytes(f.command(), Bytes(f.payload().begin(), f.payload().end()));
}
Bytes jpt_bytes(std::uint16_t command, std::initializer_list<std::uint8_t> payload) {
    return frame_bytes(command, Bytes(payload));
}
Bytes damaged_jpt_bytes(std::uint16_t command, std::initializer_list<std::uint8_t> payload) {
    return frame_bytes(command, Bytes(payload), 0x2B);
}

JptReply paced(const std::vector<Bytes>& frames, std::chrono::milliseconds gap) {
    JptReply r;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        r.chunks.push_back({i == 0 ? std::chrono::milliseconds(0) : gap, frames[i]});
    }
    return r;
}

JptReply dribbled(const Bytes& bytes, std::chrono::milliseconds gap) {
    JptReply r;
    for (auto b : bytes) r.chunks.push_back({gap, Bytes{b}});
    return r;
}

// ---- the protocol brain ----------------------------------------------------

std::vector<Bytes> JptLaser::status_frames(const JptLaserModel& m) {
    auto u24 = [](std::uint32_t v) {
        return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16)};
    };
    Bytes temps;
    for (std::uint16_t w : {std::uint16_t(0), m.optical_raw, m.tec_raw, std::uint16_t(0)}) {
        auto b = word_bytes(w);
        temps.insert(temps.end(), b.begin(), b.end());
    }
    Bytes counters = u24(m.red_times);
    auto lt = u24(m.laser_times);
    counters.insert(counters.end(), lt.begin(), lt.end());
    return {frame_bytes(0x51, {0x01, 0x00}),  // acknowledgement
            frame_bytes(0x38, word_bytes(m.status_flags)),
            frame_bytes(0x39, word_bytes(m.power)),
            frame_bytes(0x3A, word_bytes(m.pulse_width)),
            frame_bytes(0x3B, word_bytes(m.frequence)),
            frame_bytes(0x3C, temps),
            frame_bytes(0x40, word_bytes(m.alarm_bits)),
            frame_bytes(0x42, Bytes(16, 0)),
            frame_bytes(0x46, counters),
            frame_bytes(0x79, {})};
}

JptReply JptLaser::answer(const jpt::JptFrame& req, JptLaserModel& m) {
    const auto p = req.payload();
    const std::uint16_t word = p.size() >= 2 ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
    auto echo = [&] { return single(frame_bytes(req.command(), word_bytes(word))); };
    switch (req.command()) {
        case 0x01:
            m.power_word = word;
            m.power = static_cast<std::uint16_t>((word * 100u + 2048u) / 4096u);
            return echo();
        case 0x02: m.frequence = word; return echo();
        case 0x03: m.pulse_width = word; return echo();
        case 0x07: m.ext_config = word; return echo();
        case 0x08: m.inside_control = word; return echo();
        case 0x11: m.alarm_record.clear(); m.alarm_bits = 0; return echo();
        case 0x18: m.red_power = word; return echo();
        case 0x1E: m.preferred_way = word; return echo();
        case 0x28: return single(frame_bytes(0x28, word_bytes(m.preferred_way)));
        case 0x35: return single(frame_bytes(0x35, word_bytes(m.ext_config)));
        case 0x36: return single(frame_bytes(0x36, word_bytes(m.inside_control)));
        case 0x3F: return single(frame_bytes(0x3F, m.serial_number));
        case 0x40: return single(frame_bytes(0x40, word_bytes(m.alarm_bits)));
        case 0x48: return single(frame_bytes(0x48, word_bytes(m.red_power)));
        case 0x51: return paced(status_frames(m), std::chrono::milliseconds(0));
        case 0x52: return single(frame_bytes(0x52, m.alarm_record));
        default: return {};
    }
}

std::vector<JptReply> JptLaser::feed(std::span<const std::uint8_t> bytes) {
    static const std::set<std::uint16_t> queries = {0x11, 0x28, 0x35, 0x36, 0x3F, 0x40, 0x48, 0x51, 0x52};
    static const std::set<std::uint16_t> settings = {0x01, 0x02, 0x03, 0x07, 0x08, 0x18, 0x1E};
    std::lock_guard g(mu_);
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<JptReply> out;
    for (;;) {
        if (pending_.empty()) break;
        if (pending_[0] != 0x24) {
            violations_.push_back("stray byte before a request: " + hex(pending_[0]));
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < 4) break;
        const std::size_t len = pending_[3];
        if (pending_.size() < len + 5) break;
        const auto command = static_cast<std::uint16_t>(pending_[1] | (pending_[2] << 8));
        if (pending_[len + 4] != 0x2A) {
            violations_.push_back("request " + hex(command) + " without its end mark");
            pending_.erase(pending_.begin());
            continue;
        }
        jpt::JptFrame req(command, std::span<const std::uint8_t>(pending_.data() + 4, len));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(len + 5));
        requests_.push_back(req);

        const auto p = req.payload();
        const bool is_query = queries.count(command) != 0;
        if (!is_query && settings.count(command) == 0) {
            violations_.push_back("unknown request code " + hex(command));
        } else if (p.size() != 2) {
            violations_.push_back("request " + hex(command) + " with " + std::to_string(p.size()) + " payload bytes");
        } else {
            const std::uint16_t w = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
            if (is_query && w != 1) violations_.push_back("query " + hex(command) + " with word " + std::to_string(w));
            if (command == 0x07 && (w & ~0x3Fu)) violations_.push_back("ext config word with bits above 5");
            if (command == 0x08 && (w & ~0x1Fu)) violations_.push_back("inside control word with bits above 4");
            if (command == 0x1E && w > 2) violations_.push_back("preferred way " + std::to_string(w));
        }
        std::optional<JptReply> reply;
        if (script_) reply = script_(req, model_);
        out.push_back(reply ? std::move(*reply) : answer(req, model_));
    }
    return out;
}

void JptLaser::set_script(Script s) {
    std::lock_guard g(mu_);
    script_ = std::move(s);
}
JptLaserModel JptLaser::model() {
    std::lock_guard g(mu_);
    return model_;
}
void JptLaser::set_model(const JptLaserModel& m) {
    std::lock_guard g(mu_);
    model_ = m;
}
std::vector<jpt::JptFrame> JptLaser::requests() {
    std::lock_guard g(mu_);
    return requests_;
}
Bytes JptLaser::received() {
    std::lock_guard g(mu_);
    return received_;
}
std::vector<std::string> JptLaser::violations() {
    std::lock_guard g(mu_);
    return violations_;
}
void JptLaser::clear_log() {
    std::lock_guard g(mu_);
    received_.clear();
    requests_.clear();
    violations_.clear();
}

// ---- reply writer shared by both carriers ----------------------------------

namespace {

// Queues replies in request order and writes them out chunk by chunk.
struct ReplyPump {
    explicit ReplyPump(asio::any_io_executor ex, const runtime::Clock& c = runtime::steady_clock())
        : wake(ex), clock(&c) {
        wake.expires_at(asio::steady_timer::time_point::max());
    }
    std::deque<std::pair<std::uint64_t, JptReply>> queue;
    std::uint64_t requests_seen = 0;
    asio::steady_timer wake;
    const runtime::Clock* clock;  // the chunks' delays
    bool stopped = false;

    void push(std::vector<JptReply> replies) {
        for (auto& r : replies) queue.emplace_back(++requests_seen, std::move(r));
        wake.cancel();
    }

    template <class Write>
    asio::awaitable<void> run(Write write) {
        runtime::Timer delay(wake.get_executor(), *clock);
        while (!stopped) {
            if (queue.empty()) {
                wake.expires_at(asio::steady_timer::time_point::max());
                co_await wake.async_wait(use_tuple);
                continue;
            }
            auto [ordinal, reply] = std::move(queue.front());
            queue.pop_front();
            for (auto& chunk : reply.chunks) {
                if (chunk.delay.count() > 0) {
                    delay.expires_after(chunk.delay);
                    (void)co_await delay.wait();
                }
                if (stopped || (reply.stop_on_next_request && requests_seen > ordinal)) break;
                if (!co_await write(chunk.bytes)) co_return;
            }
        }
    }
};

}  // namespace

// ---- TCP -------------------------------------------------------------------

// Both carriers keep every handler on one strand of the executor they are
// given: a runtime with several workers would otherwise run a connection's
// reader and reply writer at once.
struct JptLaserTcp::Impl : std::enable_shared_from_this<JptLaserTcp::Impl> {
    Impl(asio::any_io_executor e, std::shared_ptr<JptLaser> l, asio::ip::tcp::endpoint at, const runtime::Clock& c)
        : ex(asio::make_strand(e)), laser(std::move(l)), acceptor(ex, at), clock(&c) {}
    struct Conn {
        Conn(asio::ip::tcp::socket s, const runtime::Clock& c) : socket(std::move(s)), pump(socket.get_executor(), c) {}
        asio::ip::tcp::socket socket;
        ReplyPump pump;
    };
    asio::any_io_executor ex;
    std::shared_ptr<JptLaser> laser;
    asio::ip::tcp::acceptor acceptor;
    const runtime::Clock* clock;
    std::vector<std::weak_ptr<Conn>> conns;
    std::atomic<int>* accepted = nullptr;
    std::atomic<int>* closed = nullptr;
    bool stopping = false;

    asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
            if (ec || stopping) co_return;
            socket.set_option(asio::ip::tcp::no_delay(true));
            auto conn = std::make_shared<Conn>(std::move(socket), *clock);
            // A weak pointer keeps the whole made-shared block: forget closed ones.
            std::erase_if(conns, [](const std::weak_ptr<Conn>& c) { return c.expired(); });
            conns.push_back(conn);
            accepted->fetch_add(1);
            asio::co_spawn(ex, serve(self, conn), asio::detached);
            asio::co_spawn(ex, conn->pump.run([conn](const Bytes& b) -> asio::awaitable<bool> {
                auto [wec, n] = co_await asio::async_write(conn->socket, asio::buffer(b), use_tuple);
                co_return !wec;
            }), asio::detached);
        }
    }

    asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<Conn> conn) {
        Bytes buf(4096);
        for (;;) {
            auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(buf), use_tuple);
            if (ec) {
                if (!stopping && ec != asio::error::operation_aborted) closed->fetch_add(1);
                conn->pump.stopped = true;
                conn->pump.wake.cancel();
                co_return;
            }
            conn->pump.push(laser->feed(std::span<const std::uint8_t>(buf.data(), n)));
        }
        (void)self;
    }
};

JptLaserTcp::JptLaserTcp(asio::any_io_executor ex, std::shared_ptr<JptLaser> laser, asio::ip::tcp::endpoint at,
                         const runtime::Clock& clock)
    : impl_(std::make_shared<Impl>(ex, std::move(laser), at, clock)) {
    impl_->accepted = &accepted_;
    impl_->closed = &closed_;
    endpoint_ = impl_->acceptor.local_endpoint();
    asio::co_spawn(impl_->ex, impl_->accept_loop(impl_), asio::detached);
}

JptLaserTcp::~JptLaserTcp() {
    auto impl = impl_;
    std::promise<void> done;
    auto f = done.get_future();
    asio::post(impl->ex, [impl, &done] {
        impl->stopping = true;
        std::error_code ec;
        impl->acceptor.close(ec);
        for (auto& w : impl->conns) {
            if (auto c = w.lock()) {
                c->pump.stopped = true;
                c->pump.wake.cancel();
                c->socket.close(ec);
            }
        }
        done.set_value();
    });
    // Wait so the counters outlive every handler that touches them.
    f.wait_for(std::chrono::seconds(5));
}

void JptLaserTcp::drop_connections() {
    auto impl = impl_;
    std::promise<void> done;
    auto f = done.get_future();
    asio::post(impl->ex, [impl, &done] {
        std::error_code ec;
        for (auto& w : impl->conns) {
            if (auto c = w.lock()) {
                c->pump.stopped = true;
                c->pump.wake.cancel();
                c->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
                c->socket.close(ec);
            }
        }
        done.set_value();
    });
    f.wait();
}

// ---- serial relay ----------------------------------------------------------

struct JptSerialRelay::Impl {
    Impl(asio::any_io_executor e, std::shared_ptr<JptLaser> l, asio::ip::udp::endpoint at, Options o)
        : ex(asio::make_strand(e)), laser(std::move(l)), socket(ex, at),
          other(ex, asio::ip::udp::endpoint(at.address(), 0)), options(std::move(o)),
          pump(ex, options.clock ? *options.clock : runtime::steady_clock()) {}
    asio::any_io_executor ex;
    std::shared_ptr<JptLaser> laser;
    asio::ip::udp::socket socket, other;
    Options options;
    ReplyPump pump;
    std::mutex mu;
    Log log;
    asio::ip::udp::endpoint client;
    int open_tries = 0;
    bool opened = false;

    void send(const tosk::ToskMessage& m, bool from_other = false) {
        std::error_code ec;
        (from_other ? other : socket).send_to(asio::buffer(tosk::encode_tosk_message(m)), client, 0, ec);
    }

    asio::awaitable<void> receive_loop() {
        Bytes buf(65536);
        for (;;) {
            asio::ip::udp::endpoint from;
            auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, use_tuple);
            if (ec) {
                pump.stopped = true;
                pump.wake.cancel();
                co_return;
            }
            client = from;
            auto msg = tosk::decode_tosk_message(std::span<const std::uint8_t>(buf.data(), n));
            std::unique_lock g(mu);
            if (!msg) {
                log.violations.push_back("datagram that does not decode");
                continue;
            }
            if (auto* open = std::get_if<tosk::SerialOpen>(&*msg)) {
                log.opens.emplace_back(open->baud, open->port);
                ++open_tries;
                if (options.answer_open_try != 0 && open_tries == options.answer_open_try) {
                    g.unlock();
                    if (options.stray_before_open_result) send(tosk::Heartbeat{});
                    send(tosk::SerialOpenResult{options.open_status, options.open_message},
                         options.answer_from_other_port);
                    opened = options.open_status == 0;
                    open_tries = 0;  // the next handshake counts afresh
                }
            } else if (auto* data = std::get_if<tosk::SerialData>(&*msg)) {
                log.serial_data.push_back(data->data);
                if (!opened) log.violations.push_back("SerialData before the port was open");
                g.unlock();
                pump.push(laser->feed(data->data));
            } else if (std::holds_alternative<tosk::Heartbeat>(*msg)) {
                ++log.heartbeats;
            } else if (std::holds_alternative<tosk::SerialClose>(*msg)) {
                ++log.closes;
                opened = false;
            } else {
                log.violations.push_back("unexpected message type " +
                                         std::to_string(static_cast<int>(tosk::wire_type(*msg))));
            }
        }
    }
};

JptSerialRelay::JptSerialRelay(asio::any_io_executor ex, std::shared_ptr<JptLaser> laser, asio::ip::udp::endpoint at,
                               Options options)
    : impl_(std::make_shared<Impl>(ex, std::move(laser), at, std::move(options))) {
    endpoint_ = impl_->socket.local_endpoint();
    auto impl = impl_;
    asio::co_spawn(impl->ex, [impl]() -> asio::awaitable<void> { co_await impl->receive_loop(); }, asio::detached);
    asio::co_spawn(impl->ex, impl->pump.run([impl](const Bytes& b) -> asio::awaitable<bool> {
        impl->send(tosk::SerialData{b});
        co_return true;
    }), asio::detached);
}

JptSerialRelay::~JptSerialRelay() {
    auto impl = impl_;
    std::promise<void> done;
    auto f = done.get_future();
    asio::post(impl->ex, [impl, &done] {
        std::error_code ec;
        impl->pump.stopped = true;
        impl->pump.wake.cancel();
        impl->socket.close(ec);
        impl->other.close(ec);
        done.set_value();
    });
    f.wait_for(std::chrono::seconds(5));
}

JptSerialRelay::Log JptSerialRelay::log() {
    std::lock_guard g(impl_->mu);
    return impl_->log;
}

// ---- behind the controller's relay ------------------------------------------

JptLaserOnSerialRelay::JptLaserOnSerialRelay(ToskSerialRelay& relay, std::shared_ptr<JptLaser> laser)
    : relay_(relay), laser_(std::move(laser)) {
    thread_ = std::thread([this] {
        std::size_t fed = 0;
        std::size_t seen_data = 0;
        while (!stop_) {
            // Wake on every SerialData that reaches the relay.
            relay_.wait_received(
                [&](const std::vector<RelayDatagram>& all) {
                    std::size_t n = 0;
                    for (const auto& d : all) n += d.message && std::holds_alternative<tosk::SerialData>(*d.message);
                    return n > seen_data;
                },
                std::chrono::milliseconds(20));
            seen_data = relay_.received_of<tosk::SerialData>().size();
            const auto port = relay_.port_bytes();
            if (port.size() <= fed) continue;
            auto replies = laser_->feed(std::span<const std::uint8_t>(port.data() + fed, port.size() - fed));
            fed = port.size();
            for (auto& reply : replies) {
                for (auto& chunk : reply.chunks) {
                    if (chunk.delay.count() > 0) std::this_thread::sleep_for(chunk.delay);
                    if (stop_) return;
                    relay_.send_serial(chunk.bytes);
                }
            }
        }
    });
}

JptLaserOnSerialRelay::~JptLaserOnSerialRelay() {
    stop_ = true;
    thread_.join();
}

}  // namespace qvl::sim
