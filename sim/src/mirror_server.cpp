/*
 * Plays the server side of two TCP protocols from scripts and records what clients do: one server
 * sends a handshake and video packets and parses control messages, the other takes a package and
 * replies. Each server runs its sockets, timers and coroutines on one strand, while a mutex guards
 * the script and the records, which callers receive as copies. On the mirroring port the role
 * follows order: a connection is a launcher, and once a whole handshake is about to go out, the
 * next one accepted is its control connection. Calls that close or release something are queued on
 * the strand and waited for.
 */
#include "sim/mirror_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <future>

#include "toolkit/big_endian.hpp"

namespace qvl::sim {

using asio::ip::tcp;
namespace {

// With this token an operation hands its error back as a value, so each co_await yields a tuple
// led by the error code and a lost connection needs no exception handling.
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// Appends the most significant byte first whatever the host's byte order: 0x01020304 becomes 01 02
// 03 04.
void put_u32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

// Sizes of the control messages the server knows, by type.
std::size_t control_size(std::uint8_t type) {
  // Zero means the type is unknown, which makes control() give up splitting that connection. A
  // size counts the whole message, type byte included.
  switch (type) {
    case 0: return 14;   // inject keycode
    case 2: return 32;   // inject touch
    case 3: return 21;   // inject scroll
    case 12: return 74;  // UHID create
    case 13: return 13;  // UHID input
    default: return 0;
  }
}

// Runs `fn` on the strand and waits for it (the runtime must be running).
template <class Strand, class Fn>
void run_on(Strand& strand, Fn fn) {
  // Call this from outside the strand: fn is queued behind whatever runs there, so it could not
  // start while its own strand sat waiting here.
  std::promise<void> done;
  auto fut = done.get_future();
  asio::post(strand, [&] {
    fn();
    done.set_value();
  });
  fut.wait_for(std::chrono::seconds(5));
}

// Errors are dropped because the peer may have gone already. Closing also makes the pending reads
// and writes of the socket finish with an error, which is how the coroutines using it come to an
// end.
void close_quietly(tcp::socket& s) {
  std::error_code ignored;
  s.shutdown(tcp::socket::shutdown_both, ignored);
  s.close(ignored);
}

// A listening socket on a strand of its own, and the lock of a peer's records.
struct Listener {
  // These calls throw on failure, so a port that is taken surfaces in the server's constructor.
  // The address option has to be set before bind to have any effect.
  Listener(asio::any_io_executor ex, tcp::endpoint at) : strand(asio::make_strand(ex)), acceptor(strand) {
    acceptor.open(at.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(at);
    acceptor.listen();
  }
  // Declared before the acceptor, which is built from it.
  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  mutable std::mutex mu;
  std::vector<std::shared_ptr<tcp::socket>> held;  // strand only: kept open, never read

  // Stops accepting and fills the accept queue, so the next connect is left
  // without an answer: connects until one is left hanging.
  asio::awaitable<void> fill_accept_queue() {
    std::error_code ec;
    // Listening again with a backlog of zero shrinks the queue, so a few connections are enough to
    // fill it. The system may still admit some, hence the loop.
    acceptor.listen(0, ec);
    const auto at = acceptor.local_endpoint(ec);
    for (int i = 0; i < 16; ++i) {
      auto filler = std::make_shared<tcp::socket>(strand);
      // Held so that the connection keeps its place in the queue; a filler that went out of scope
      // would close.
      held.push_back(filler);
      asio::steady_timer limit(strand, std::chrono::milliseconds(300));
      // A connect that is still unanswered after 300 ms is cancelled and comes back as an error.
      // When the connect succeeds first, the timer is cancelled, e is set and the filler is left
      // alone.
      limit.async_wait([filler](std::error_code e) {
        if (!e) filler->cancel();
      });
      auto [cec] = co_await filler->async_connect(at, as_tuple);
      limit.cancel();
      if (cec) co_return;  // this one hangs: the queue is full
    }
  }
};

}  // namespace

// The running hash goes in as h and comes out again, so a package hashed piece by piece gives the
// same value as in one go. With size zero h is returned unchanged.
std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size, std::uint64_t h) {
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Builds a 12-byte header, then the payload. The top bit of the first word marks configuration,
// the next a keyframe, and the low 62 bits carry the time: a keyframe at 33333 starts 40 00 00 00
// 00 00 82 35.
Bytes mirror_packet_bytes(const MirrorPacket& p) {
  Bytes out;
  std::uint64_t word = p.pts & ((std::uint64_t{1} << 62) - 1);
  if (p.is_config) word |= std::uint64_t{1} << 63;
  if (p.keyframe) word |= std::uint64_t{1} << 62;
  put_u32(out, static_cast<std::uint32_t>(word >> 32));
  put_u32(out, static_cast<std::uint32_t>(word));
  // An announced size replaces the real one and leaves the payload out, so the client is promised
  // bytes that do not follow in this packet.
  put_u32(out, p.announced_size.value_or(static_cast<std::uint32_t>(p.payload.size())));
  if (!p.announced_size) out.insert(out.end(), p.payload.begin(), p.payload.end());
  return out;
}

// Longer names are cut at 64 bytes, and a name of exactly 64 has no closing zero.
Bytes mirror_name_field(const std::string& name) {
  Bytes b(name.begin(), name.end());
  b.resize(64, 0);
  return b;
}

// Turns an H.264 byte stream into packets: parameter sets are gathered into one configuration
// packet, and each slice becomes a picture. Bytes ahead of the first start code are dropped, and a
// stream without one gives no packets.
std::vector<MirrorPacket> mirror_packets_from_h264(const Bytes& s, unsigned fps) {
  // NAL units with their start codes, cut at every start code.
  std::vector<Bytes> nals;
  std::size_t start = std::string::npos;
  for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
    const bool code3 = s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
    if (!code3) continue;
    // A zero just before the three-byte code belongs to the four-byte form. In 00 00 00 01 the
    // match is at index 1 and the cut at 0, so the unit keeps its whole start code.
    const std::size_t at = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
    if (start != std::string::npos) nals.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start), s.begin() + static_cast<std::ptrdiff_t>(at));
    start = at;
    // Together with the loop's own step this moves past the three bytes just matched.
    i += 2;
  }
  if (start != std::string::npos) nals.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start), s.end());

  std::vector<MirrorPacket> out;
  MirrorPacket config;
  config.is_config = true;
  std::uint64_t picture = 0;
  for (auto& nal : nals) {
    // The third byte is 1 only after a short start code, so it tells where the unit's header byte
    // lies. A start code with nothing behind it gets type -1 and is skipped below.
    std::size_t off = nal[2] == 1 ? 3 : 4;
    const int type = off < nal.size() ? (nal[off] & 0x1F) : -1;
    // Microseconds, counted in pictures rather than units: at 30 fps picture 1 is at 33333. A rate
    // of zero is taken as one, which avoids dividing by zero.
    const std::uint64_t pts = picture * 1000000ull / std::max(1u, fps);
    // Types 7 and 8 are the sequence and picture parameter sets. They wait for the next picture
    // and share its time; sets with no picture after them are not sent.
    if (type == 7 || type == 8) {
      config.payload.insert(config.payload.end(), nal.begin(), nal.end());
      continue;
    }
    if (type != 1 && type != 5) continue;  // one slice per picture: nothing else belongs to it
    if (!config.payload.empty()) {
      config.pts = pts;
      out.push_back(std::move(config));
      // The moved-from packet is replaced so that the next parameter sets start from an empty
      // payload.
      config = MirrorPacket{};
      config.is_config = true;
    }
    MirrorPacket frame;
    frame.pts = pts;
    frame.keyframe = type == 5;
    frame.payload = std::move(nal);
    out.push_back(std::move(frame));
    ++picture;
  }
  return out;
}

