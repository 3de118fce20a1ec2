// What the file routes share: progress reports, the local file opened with
// its size, and the hand-over buffers between the blocking pool and a
// connection.
#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/bounded_queue.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/runtime.hpp"
#include "runtime/socket_io.hpp"
#include "tosk/files.hpp"

namespace qvl::tosk::transfer {

using toolkit::Error;

using Clock = std::chrono::steady_clock;
using Progress = runtime::Sender<TransferProgress>;

inline constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

using runtime::would_block;

// A closed queue (nobody listening any more) is not an error of the transfer.
inline asio::awaitable<void> report(Progress& progress, std::uint64_t done, std::uint64_t total) {
  const TransferProgress p{done, total};
  co_await progress.send(p);
}

// The local file opened for reading, with its size.
struct OpenedFile {
  std::shared_ptr<platform::File> file;
  std::uint64_t size = 0;
};
// "{} açılamadı: {}" or "{} metadata: {}" on failure.
asio::awaitable<toolkit::Result<OpenedFile>> open_local(asio::thread_pool& pool, const std::string& path);

// File bytes between the blocking pool and a connection, as a run of
// TCP_CHUNK pieces (each read or written by one file call), then possibly
// the error that ended the file's side.
struct FileChunk {
  std::shared_ptr<FileBytes> bytes;
  std::size_t size = 0;
  std::optional<std::string> error;
};

// A hand-over between a pool thread and the connection wakes a thread, which
// costs more than moving a 64 KiB piece; so pieces go over a few at a time,
// and a few hand-overs are in flight, letting the file work and the socket
// work overlap: at most 4 x 4 x 64 KiB between the file and the socket.
inline constexpr std::size_t PIECES_PER_HANDOVER = 4;
inline constexpr std::size_t PIPELINE_DEPTH = 4;

// The hand-over buffers of one transfer, allocated once and used round-robin
// by the one side that fills them (fresh large blocks per hand-over cost page
// faults). With two more buffers than the queue holds, a buffer comes round
// again only after the other side has let go of it; should it not have, a
// new one is taken rather than touching it.
class BufferRing {
 public:
  BufferRing() {
    for (auto& b : ring_) b = std::make_shared<FileBytes>(PIECES_PER_HANDOVER * TCP_CHUNK);
  }
  std::shared_ptr<FileBytes> next() {
    auto& b = ring_[turn_++ % ring_.size()];
    if (b.use_count() > 1) b = std::make_shared<FileBytes>(PIECES_PER_HANDOVER * TCP_CHUNK);
    return b;
  }

 private:
  std::array<std::shared_ptr<FileBytes>, PIPELINE_DEPTH + 2> ring_;
  std::size_t turn_ = 0;
};

}  // namespace qvl::tosk::transfer
