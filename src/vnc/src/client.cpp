#include "vnc/client.hpp"

#include "vnc/des.hpp"

#include "runtime/name_lookup.hpp"
#include "platform/os_error.hpp"
#include "platform/socket.hpp"
#include "runtime/deadline.hpp"
#include "runtime/text.hpp"
#include "toolkit/port_text.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <span>

#include <array>
#include <cstring>
#include <optional>

namespace qvl::vnc {

namespace {

constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t READ_CHUNK = 64 * 1024;
constexpr std::array<std::int32_t, 1> ENCODINGS = {ENCODING_ZRLE};

}  // namespace

namespace {

asio::any_io_executor strand_of(asio::any_io_executor ex) {
  if (auto* io = ex.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(std::move(ex));
}

}  // namespace

Client::Client(asio::any_io_executor ex, std::string password, const runtime::Clock& clock)
    : clock_(clock),
      strand_(strand_of(std::move(ex))),
      socket_(strand_),
      deadline_(strand_, clock),
      wake_(strand_, clock),
      room_(strand_),
      password_(std::move(password)) {
  waiting_.reserve(MAX_WAITING_POINTER_EVENTS * POINTER_EVENT_SIZE);
  sending_.reserve(MAX_WAITING_POINTER_EVENTS * POINTER_EVENT_SIZE);
}

Client::~Client() = default;

asio::awaitable<void> Client::open(std::string host, std::string port) {
  auto self = shared_from_this();
  co_await asio::co_spawn(strand_, open_on_strand(std::move(host), std::move(port)), asio::use_awaitable);
}

void Client::arm_deadline(Timeout which, runtime::Clock::duration after) {
  timed_out_ = Timeout::None;
  deadline_.expires_at(clock_.now() + after);
  deadline_.async_wait([self = shared_from_this(), which](std::error_code ec) {
    if (ec) return;
    self->timed_out_ = which;
    self->close_all();
  });
}

void Client::fail_io(const std::error_code& ec) {
  if (stopped()) throw ClientError(CANCELLED_TEXT);
  if (timed_out_ == Timeout::Connect) throw ClientError(CONNECT_TIMED_OUT);
  if (timed_out_ == Timeout::Handshake) throw ClientError(HANDSHAKE_TIMED_OUT);
  if (ec == asio::error::eof) throw ClientError("connection closed during the RFB handshake");
  throw ClientError(platform::os_error_text(ec));
}

asio::awaitable<Client::Addresses> Client::lookup(const std::string& host, const std::string& port) {
  const auto port_number = toolkit::parse_port_text(port);
  if (!port_number) throw ClientError(runtime::fmt_text("invalid port: {}", port));
  // A literal is taken at once; a name is looked up on a thread of its own.
  // The wait, not the lookup, is what the deadline and stop() cut short
  // (close_all); a late answer is dropped.
  auto find = runtime::lookup_host(host, clock_.now() + connect_timeout_, clock_);
  auto [ep, found] = co_await asio::co_spawn(strand_, std::move(find),
                                             asio::bind_cancellation_slot(lookup_cancel_.slot(), tuple_awaitable));
  if (ep) fail_io(asio::error::operation_aborted);
  if (!found) {
    if (stopped()) throw ClientError(CANCELLED_TEXT);
    throw ClientError(CONNECT_TIMED_OUT);
  }
  if (found->error) fail_io(found->error);
  Addresses endpoints;
  for (const auto& a : found->addresses) endpoints.emplace_back(a, *port_number);
  co_return endpoints;
}

asio::awaitable<void> Client::open_on_strand(std::string host, std::string port) {
  try {
    if (stopped()) throw ClientError(CANCELLED_TEXT);
    arm_deadline(Timeout::Connect, connect_timeout_);
    auto endpoints = co_await lookup(host, port);
    if (stopped() || timed_out_ != Timeout::None) fail_io(asio::error::operation_aborted);
    // Each address in turn; the error is the last one's.
    auto [cec, endpoint] = co_await asio::async_connect(socket_, endpoints, tuple_awaitable);
    if (cec) fail_io(cec);
    if (stopped()) fail_io(asio::error::operation_aborted);
    socket_.set_option(asio::ip::tcp::no_delay(true));
    // A host that vanishes is noticed even while nobody writes; failure to
    // set it is no reason to refuse the session.
    (void)platform::set_keepalive(socket_, platform::KeepAlive{std::chrono::seconds(5), std::chrono::seconds(2), 3});
    arm_deadline(Timeout::Handshake, handshake_timeout_);
    try {
      co_await handshake();
    } catch (const RfbError& e) {
      throw ClientError(e.what());
    }
    deadline_.cancel();
    if (stopped()) throw ClientError(CANCELLED_TEXT);
    refresh_request_ = encode_framebuffer_update_request(true, 0, 0, width_, height_);
  } catch (...) {
    close_all();
    throw;
  }
}

asio::awaitable<void> Client::read_exact(std::uint8_t* p, std::size_t n) {
  auto [ec, got] = co_await asio::async_read(socket_, asio::buffer(p, n), tuple_awaitable);
  if (ec) fail_io(ec);
}

asio::awaitable<void> Client::write_all(const Bytes& b) {
  auto [ec, sent] = co_await asio::async_write(socket_, asio::buffer(b), tuple_awaitable);
  if (ec) fail_io(ec);
}

asio::awaitable<void> Client::handshake() {
  Bytes server(PROTOCOL_VERSION_SIZE);
  co_await read_exact(server.data(), server.size());
  version_ = choose_version(std::span<const std::uint8_t, PROTOCOL_VERSION_SIZE>(server.data(), PROTOCOL_VERSION_SIZE));
  // Arguments of a co_await are named first (see runtime/await_rule.hpp).
  const Bytes our_version = encode_protocol_version(version_);
  co_await write_all(our_version);
  const bool v38 = version_ == Version{3, 8};

  auto read_u32 = [this]() -> asio::awaitable<std::uint32_t> {
    Bytes b(4);
    co_await read_exact(b.data(), b.size());
    co_return be32(b.data());
  };
  auto read_reason = [this, &read_u32]() -> asio::awaitable<std::string> {
    const std::uint32_t n = co_await read_u32();
    if (n > MAX_REASON) throw RfbError(runtime::fmt_text("reason of {} bytes too long", n));
    std::string text(n, '\0');
    co_await read_exact(reinterpret_cast<std::uint8_t*>(text.data()), n);
    co_return text;
  };
  auto refused = [](const std::string& reason) {
    return ClientError(reason.empty() ? "Connect error with unknown reason" : reason);
  };

  std::uint8_t security = SECURITY_INVALID;
  if (version_ == Version{3, 3}) {
    // The server decides alone.
    const std::uint32_t t = co_await read_u32();
    if (t == SECURITY_INVALID) {
      const std::string reason = co_await read_reason();
      throw refused(reason);
    }
    if (t != SECURITY_NONE && t != SECURITY_VNC_AUTH) throw ClientError("no supported security type");
    security = static_cast<std::uint8_t>(t);
  } else {
    std::uint8_t count = 0;
    co_await read_exact(&count, 1);
    if (count == 0) {
      const std::string reason = co_await read_reason();
      throw refused(reason);
    }
    Bytes offered(count);
    co_await read_exact(offered.data(), count);
    auto chosen = choose_security(offered);
    if (!chosen) throw ClientError("no supported security type");
    security = *chosen;
    const Bytes choice(1, security);
    co_await write_all(choice);
  }

  if (security == SECURITY_VNC_AUTH) {
    Bytes challenge(16);
    co_await read_exact(challenge.data(), challenge.size());
    Bytes answer(16);
    {
      const auto a = vnc_auth_response(password_, std::span<const std::uint8_t, 16>(challenge.data(), 16));
      std::copy(a.begin(), a.end(), answer.begin());
    }
    co_await write_all(answer);
  }
  if (security == SECURITY_VNC_AUTH || v38) {
    if (co_await read_u32() != 0) {
      std::string reason = "rejected by the server";
      if (v38) reason = co_await read_reason();
      throw ClientError(runtime::fmt_text("authentication failed: {}", reason));
    }
  }

  const Bytes client_init = encode_client_init(false);
  co_await write_all(client_init);
  Bytes head(SERVER_INIT_FIXED);
  co_await read_exact(head.data(), head.size());
  const std::span<const std::uint8_t, SERVER_INIT_FIXED> fixed(head.data(), SERVER_INIT_FIXED);
  std::string name(server_init_name_length(fixed), '\0');
  co_await read_exact(reinterpret_cast<std::uint8_t*>(name.data()), name.size());
  auto init = decode_server_init(fixed, std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()));
  width_ = init.width;
  height_ = init.height;
  name_ = std::move(init.name);