// ---------------------------------------------------------------- mirroring

struct MirrorServer::Impl : Listener, std::enable_shared_from_this<MirrorServer::Impl> {
  using Listener::Listener;
  MirrorScript script;
  std::atomic<int> launchers{0};
  std::atomic<int> controls{0};
  std::vector<Bytes> messages;
  std::vector<Bytes> streams;
  std::vector<std::string> violations;
  std::vector<std::chrono::steady_clock::time_point> packet_times;
  // Set by a launcher before it writes a whole handshake, and cleared by the next accept. Guarded
  // by mu.
  bool awaiting_control = false;
  bool stopped = false;
  std::vector<std::weak_ptr<tcp::socket>> open_launchers;
  std::vector<std::weak_ptr<tcp::socket>> open_controls;
  // Held handshakes (on the strand).
  bool released = false;
  std::vector<std::shared_ptr<asio::steady_timer>> gates;

  // The flag stays set, so launchers arriving later do not wait either. Cancelling only queues the
  // wake-up; the waiting coroutines go on after this returns.
  void open_gates() {
    released = true;
    for (auto& g : gates) g->cancel();
    gates.clear();
  }

  // Takes mu itself, so it must not be called with the lock held; control() adds to the list
  // directly where it already holds it.
  void violation(std::string text) {
    std::lock_guard g(mu);
    violations.push_back(std::move(text));
  }

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple);
      if (ec) {
        // These errors mean the acceptor has been closed. Others concern a single connection, and
        // the loop goes on to the next.
        if (stopped || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
        continue;
      }
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      bool is_control = false;
      MirrorScript now;
      {
        // Role and script are taken in one step. The connection keeps this copy, so a later
        // set_script() affects only connections accepted after it.
        std::lock_guard g(mu);
        is_control = awaiting_control;
        awaiting_control = false;
        now = script;
      }
      if (is_control) {
        asio::co_spawn(strand, control(s, now.unread_control), asio::detached);
        continue;
      }
      const bool refuse = now.refuse_control && now.launcher != MirrorScript::Launcher::Silent;
      // Full before the handshake goes out, so the control connect cannot win a race.
      if (refuse) co_await fill_accept_queue();
      asio::co_spawn(strand, launcher(s, now), asio::detached);
      // With the queue full on purpose, accepting again would free a place and let the control
      // connect through.
      if (refuse) co_return;
    }
  }

  // The arguments are taken by value and self is kept because this coroutine is detached: its
  // frame alone must keep the socket, the script and the Impl alive across each wait.
  asio::awaitable<void> launcher(std::shared_ptr<tcp::socket> s, MirrorScript sc) {
    auto self = shared_from_this();
    ++launchers;
    {
      std::lock_guard g(mu);
      open_launchers.push_back(s);
    }
    std::error_code ignored;
    s->set_option(tcp::no_delay(true), ignored);
    if (sc.launcher == MirrorScript::Launcher::Silent) {
      // Nothing is sent, but reading goes on so that the client's close is noticed and the
      // connection stops counting as live.
      co_await read_until_closed(*s);
      co_return;
    }
    if (sc.hold_handshake && !released) {
      // A timer that never runs out serves as an event: only cancelling it lets the coroutine
      // continue.
      auto gate = std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
      gates.push_back(gate);
      co_await gate->async_wait(as_tuple);  // cancelled by the release or by stop()
      if (stopped) co_return;
    }
    Bytes hello;
    hello.push_back(sc.first_byte);
    Bytes name = sc.name_field;
    name.resize(64, 0);
    hello.insert(hello.end(), name.begin(), name.end());
    Bytes codec = sc.codec;
    codec.resize(4, 0);
    hello.insert(hello.end(), codec.begin(), codec.end());
    put_u32(hello, sc.width);
    put_u32(hello, sc.height);
    // The whole handshake is 1 + 64 + 4 + 4 + 4 = 77 bytes. A cut at 10 sends the first byte and
    // nine of the name, and since no control connection is expected then, the next one accepted is
    // a launcher again.
    if (sc.handshake_cut && *sc.handshake_cut < hello.size()) {
      hello.resize(*sc.handshake_cut);
    } else {
      std::lock_guard g(mu);
      // This must come before the write: a client may connect as soon as it has the bytes, and
      // would otherwise be taken for another launcher.
      awaiting_control = true;
    }
    auto [ec, n] = co_await asio::async_write(*s, asio::buffer(hello), as_tuple);
    (void)n;
    if (ec) co_return;
    if (sc.launcher == MirrorScript::Launcher::CloseAfterHandshake || sc.handshake_cut) {
      close_quietly(*s);
      co_return;
    }
    asio::steady_timer timer(strand);
    for (const auto& p : sc.packets) {
      // The gap also comes before the first packet.
      if (sc.packet_gap.count() > 0) {
        timer.expires_after(sc.packet_gap);
        co_await timer.async_wait(as_tuple);
      }
      auto bytes = mirror_packet_bytes(p);
      {
        std::lock_guard g(mu);
        // Taken before the write, so time spent waiting for a slow reader does not shift this
        // packet's own stamp.
        packet_times.push_back(std::chrono::steady_clock::now());
      }
      auto [wec, wn] = co_await asio::async_write(*s, asio::buffer(bytes), as_tuple);
      (void)wn;
      if (wec) co_return;
    }
    if (sc.close_after_packets) {
      // The end of the stream; the connection counts as live until the
      // client has read to the end and closed its side.
      std::error_code ignored_ec;
      s->shutdown(tcp::socket::shutdown_send, ignored_ec);
    }
    co_await read_until_closed(*s);
  }

  // Reads and discards until the client closes or the socket is closed from this side. The
  // caller's frame holds the socket meanwhile, which is what keeps it counted as live.
  asio::awaitable<void> read_until_closed(tcp::socket& s) {
    std::array<std::uint8_t, 4096> buf{};
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), as_tuple);
      if (ec || n == 0) co_return;
    }
  }

  asio::awaitable<void> control(std::shared_ptr<tcp::socket> s, bool unread) {
    auto self = shared_from_this();
    ++controls;
    std::size_t index = 0;
    {
      std::lock_guard g(mu);
      // Kept as an index because another control connection may grow the vector and move its
      // elements between two reads.
      index = streams.size();
      streams.emplace_back();
      open_controls.push_back(s);
      // The extra reference keeps the connection open after this coroutine ends. Since nobody
      // reads it, a client that keeps sending finally finds its writes blocked.
      if (unread) held.push_back(s);
    }
    if (unread) co_return;
    Bytes pending;
    std::array<std::uint8_t, 4096> buf{};
    bool out_of_step = false;
    for (;;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), as_tuple);
      if (ec || n == 0) break;
      // Taken after the wait and released at the end of each round, so the coroutine never
      // suspends while holding the mutex.
      std::lock_guard g(mu);
      streams[index].insert(streams[index].end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      // The raw stream is still recorded in full; only the splitting into messages has ended.
      if (out_of_step) continue;
      pending.insert(pending.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      while (!pending.empty()) {
        const std::size_t size = control_size(pending[0]);
        if (size == 0) {
          violations.push_back("unknown control message type " + std::to_string(pending[0]));
          out_of_step = true;  // the type fixes the size: nothing after it can be read
          pending.clear();
          break;
        }
        // Reads do not follow message borders. If 24 bytes arrive as a 14-byte keycode and 10
        // bytes of a touch, the first is stored and the rest waits until 32 are there.
        if (pending.size() < size) break;
        messages.emplace_back(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(size));
      }
    }
    // Bytes left here are the start of a message the client never finished. After an unknown type
    // pending is empty, so that fault is not reported twice.
    if (!pending.empty()) violation("control message cut short: " + std::to_string(pending.size()) + " bytes");
  }
};

