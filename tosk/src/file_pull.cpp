#include <asio/this_coro.hpp>

#include <algorithm>
#include <atomic>

#include "file_routes.hpp"
#include "platform/process.hpp"
#include "platform/os_error.hpp"
#include "runtime/task.hpp"
#include "tosk/file_texts.hpp"

namespace qvl::tosk::transfer {
namespace {

using asio::ip::tcp;
using asio::ip::udp;

// The temporary file of a pull lives beside its destination.
std::string temporary_path(const std::string& local_path) {
  static std::atomic<std::uint32_t> counter{0};
  return runtime::fmt_text("{}.{}-{}.part", local_path, platform::process_id(), counter.fetch_add(1));
}

// What one hand-over's write job did: the bytes written, then possibly the
// error that stopped it.
struct Written {
  std::size_t bytes = 0;
  std::optional<std::string> error;
};

// Writes the pieces to `file` as they come, each hand-over as one job on the
// blocking pool, and reports the bytes written after each piece. Says how it
// ended: nothing, or the write error (then it stops taking pieces).
asio::awaitable<void> write_behind(asio::thread_pool& pool, std::shared_ptr<platform::File> file,
                                   runtime::Receiver<FileChunk> pieces, Progress progress, std::uint64_t size,
                                   runtime::OneShotSender<std::optional<std::string>> ended) {
  std::uint64_t written = 0;
  while (auto chunk = co_await pieces.recv()) {
    // One file write per piece the connection gave.
    auto write = [file, bytes = chunk->bytes, length = chunk->size] {
      Written w;
      while (w.bytes < length) {
        const std::size_t n = std::min(TCP_CHUNK, length - w.bytes);
        if (auto error = file->write_all(bytes->data() + w.bytes, n)) {
          w.error = std::move(error);
          break;
        }
        w.bytes += n;
      }
      return w;
    };
    Written w = co_await runtime::spawn_blocking(pool, std::move(write));
    for (std::size_t at = 0; at < w.bytes;) {
      const std::size_t n = std::min(TCP_CHUNK, w.bytes - at);
      at += n;
      written += n;
      co_await report(progress, written, size);
    }
    if (w.error) {
      ended.send(std::move(w.error));
      co_return;
    }
  }
  ended.send(std::nullopt);
}

// The data of a pull into `file`, then flushed and renamed over
// `local_path`. An error text on failure; the file is no longer in use then.
asio::awaitable<std::optional<std::string>> pull_data(asio::thread_pool& pool, WatchedTcp& conn,
                                                      std::shared_ptr<platform::File> file, std::uint64_t size,
                                                      const std::string& temp, const std::string& local_path,
                                                      Progress& progress, const TransferTiming& timing) {
  co_await report(progress, 0, size);
  auto [pieces, pieces_rx] = runtime::make_bounded_queue<FileChunk>(PIPELINE_DEPTH);
  auto [ended_tx, ended] = runtime::make_oneshot<std::optional<std::string>>();
  const auto ex = co_await asio::this_coro::executor;
  runtime::spawn_detached(ex, write_behind(pool, file, std::move(pieces_rx), progress, size, std::move(ended_tx)),
                          "tosk pull write-behind");

  std::optional<std::string> error;
  std::uint64_t received = 0;
  BufferRing buffers;
  while (received < size && !error) {
    // Never more than S: bytes behind the file are not read. Each read asks
    // for at most 64 KiB.
    const std::size_t room =
        static_cast<std::size_t>(std::min<std::uint64_t>(PIECES_PER_HANDOVER * TCP_CHUNK, size - received));
    FileChunk piece;
    piece.bytes = buffers.next();
    while (piece.size < room) {
      const std::size_t ask = std::min(TCP_CHUNK, room - piece.size);
      auto [ec, n] = co_await read_ready(conn, asio::buffer(piece.bytes->data() + piece.size, ask), timing.tcp_idle_limit);
      if (ec == asio::error::eof || (!ec && n == 0)) {
        error = PULL_CLOSED_EARLY;
      } else if (ec) {
        error = conn.expired ? std::string(TRANSFER_TIMEOUT) : platform::os_error_text(ec);
      }
      if (error) break;
      piece.size += n;
    }
    if (error) break;
    received += piece.size;
    if (!co_await pieces.send(std::move(piece))) break;  // the writer failed: its error follows
  }
  pieces = {};  // the writer finishes what it has and ends
  auto written = co_await ended.wait();
  if (!error && !written) error = write_failed_text(local_path);
  if (!error && *written) error = std::move(**written);
  if (error) co_return error;

  auto finish = [file, temp, local_path]() -> std::optional<std::string> {
    if (auto failed = file->sync()) return failed;
    file->close();
    if (auto failed = platform::File::replace(temp, local_path)) {
      return create_failed_text(local_path, *failed);
    }
    return std::nullopt;
  };
  co_return co_await runtime::spawn_blocking(pool, std::move(finish));
}

}  // namespace

// The bytes go to a temporary file beside the destination, which is renamed
// over `local_path` only once every byte is in it and flushed; on any
// failure it is removed and the destination keeps what it had.
asio::awaitable<TransferResult> pull_tcp(asio::thread_pool& pool, const udp::endpoint& target,
                                         const std::string& remote_path, const std::string& local_path,
                                         Progress& progress, const TransferTiming& timing) {
  auto conn = std::make_shared<WatchedTcp>(co_await asio::this_coro::executor, clock_of(timing));
  StopWatching stop{*conn};
  if (auto error =
          co_await connect_within(*conn, tcp::endpoint(target.address(), FILE_SERVICE_PORT), timing.connect_timeout)) {
    co_return Error{no_file_service_text(FILE_SERVICE_PORT, *error)};
  }
  auto request = encode_tosf_request(TosfRequest{TosfOp::Pull, remote_path, std::nullopt});
  if (auto ec = co_await write_all(*conn, *request, timing.tcp_idle_limit)) co_return Error{stream_error(*conn, ec)};

  auto reply = co_await read_reply(*conn, timing.tcp_idle_limit);
  if (!reply) co_return Error{std::move(reply.error())};
  if (reply->status != 0) co_return Error{server_error(reply->message)};

  FileBytes size_bytes(8);
  if (auto ec = co_await read_exact(*conn, size_bytes, timing.tcp_idle_limit)) co_return Error{stream_error(*conn, ec)};
  const std::uint64_t size = decode_u64_be(size_bytes);

  const std::string temp = temporary_path(local_path);
  auto create = [temp] { return platform::File::create_new(temp); };
  auto created = co_await runtime::spawn_blocking(pool, std::move(create));
  if (auto* error = std::get_if<std::string>(&created)) {
    co_return Error{create_failed_text(local_path, *error)};
  }
  auto file = std::make_shared<platform::File>(std::get<platform::File>(std::move(created)));

  std::optional<std::string> error;
  std::exception_ptr thrown;
  try {
    error = co_await pull_data(pool, *conn, file, size, temp, local_path, progress, timing);
  } catch (...) {
    thrown = std::current_exception();
  }
  if (error || thrown) {
    auto remove = [file, temp] {
      file->close();
      return !platform::File::remove(temp);
    };
    co_await runtime::spawn_blocking(pool, std::move(remove));
  }
  if (thrown) std::rethrow_exception(thrown);
  if (error) co_return Error{std::move(*error)};
  co_return size;
}

}  // namespace qvl::tosk::transfer