  Bytes setup = encode_set_pixel_format(PixelFormat{});
  auto enc = encode_set_encodings(ENCODINGS);
  setup.insert(setup.end(), enc.begin(), enc.end());
  auto req = encode_framebuffer_update_request(false, 0, 0, width_, height_);
  setup.insert(setup.end(), req.begin(), req.end());
  co_await write_all(setup);
}

void Client::start(std::shared_ptr<Sink> sink, PointerInput input) {
  auto self = shared_from_this();
  // Counted before the post, so that finished() cannot hold before the
  // actors have even begun.
  actors_.fetch_add(3, std::memory_order_acq_rel);
  asio::post(strand_, [self, sink = std::move(sink), input = std::make_shared<PointerInput>(std::move(input))]() mutable {
    if (self->stopped()) {
      input.reset();
      self->actors_.fetch_sub(3, std::memory_order_acq_rel);
      return;
    }
    auto done = [self](std::exception_ptr) { self->actors_.fetch_sub(1, std::memory_order_acq_rel); };
    // The reader can be cancelled while it waits for the page to take an
    // image: a stopped session's image must never reach the next page.
    asio::co_spawn(self->strand_, [self, sink]() -> asio::awaitable<void> { co_await self->reader(sink); },
                   asio::bind_cancellation_slot(self->reader_cancel_.slot(), done));
    asio::co_spawn(self->strand_, [self, sink]() -> asio::awaitable<void> { co_await self->writer(sink); }, done);
    asio::co_spawn(self->strand_,
                   [self, input]() -> asio::awaitable<void> { co_await self->forwarder(std::move(*input)); },
                   asio::bind_cancellation_slot(self->forwarder_cancel_.slot(), done));
  });
}

void Client::stop() {
  if (stopped_.exchange(true, std::memory_order_acq_rel)) return;
  asio::post(strand_, [self = shared_from_this()] { self->close_all(); });
}

void Client::close_all() {
  std::error_code ignored;
  socket_.close(ignored);
  deadline_.cancel();
  wake_.cancel();
  room_.cancel();
  lookup_cancel_.emit(asio::cancellation_type::all);
  reader_cancel_.emit(asio::cancellation_type::all);
  forwarder_cancel_.emit(asio::cancellation_type::all);
}

void Client::end(const std::shared_ptr<Sink>& sink) {
  const bool first = !stopped_.exchange(true, std::memory_order_acq_rel);
  close_all();
  if (first) sink->ended();
}

asio::awaitable<void> Client::reader(std::shared_ptr<Sink> sink) {
  try {
    Bytes buf(READ_CHUNK);
    std::size_t begin = 0, end_at = 0;
    ServerReader messages(width_, height_);
    std::size_t inflated = 0;  // of the arriving ZRLE chunk, inflated ahead
    while (!stopped()) {
      for (;;) {
        auto r = messages.next(std::span(buf.data() + begin, end_at - begin));
        begin += r.consumed;
        if (!r.item) {
          if (r.consumed == 0) break;
          continue;
        }
        auto* rect = std::get_if<Rectangle>(&*r.item);
        if (!rect) continue;
        const auto& h = rect->header;
        // Decoded even when empty: a ZRLE chunk moves the stream on.
        Bytes pixels = h.encoding == ENCODING_ZRLE ? zrle_.decode(rect->data.subspan(inflated), h.width, h.height)
                                                   : decode_raw(rect->data);
        inflated = 0;
        if (h.width == 0 || h.height == 0) continue;
        if (stopped()) co_return;
        app::ImageData image{app::Rect{h.x, h.y, h.width, h.height}, std::move(pixels)};
        co_await sink->image(std::move(image));
        if (stopped()) co_return;
      }
      // A large rectangle is inflated while the rest of it arrives, so little
      // of its decoding is left once its last bytes come.
      if (auto part = messages.arriving_zrle(std::span(buf.data() + begin, end_at - begin));
          part && part->data.size() > inflated) {
        zrle_.inflate_ahead(part->data.subspan(inflated), part->header.width, part->header.height);
        inflated = part->data.size();
      }
      if (begin == end_at) {
        begin = end_at = 0;
      } else if (begin > 0 && buf.size() - end_at < READ_CHUNK) {
        std::memmove(buf.data(), buf.data() + begin, end_at - begin);
        end_at -= begin;
        begin = 0;
      }
      // A rectangle larger than the buffer: grow (its size is capped by the
      // screen or by MAX_ZRLE_LENGTH).
      if (buf.size() - end_at < READ_CHUNK / 4) buf.resize(buf.size() * 2);
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buf.data() + end_at, buf.size() - end_at),
                                                     tuple_awaitable);
      if (ec) break;
      end_at += n;
    }
  } catch (...) {
    // A malformed message ends the session like a lost connection; a
    // cancelled image ends a stopped one.
  }
  end(sink);
}