MirrorServer::MirrorServer(asio::any_io_executor ex, tcp::endpoint at, MirrorScript script)
    : impl_(std::make_shared<Impl>(ex, at)) {
  // The script is in place before the accept loop is spawned, so no connection can see the default
  // one.
  impl_->script = std::move(script);
  // Asked of the socket rather than copied from at, so that port 0 yields the port the system
  // chose.
  endpoint_ = impl_->acceptor.local_endpoint();
  asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::detached);
}

MirrorServer::~MirrorServer() { stop(); }

std::string MirrorServer::serial() const { return endpoint_.address().to_string() + ":" + std::to_string(endpoint_.port()); }

void MirrorServer::set_script(MirrorScript script) {
  std::lock_guard g(impl_->mu);
  impl_->script = std::move(script);
}

// Counts every launcher started so far, closed ones included; live_launchers() gives those still
// open.
int MirrorServer::launchers() const { return impl_->launchers.load(); }
int MirrorServer::controls() const { return impl_->controls.load(); }

namespace {
// A socket lives as long as a coroutine or the held list refers to it, so an expired pointer means
// the connection is over. The caller holds the mutex.
int live(const std::vector<std::weak_ptr<tcp::socket>>& v) {
  return static_cast<int>(std::count_if(v.begin(), v.end(), [](const auto& w) { return !w.expired(); }));
}
}  // namespace

