/*
 * Opens the TCP control connection to a machine and exchanges commands over it, one request and
 * one reply at a time. Connecting draws two local ports from a counter, one for the outgoing
 * socket and one for a listener kept beside it. A command holds the stream's lock from before old
 * input is dropped until its reply frame is complete, so overlapping calls take turns. One
 * deadline covers the wait for the lock, the write and the read.
 */
#include "zovid/client.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/os_error.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/text.hpp"
#include "runtime/deadline.hpp"
#include "zovid/ipv4.hpp"

namespace qvl::zovid {
namespace {

using asio::ip::tcp;
using runtime::Clock;

[[noreturn]] void fail(const std::error_code& ec) { throw LinkError(platform::os_error_text(ec)); }

tcp::endpoint control_endpoint(const std::string& ip, std::uint16_t port) {
  const auto a = parse_ipv4(ip);
  if (!a) throw LinkError(INVALID_ADDRESS_TEXT);
  return {asio::ip::address_v4(asio::ip::address_v4::bytes_type{(*a)[0], (*a)[1], (*a)[2], (*a)[3]}), port};
}

// Each step runs only if the one before it succeeded. Address reuse has to be set before bind to
// count for it; on a throw the destructor closes the socket.
tcp::socket bound_socket(const asio::any_io_executor& ex, std::uint16_t port) {
  tcp::socket s(ex);
  std::error_code ec;
  s.open(tcp::v4(), ec);
  if (!ec) s.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (ec) fail(ec);
  return s;
}

}  // namespace

std::string send_command_timeout_text(std::chrono::seconds timeout) {
  return runtime::fmt_text("send_command timeout ({} s) — device did not respond", timeout.count());
}

// Gives even start ports from 12820 to 22818, so that processes with different ids tend to start
// apart. Process id 70000 leaves 4464, and 4464 * 2 + 12820 = 21748. The result is never 0, which
// next() reads as unseeded.
std::uint16_t PortCounter::seed(std::uint32_t process_id) {
  return static_cast<std::uint16_t>(((process_id % 65536) % 5000) * 2 + 12820);
}

std::uint16_t PortCounter::next() {
  std::uint16_t v = value_.load();
  for (;;) {
    // 0 means "not seeded yet" (or wrapped): seed, hand out the seed.
    const std::uint16_t give = v == 0 ? seed(pid_) : v;
    // A failed exchange loads the current value into v, so the next turn works from what another
    // thread stored and two threads cannot take the same step. Handing out 65535 stores 0, which
    // leads back to the seed.
    if (value_.compare_exchange_weak(v, static_cast<std::uint16_t>(give + 1))) return give;
  }
}

PortCounter& process_port_counter() {
  static PortCounter counter(platform::process_id());
  return counter;
}

std::uint16_t next_local_port() { return process_port_counter().next(); }

// The stream is shared so that a running command can outlive the client object. The clock is kept
// by address and must outlive the client.
LaserClient::LaserClient(std::string ip, tcp::socket stream, tcp::acceptor listener, std::uint16_t local_port,
                         std::uint16_t listener_port, const runtime::Clock& clock)
    : ip_(std::move(ip)),
      stream_(std::make_shared<Stream>(std::move(stream))),
      listener_(std::make_shared<tcp::acceptor>(std::move(listener))),
      local_port_(local_port),
      listener_port_(listener_port),
      clock_(&clock) {}

asio::awaitable<LaserClient> LaserClient::connect(std::string ip, PortCounter& ports, std::uint16_t control_port,
                                                  const runtime::Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  const std::uint16_t p1 = ports.next();
  const std::uint16_t p2 = ports.next();

  tcp::socket a = bound_socket(ex, p1);

  tcp::acceptor b(ex);
  {
    std::error_code ec;
    b.open(tcp::v4(), ec);
    if (!ec) b.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) b.bind(tcp::endpoint(asio::ip::address_v4::any(), p2), ec);
    if (!ec) b.listen(LISTEN_BACKLOG, ec);
    if (ec) fail(ec);
  }