// All of `bytes`, or false: the connection failed, or the server took no
// byte for WRITE_STALL_TIMEOUT, which ends the session here (a failed write
// is left to the reader, which sees the same end).
asio::awaitable<bool> Client::send(const std::shared_ptr<Sink>& sink, const Bytes& bytes) {
  const auto ec = co_await runtime::write_with_progress_limit(socket_, std::span(bytes.data(), bytes.size()),
                                                              WRITE_STALL_TIMEOUT, clock_);
  if (ec == asio::error::timed_out) end(sink);
  co_return !ec;
}

// Nothing here allocates once the session runs: the refresh request is
// made once, and the two pointer buffers trade places with their capacity.
asio::awaitable<void> Client::writer(std::shared_ptr<Sink> sink) {
  // Writes are tried at once and wait only when the socket has no room.
  std::error_code nb;
  socket_.non_blocking(true, nb);
  auto next_refresh = clock_.now() + REFRESH_INTERVAL;
  while (!stopped()) {
    if (waiting_count_ > 0) {
      sending_.swap(waiting_);
      waiting_.clear();
      waiting_count_ = 0;
      room_.cancel();  // the forwarder may fill the next batch meanwhile
      if (!co_await send(sink, sending_)) co_return;
      continue;
    }
    if (clock_.now() >= next_refresh) {
      if (!co_await send(sink, refresh_request_)) co_return;
      next_refresh = clock_.now() + REFRESH_INTERVAL;
      continue;
    }
    wake_.expires_at(next_refresh);
    co_await wake_.wait();
  }
}