int MirrorServer::live_launchers() const {
  std::lock_guard g(impl_->mu);
  return live(impl_->open_launchers);
}
int MirrorServer::live_controls() const {
  std::lock_guard g(impl_->mu);
  return live(impl_->open_controls);
}

std::vector<Bytes> MirrorServer::control_messages() const {
  std::lock_guard g(impl_->mu);
  return impl_->messages;
}
std::vector<Bytes> MirrorServer::control_streams() const {
  std::lock_guard g(impl_->mu);
  return impl_->streams;
}
std::vector<std::chrono::steady_clock::time_point> MirrorServer::packet_times() const {
  std::lock_guard g(impl_->mu);
  return impl_->packet_times;
}
std::vector<std::string> MirrorServer::violations() const {
  std::lock_guard g(impl_->mu);
  return impl_->violations;
}

void MirrorServer::close_controls() {
  auto impl = impl_;
  run_on(impl->strand, [impl] {
    std::vector<std::weak_ptr<tcp::socket>> open;
    {
      std::lock_guard g(impl->mu);
      // Copied rather than taken out: live_controls() goes on counting each connection until its
      // coroutine has seen the close and ended.
      open = impl->open_controls;
    }
    for (auto& w : open) {
      if (auto s = w.lock()) close_quietly(*s);
    }
  });
}

