#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>

#include "file_routes.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "platform/os_error.hpp"
#include "runtime/deadline.hpp"
#include "runtime/socket_io.hpp"
#include "tosk/file_texts.hpp"
#include "tosk/link_socket.hpp"
#include "tosk/message.hpp"

namespace qvl::tosk {

std::uint32_t next_transfer_id() {
  static std::atomic<std::uint32_t> next{platform::process_id()};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace qvl::tosk

namespace qvl::tosk::transfer {
namespace {

using asio::ip::udp;
using runtime::SocketWait;
using runtime::WaitResult;

std::string endpoint_text(const udp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// The file's bytes for the datagram sender: what lies between the
// acknowledged offset and the end of the window, read as it goes.
class WindowSource {
 public:
  WindowSource(asio::thread_pool& pool, std::shared_ptr<platform::File> file, std::uint64_t size)
      : pool_(pool), file_(std::move(file)), size_(size) {}

  // Makes [offset, end) available. An error text when the file cannot be read
  // or ends early.
  asio::awaitable<std::optional<std::string>> ensure(std::uint64_t offset, std::uint64_t end, std::uint64_t acked) {
    const std::uint64_t have_end = start_ + bytes_.size();
    if (offset < start_ || offset > have_end) {
      bytes_.clear();
      start_ = offset;
    } else {
      // Bytes below both the acknowledged offset and this slice are not
      // needed again (a rewind goes back only to the acknowledged offset).
      const std::uint64_t keep = std::max(start_, std::min(acked, offset));
      if (keep - start_ >= TCP_CHUNK) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(keep - start_));
        start_ = keep;
      }
    }
    const std::uint64_t from = start_ + bytes_.size();
    if (end <= from) co_return std::nullopt;
    const std::size_t want =
        static_cast<std::size_t>(std::max<std::uint64_t>(end - from, std::min<std::uint64_t>(TCP_CHUNK, size_ - from)));
    const std::size_t old = bytes_.size();
    bytes_.resize(old + want);
    auto* into = bytes_.data() + old;
    auto job = [file = file_, from, into, want] { return file->read_at(from, into, want); };
    auto got = co_await runtime::spawn_blocking(pool_, std::move(job));
    if (auto* error = std::get_if<std::string>(&got)) {
      bytes_.resize(old);
      co_return read_failed_text(*error);
    }
    const std::size_t n = std::get<std::size_t>(got);
    bytes_.resize(old + n);
    if (n < want) co_return shrank_text(from + n, size_);
    co_return std::nullopt;
  }

  FileByteView view(std::uint64_t offset, std::uint64_t end) const {
    return FileByteView(bytes_.data() + (offset - start_), static_cast<std::size_t>(end - offset));
  }

 private:
  asio::thread_pool& pool_;
  std::shared_ptr<platform::File> file_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  FileBytes bytes_;
};

// One datagram before `deadline`, into `buffer`: its length, nothing on
// time-out, or the receive error. A wake-up that finds nothing to read keeps
// waiting for the rest of the time.
struct ReceiveTimeout {};
asio::awaitable<std::variant<std::size_t, ReceiveTimeout, std::error_code>> receive_before(
    udp::socket& socket, SocketWait& readable, std::vector<std::uint8_t>& buffer, Clock::time_point deadline) {
  for (;;) {
    if (readable.clock().now() >= deadline) co_return ReceiveTimeout{};
    // A datagram already waiting is taken without a trip through the scheduler.
    std::error_code ec;
    const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
    if (!would_block(ec)) {
      if (ec) co_return ec;
      co_return n;
    }
    const auto woke = co_await readable.readable(socket, deadline);
    if (woke == WaitResult::Cancelled) co_return std::error_code(asio::error::operation_aborted);
    if (woke == WaitResult::Deadline) co_return ReceiveTimeout{};
  }
}

// One whole datagram, sent at once when the socket takes it, else after
// waiting for room.
asio::awaitable<std::error_code> send_ready(udp::socket& socket, FileByteView datagram) {
  auto try_send = [&socket, datagram] {
    std::error_code ec;
    socket.send(asio::buffer(datagram.data(), datagram.size()), 0, ec);
    return ec;
  };
  co_return co_await runtime::send_ready(socket, try_send);
}

}  // namespace

// The whole route sits on one socket connected to the target, so only the
// controller's datagrams arrive; a push never needs the device connection.
asio::awaitable<TransferResult> push_udp(asio::thread_pool& pool, const udp::endpoint& target,
                                         const std::string& local_path, const std::string& remote_path,
                                         Progress& progress, std::uint32_t id, const TransferTiming& timing) {
  auto opened = co_await open_local(pool, local_path);
  if (!opened) co_return Error{std::move(opened.error())};
  auto file = opened->file;
  const std::uint64_t size = opened->size;

  udp::socket socket(co_await asio::this_coro::executor);
  std::error_code ec;
  auto bind_failed = [&] { return socket_failed_text(platform::os_error_text(ec)); };
  if (socket.open(udp::v4(), ec); ec) co_return Error{bind_failed()};
  platform::disable_udp_connection_reset(socket);
  if (socket.non_blocking(true, ec); ec) co_return Error{bind_failed()};
  if (socket.bind(udp::endpoint(asio::ip::address_v4::any(), 0), ec); ec) co_return Error{bind_failed()};
  if (socket.connect(target, ec); ec) {
    co_return Error{unreachable_text(endpoint_text(target), platform::os_error_text(ec))};
  }

  const Bytes open_datagram = encode_tosk_message(FileOpen{id, size, remote_path});
  std::vector<std::uint8_t> buffer(FILE_RECV_BUFFER);
  const auto& clock = clock_of(timing);
  SocketWait readable(co_await asio::this_coro::executor, clock);

  std::optional<std::uint64_t> resume_at;
  for (int attempt = 1; attempt <= timing.open_attempts && !resume_at; ++attempt) {
    if (auto send_ec = co_await send_ready(socket, open_datagram)) co_return Error{platform::os_error_text(send_ec)};
    const auto deadline = clock.now() + timing.open_wait;
    while (!resume_at) {
      auto got = co_await receive_before(socket, readable, buffer, deadline);
      if (std::holds_alternative<ReceiveTimeout>(got)) break;
      if (auto* error = std::get_if<std::error_code>(&got)) co_return Error{platform::os_error_text(*error)};
      auto reply = classify_file_reply(FileByteView(buffer.data(), std::get<std::size_t>(got)), id);
      if (auto* ack = std::get_if<FileAcked>(&reply)) {
        resume_at = ack->acked;
      } else if (auto* finished = std::get_if<FileFinished>(&reply)) {
        if (finished->status != 0) co_return Error{server_error_text(finished->message)};
        co_await report(progress, 0, 0);
        co_return std::uint64_t{0};
      }
      // Anything else leaves the attempt's deadline where it was.
    }
  }
  if (!resume_at) co_return Error{FILE_OPEN_NO_ANSWER};

  UdpPushWindow window(size, *resume_at, clock.now(), timing);
  co_await report(progress, window.acked(), size);
  WindowSource source(pool, file, size);
  FileData data_message{id, 0, {}};
  Bytes datagram;
  for (;;) {
    while (auto slice = window.next_slice()) {
      if (auto error = co_await source.ensure(slice->first, slice->second, window.acked())) {
        co_return Error{std::move(*error)};
      }
      auto bytes = source.view(slice->first, slice->second);
      data_message.offset = slice->first;
      data_message.data.assign(bytes.begin(), bytes.end());
      datagram.clear();
      encode_tosk_message_into(data_message, datagram);
      if (auto send_ec = co_await send_ready(socket, datagram)) co_return Error{platform::os_error_text(send_ec)};
    }
    auto got = co_await receive_before(socket, readable, buffer, clock.now() + timing.receive_wait);
    if (auto* error = std::get_if<std::error_code>(&got)) co_return Error{platform::os_error_text(*error)};
    if (auto* n = std::get_if<std::size_t>(&got)) {
      auto reply = classify_file_reply(FileByteView(buffer.data(), *n), id);
      if (auto* finished = std::get_if<FileFinished>(&reply)) {
        if (finished->status != 0) co_return Error{server_error_text(finished->message)};
        co_await report(progress, size, size);
        co_return size;
      }
      if (auto* ack = std::get_if<FileAcked>(&reply); ack && window.on_ack(ack->acked, clock.now())) {
        co_await report(progress, window.acked(), size);
      }
    }
    const auto now = clock.now();
    if (window.stalled(now)) {
      co_return Error{stalled_text(window.acked(), size)};
    }
    window.maybe_rewind(now);
  }
}

}  // namespace qvl::tosk::transfer