  const tcp::endpoint target = control_endpoint(ip, control_port);
  auto [ec] = co_await a.async_connect(target, asio::experimental::as_tuple(asio::use_awaitable));
  if (ec) fail(ec);
  // A machine that vanishes (power cut, cable pulled) is noticed by the
  // system instead of only by the next command's time-out.
  platform::set_keepalive(a);
  // The drain loop in send_command ends on would-block; a blocking socket would wait there for
  // data instead.
  a.non_blocking(true);
  co_return LaserClient(std::move(ip), std::move(a), std::move(b), p1, p2, clock);
}

std::size_t LaserClient::waiting_bytes() const {
  std::error_code ec;
  const std::size_t n = stream_->socket.available(ec);
  return ec ? 0 : n;
}

asio::awaitable<LaserFrame> LaserClient::send_command(LaserCommand command, std::chrono::seconds timeout) const {
  const auto& clock = *clock_;
  const auto deadline = clock.now() + timeout;
  auto stream = stream_;  // the client may be dropped while we wait
  auto& s = stream->socket;

  // Named first: see runtime/await_rule.hpp.
  auto take_lock = [stream] { return stream->lock.lock(); };
  auto held = co_await runtime::with_deadline<runtime::AsyncLock>(s.get_executor(), deadline, std::move(take_lock),
                                                                  "zovid command lock", clock);
  if (!held) throw LinkError(send_command_timeout_text(timeout));
  // The lock may arrive just as time runs out; stopping here keeps an expired call from sending
  // anything.
  if (clock.now() >= deadline) throw LinkError(send_command_timeout_text(timeout));

  std::vector<std::uint8_t> chunk(CONTROL_READ_SIZE);  // not in the frame: g++ 12 -O2 then warns falsely

  // A late answer to an earlier, timed-out call must not pass for the
  // answer to this one: drop whatever is already waiting. An end of stream
  // is left for the read below to report.
  for (;;) {
    std::error_code ec;
    s.read_some(asio::buffer(chunk), ec);
    if (runtime::would_block(ec) || ec == asio::error::eof) break;
    if (ec) fail(ec);
    // A peer that keeps sending would otherwise hold this loop past the deadline.
    if (clock.now() >= deadline) throw LinkError(send_command_timeout_text(timeout));
  }

  std::vector<std::uint8_t> out;
  encode_frame(command, out);
  bool out_of_time = false;
  auto room = [&s, deadline, &out_of_time, &clock]() -> asio::awaitable<std::error_code> {
    if (co_await runtime::wait_writable(s, deadline, clock)) co_return std::error_code{};
    // The system can report timed_out for a dead connection too, so this flag, not the error code,
    // marks the deadline.
    out_of_time = true;
    co_return asio::error::timed_out;
  };
  auto nothing = [] {};
  const std::error_code written = co_await runtime::write_ready(s, out, room, nothing);
  if (out_of_time) throw LinkError(send_command_timeout_text(timeout));
  if (written) fail(written);

  FrameReader reader;
  for (;;) {
    if (clock.now() >= deadline || !co_await runtime::wait_readable(s, deadline, clock)) {
      throw LinkError(send_command_timeout_text(timeout));
    }
    std::error_code ec;
    const std::size_t n = s.read_some(asio::buffer(chunk), ec);
    if (runtime::would_block(ec)) continue;
    if (ec == asio::error::eof) throw LinkError(CONNECTION_CLOSED_TEXT);
    if (ec) fail(ec);
    // The first complete frame is the answer whatever its cmd, so the drain above matters. Bytes
    // behind it in this chunk go away with the reader.
    if (auto frame = reader.push(std::span<const std::uint8_t>(chunk.data(), n))) co_return std::move(*frame);
    // Bounds the memory used when data keeps coming without completing a frame.
    if (reader.buffered() > MAX_REPLY_BUFFER) {
      throw LinkError(runtime::fmt_text("no frame in the first {} bytes of the reply", MAX_REPLY_BUFFER));
    }
  }
}

}  // namespace qvl::zovid