void MirrorServer::close_launchers() {
  auto impl = impl_;
  run_on(impl->strand, [impl] {
    std::vector<std::weak_ptr<tcp::socket>> open;
    {
      std::lock_guard g(impl->mu);
      // Taken out of the list, so live_launchers() drops to zero at once, before the coroutines
      // have ended.
      open.swap(impl->open_launchers);
    }
    for (auto& w : open) {
      if (auto s = w.lock()) close_quietly(*s);
    }
  });
}

void MirrorServer::release_handshake() {
  auto impl = impl_;
  run_on(impl->strand, [impl] { impl->open_gates(); });
}

// May be called again, as the destructor does after an explicit stop: the second run finds the
// flag set and does nothing.
void MirrorServer::stop() {
  auto impl = impl_;
  if (!impl) return;
  run_on(impl->strand, [impl] {
    if (impl->stopped) return;
    // Set before the gates open, so a launcher woken from its wait returns instead of sending its
    // handshake.
    impl->stopped = true;
    std::error_code ignored;
    impl->acceptor.close(ignored);
    impl->open_gates();
    std::lock_guard g(impl->mu);
    for (auto& w : impl->open_launchers) {
      if (auto s = w.lock()) close_quietly(*s);
    }
    for (auto& s : impl->held) close_quietly(*s);
    impl->held.clear();
  });
}

// ---------------------------------------------------------------- updater

struct UpdaterService::Impl : Listener, std::enable_shared_from_this<UpdaterService::Impl> {
  using Listener::Listener;
  UpdaterScript script;
  int connections = 0;
  std::vector<UpdaterUpload> uploads;
  std::vector<std::string> violations;
  std::vector<std::weak_ptr<tcp::socket>> open;
  bool stopped = false;

  asio::awaitable<void> accept_loop() {
    auto self = shared_from_this();
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(as_tuple);
      if (ec) {
        if (stopped || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
        continue;
      }
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      UpdaterScript now;
      {
        std::lock_guard g(mu);
        // Counted on accept, before anything is read, so a connection closed at once counts too.
        ++connections;
        open.push_back(s);
        now = script;
      }
      asio::co_spawn(strand, serve(s, now), asio::detached);
    }
  }

  void violation(std::string text) {
    std::lock_guard g(mu);
    violations.push_back(std::move(text));
  }

