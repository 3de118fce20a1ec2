// File push and pull through the controller's TOSF file service (TCP), with
// the push falling back to TOSK datagrams (FileOpen, FileData, FileAck,
// FileResult) when no TCP connection can be made.
//
// The TOSF codec and the datagram sender's window (tosk/tosf.hpp) are pure;
// the transfers run as coroutines with their file work on the runtime's
// blocking pool.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/bounded_queue.hpp"
#include "tosk/file_texts.hpp"
#include "platform/file.hpp"
#include "tosk/tosf.hpp"
#include "toolkit/result.hpp"

namespace qvl::shell {
class App;
}  // namespace qvl::shell

namespace qvl::tosk {

struct ToskState;

// The process id, then counting on from it: every push has its own id.
std::uint32_t next_transfer_id();

// One progress report: bytes done and the total.
struct TransferProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// {"path":..,"acked":n,"size":n} and {"path":..,"received":n,"size":n}
std::string push_progress_json(const std::string& path, std::uint64_t acked, std::uint64_t size);
std::string pull_progress_json(const std::string& path, std::uint64_t received, std::uint64_t size);

// The bytes moved, or the error text.
using TransferResult = toolkit::Result<std::uint64_t>;

// Pushes `local_path` to `remote_path` on the controller at `target` (its
// TOSK address): over TCP to FILE_SERVICE_PORT, or over datagrams to
// `target` when no TCP connection can be made. Owns the progress queue's
// sender and closes it before it returns. Run it on a strand.
asio::awaitable<TransferResult> push_to_device(asio::thread_pool& blocking, asio::ip::udp::endpoint target,
                                               std::string local_path, std::string remote_path,
                                               runtime::Sender<TransferProgress> progress, std::uint32_t id,
                                               TransferTiming timing = {});

// The command bodies. The answer comes after the last progress event.
asio::awaitable<TransferResult> push_file(shell::App& app, std::shared_ptr<ToskState> state, std::string local_path,
                                          std::string remote_path, std::optional<std::string> serial,
                                          TransferTiming timing = {});
asio::awaitable<TransferResult> pull_file(shell::App& app, std::shared_ptr<ToskState> state, std::string remote_path,
                                          std::string local_path, std::optional<std::string> serial,
                                          TransferTiming timing = {});

}  // namespace qvl::tosk
