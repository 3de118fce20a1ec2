#include <asio/this_coro.hpp>

#include <algorithm>

#include "file_routes.hpp"
#include "platform/os_error.hpp"
#include "runtime/task.hpp"
#include "tosk/file_texts.hpp"

namespace qvl::tosk::transfer {
namespace {

// Reads the first `size` bytes of `file` in TCP_CHUNK pieces ahead of the
// sender, one hand-over at a time on the blocking pool. An error, or the
// file ending before `size`, ends the last hand-over. Stops when the sender
// has gone.
asio::awaitable<void> read_ahead(asio::thread_pool& pool, std::shared_ptr<platform::File> file, std::uint64_t size,
                                 runtime::Sender<FileChunk> out) {
  BufferRing buffers;
  std::uint64_t offset = 0;
  while (offset < size) {
    auto fill = [file, offset, size, bytes = buffers.next()] {
      FileChunk chunk;
      chunk.bytes = bytes;
      std::uint64_t at = offset;
      for (std::size_t i = 0; i < PIECES_PER_HANDOVER && at < size && !chunk.error; ++i) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(TCP_CHUNK, size - at));
        auto got = file->read_at(at, chunk.bytes->data() + chunk.size, want);
        if (auto* error = std::get_if<std::string>(&got)) {
          chunk.error = std::move(*error);
        } else if (const std::size_t n = std::get<std::size_t>(got); n == 0) {
          // The controller counts on exactly S bytes: a file that shrank since
          // its size was read cannot be completed.
          chunk.error = shrank_text(at, size);
        } else {
          chunk.size += n;
          at += n;
        }
      }
      return chunk;
    };
    FileChunk chunk = co_await runtime::spawn_blocking(pool, std::move(fill));
    offset += chunk.size;
    const bool last = chunk.error.has_value();
    if (!co_await out.send(std::move(chunk)) || last) co_return;
  }
}

}  // namespace

// The controller counts on exactly the announced size: the request carries
// it, the file follows in 64 KiB writes, and only then comes the reply.
asio::awaitable<TransferResult> push_tcp(asio::thread_pool& pool, WatchedTcp& conn, const std::string& local_path,
                                         const std::string& remote_path, Progress& progress,
                                         const TransferTiming& timing) {
  auto opened = co_await open_local(pool, local_path);
  if (!opened) co_return Error{std::move(opened.error())};
  auto file = opened->file;
  const std::uint64_t size = opened->size;

  auto request = encode_tosf_request(TosfRequest{TosfOp::Push, remote_path, size});
  if (auto ec = co_await write_all(conn, *request, timing.tcp_idle_limit)) co_return Error{stream_error(conn, ec)};
  co_await report(progress, 0, size);

  auto [pieces_tx, pieces] = runtime::make_bounded_queue<FileChunk>(PIPELINE_DEPTH);
  const auto ex = co_await asio::this_coro::executor;
  runtime::spawn_detached(ex, read_ahead(pool, file, size, std::move(pieces_tx)), "tosk push read-ahead");
  std::uint64_t done = 0;
  while (done < size) {
    auto chunk = co_await pieces.recv();
    if (!chunk) co_return Error{read_failed_text(local_path)};
    // One write and one report per 64 KiB piece.
    for (std::size_t at = 0; at < chunk->size;) {
      const std::size_t n = std::min(TCP_CHUNK, chunk->size - at);
      if (auto ec = co_await write_ready(conn, FileByteView(chunk->bytes->data() + at, n), timing.tcp_idle_limit)) {
        if (conn.expired) co_return Error{TRANSFER_TIMEOUT};
        co_return Error{send_failed_text(platform::os_error_text(ec))};
      }
      at += n;
      done += n;
      co_await report(progress, done, size);
    }
    if (chunk->error) co_return Error{std::move(*chunk->error)};
  }

  auto reply = co_await read_reply(conn, timing.tcp_idle_limit);
  if (!reply) co_return Error{std::move(reply.error())};
  const auto& answer = *reply;
  if (answer.status != 0) co_return Error{server_error(answer.message)};
  co_return size;
}

}  // namespace qvl::tosk::transfer