  asio::awaitable<void> serve(std::shared_ptr<tcp::socket> s, UpdaterScript sc) {
    auto self = shared_from_this();
    if (sc.mode == UpdaterScript::Reply::CloseAtOnce) {
      close_quietly(*s);
      co_return;
    }
    std::array<std::uint8_t, 9> header{};
    auto [hec, hn] = co_await asio::async_read(*s, asio::buffer(header), as_tuple);
    // Also reached when the client closes without sending anything, which is reported as 0 bytes.
    if (hec) {
      violation("request header cut short: " + std::to_string(hn) + " bytes");
      co_return;
    }
    if (sc.mode == UpdaterScript::Reply::CloseAfterHeader) {
      // Reset, as a crashed service's system does: the package still on its
      // way, the sender's writes fail (a plain close is not a reset everywhere).
      std::error_code ignored;
      s->set_option(asio::socket_base::linger(true, 0), ignored);
      s->close(ignored);
      co_return;
    }
    // A wrong magic is only noted; the upload is still read and answered by the script.
    if (!(header[0] == 'U' && header[1] == 'P' && header[2] == 'D' && header[3] == 'R')) violation("wrong magic");
    UpdaterUpload up;
    up.header.assign(header.begin(), header.end());
    up.service_id = header[4];
    // The header is four bytes of magic, one service id, then the length in bytes 5 to 8.
    const std::size_t length = toolkit::read_u32(std::span(header).subspan(5));
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t h = 1469598103934665603ull;
    while (up.length < length) {
      // Never asks for more than the package still lacks, so surplus bytes stay unread for the
      // check at the end. With 65536 of 100000 bytes in, at most 34464 are requested.
      const std::size_t want = std::min(buf.size(), length - up.length);
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buf.data(), want), as_tuple);
      if (ec || n == 0) break;
      h = fnv1a(buf.data(), n, h);
      // Only the first 64 bytes are kept; the rest is represented by length and checksum. Several
      // short reads may be needed to fill them.
      if (up.head.size() < 64) {
        const std::size_t take = std::min<std::size_t>(64 - up.head.size(), n);
        up.head.insert(up.head.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(take));
      }
      up.length += n;
    }
    up.checksum = h;
    if (up.length < length) violation("package cut short: " + std::to_string(up.length) + " of " + std::to_string(length));
    {
      std::lock_guard g(mu);
      // Stored before any reply, so a client that has its answer can already find the upload in
      // uploads(). Packages cut short are stored as well.
      uploads.push_back(up);
    }
    if (up.length < length) co_return;
    switch (sc.mode) {
      case UpdaterScript::Reply::Send: {
        auto [ec, n] = co_await asio::async_write(*s, asio::buffer(sc.reply), as_tuple);
        (void)ec;
        (void)n;
        break;
      }
      case UpdaterScript::Reply::HeaderThenClose: {
        // Sends at most three bytes of the reply, or all of a shorter one, so the client meets the
        // end partway through.
        const std::size_t n = std::min<std::size_t>(3, sc.reply.size());
        auto [ec, w] = co_await asio::async_write(*s, asio::buffer(sc.reply.data(), n), as_tuple);
        (void)ec;
        (void)w;
        close_quietly(*s);
        co_return;
      }
      // Silent falls through to the read below, which holds the connection open without an answer
      // until the client closes. The other two modes have returned earlier.
      case UpdaterScript::Reply::Silent:
      case UpdaterScript::Reply::CloseAtOnce:
      case UpdaterScript::Reply::CloseAfterHeader:
        break;
    }
    // Nothing more is expected: a byte after the package is a violation.
    auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), as_tuple);
    if (!ec && n > 0) violation("bytes after the package");
  }
};

UpdaterService::UpdaterService(asio::any_io_executor ex, tcp::endpoint at, UpdaterScript script)
    : impl_(std::make_shared<Impl>(ex, at)) {
  // Read before the script is moved from.
  const bool unanswered = script.unanswered_connect;
  impl_->script = std::move(script);
  endpoint_ = impl_->acceptor.local_endpoint();
  if (unanswered) {
    // Filled before the constructor returns, so no connect of the test gets in first.
    asio::co_spawn(impl_->strand, impl_->fill_accept_queue(), asio::use_future).get();
    // No accept loop is started, so connections() stays at zero. The wait above needs the runtime
    // to be running on another thread.
    return;
  }
  asio::co_spawn(impl_->strand, impl_->accept_loop(), asio::detached);
}

UpdaterService::~UpdaterService() { stop(); }

int UpdaterService::connections() const {
  std::lock_guard g(impl_->mu);
  return impl_->connections;
}
std::vector<UpdaterUpload> UpdaterService::uploads() const {
  std::lock_guard g(impl_->mu);
  return impl_->uploads;
}
std::vector<std::string> UpdaterService::violations() const {
  std::lock_guard g(impl_->mu);
  return impl_->violations;
}

// Closing the connections makes each pending read or write in serve() fail, which ends those
// coroutines. Further calls have no effect.
void UpdaterService::stop() {
  auto impl = impl_;
  if (!impl) return;
  run_on(impl->strand, [impl] {
    if (impl->stopped) return;
    impl->stopped = true;
    std::error_code ignored;
    impl->acceptor.close(ignored);
    std::lock_guard g(impl->mu);
    for (auto& w : impl->open) {
      if (auto s = w.lock()) close_quietly(*s);
    }
    for (auto& s : impl->held) close_quietly(*s);
    impl->held.clear();
  });
}

}  // namespace qvl::sim