void Client::queue_pointer(const app::PointerEvent& e) {
  append_pointer_event(waiting_, e.button_mask, e.x, e.y);
  ++waiting_count_;
  if (waiting_count_ > most_waiting_.load(std::memory_order_relaxed))
    most_waiting_.store(waiting_count_, std::memory_order_relaxed);
}

asio::awaitable<void> Client::forwarder(PointerInput input) {
  // However the session ends, what waits for it is dropped.
  struct DropOnExit {
    Client& c;
    PointerInput& input;
    ~DropOnExit() {
      c.waiting_.clear();
      c.waiting_count_ = 0;
      input->clear();
    }
  } drop_on_exit{*this, input};
  while (!stopped()) {
    if (waiting_count_ >= MAX_WAITING_POINTER_EVENTS) {
      // Until the writer takes the batch: meanwhile the queue fills up and
      // its senders wait.
      room_.expires_at(asio::steady_timer::time_point::max());
      co_await room_.async_wait(tuple_awaitable);
      continue;
    }
    auto event = co_await input->recv();
    if (!event || stopped()) co_return;
    queue_pointer(*event);
    while (waiting_count_ < MAX_WAITING_POINTER_EVENTS) {
      auto more = input->try_recv();
      if (!more) break;
      queue_pointer(*more);
    }
    wake_.cancel();
  }
}

}  // namespace qvl::vnc
