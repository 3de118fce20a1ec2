#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "file_routes.hpp"
#include "runtime/task.hpp"
#include "shell/app.hpp"
#include "tosk/file_texts.hpp"
#include "toolkit/json_write.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

namespace {

// {"path":…,"<done_key>":…,"size":…}
std::string progress_json(const std::string& path, std::string_view done_key, std::uint64_t done, std::uint64_t size) {
  std::string out;
  toolkit::JsonObject(out).text("path", path).integer(done_key, done).integer("size", size).close();
  return out;
}

}  // namespace

std::string push_progress_json(const std::string& path, std::uint64_t acked, std::uint64_t size) {
  return progress_json(path, "acked", acked, size);
}

std::string pull_progress_json(const std::string& path, std::uint64_t received, std::uint64_t size) {
  return progress_json(path, "received", received, size);
}

namespace {

using asio::ip::tcp;
using asio::ip::udp;
using transfer::Progress;
using toolkit::Error;

// Emits one event per report until the queue is closed and drained, then
// says so.
asio::awaitable<void> progress_events(shell::App& app, runtime::Receiver<TransferProgress> queue, std::string path,
                                      bool push, runtime::OneShotSender<bool> drained) {
  while (auto p = co_await queue.recv()) {
    if (push) {
      (void)app.emit("push-progress", push_progress_json(path, p->done, p->total));
    } else {
      (void)app.emit("pull-progress", pull_progress_json(path, p->done, p->total));
    }
  }
  drained.send(true);
}

std::optional<std::string> path_too_long(const std::string& remote_path) {
  if (remote_path.size() <= MAX_REMOTE_PATH) return std::nullopt;
  return path_too_long_text(remote_path.size(), MAX_REMOTE_PATH);
}

// Starts the progress task of a transfer; the returned receiver says when it
// has emitted everything.
std::pair<Progress, runtime::OneShotReceiver<bool>> start_progress(shell::App& app, const std::string& remote_path,
                                                                   bool push) {
  auto [tx, rx] = runtime::make_bounded_queue<TransferProgress>(PROGRESS_QUEUE_SLOTS);
  auto [done_tx, done_rx] = runtime::make_oneshot<bool>();
  runtime::spawn_detached(app.executor(), progress_events(app, std::move(rx), remote_path, push, std::move(done_tx)),
                          push ? "tosk push progress" : "tosk pull progress");
  return {std::move(tx), std::move(done_rx)};
}

asio::awaitable<TransferResult> route_push(asio::thread_pool& pool, const udp::endpoint& target,
                                           const std::string& local_path, const std::string& remote_path,
                                           Progress& progress, std::uint32_t id, const TransferTiming& timing) {
  auto conn = std::make_shared<transfer::WatchedTcp>(co_await asio::this_coro::executor, transfer::clock_of(timing));
  transfer::StopWatching stop{*conn};
  auto refused = co_await transfer::connect_within(*conn, tcp::endpoint(target.address(), FILE_SERVICE_PORT),
                                                   timing.connect_timeout);
  if (!refused) co_return co_await transfer::push_tcp(pool, *conn, local_path, remote_path, progress, timing);
  // No TCP file service: the TOSK port takes the file.
  co_return co_await transfer::push_udp(pool, target, local_path, remote_path, progress, id, timing);
}

}  // namespace

asio::awaitable<TransferResult> push_to_device(asio::thread_pool& blocking, udp::endpoint target,
                                               std::string local_path, std::string remote_path,
                                               runtime::Sender<TransferProgress> progress, std::uint32_t id,
                                               TransferTiming timing) {
  if (auto error = path_too_long(remote_path)) co_return Error{std::move(*error)};
  auto result = co_await route_push(blocking, target, local_path, remote_path, progress, id, timing);
  progress = {};  // ends the progress task once it has drained
  co_return result;
}

namespace {

// Pulls into `local_path`; the progress sender goes when the pull ends.
asio::awaitable<TransferResult> pull_to_local(asio::thread_pool& pool, udp::endpoint target, std::string remote_path,
                                              std::string local_path, Progress progress, TransferTiming timing) {
  if (auto error = path_too_long(remote_path)) co_return Error{std::move(*error)};
  auto result = co_await transfer::pull_tcp(pool, target, remote_path, local_path, progress, timing);
  progress = {};  // ends the progress task once it has drained
  co_return result;
}

// Runs `start(target, progress)` against the resolved controller on a strand
// of its own, beside the task that emits its progress; done once that task
// has emitted everything.
template <class Start>
asio::awaitable<TransferResult> run_transfer(shell::App& app, ToskState& state, std::optional<std::string> serial,
                                             const std::string& remote_path, bool push, Start start) {
  auto resolved = co_await resolve_target(state, std::move(serial));
  if (!resolved) co_return Error{std::move(resolved.error())};
  auto [progress, drained] = start_progress(app, remote_path, push);
  auto result = co_await asio::co_spawn(asio::make_strand(app.executor()), start(*resolved, std::move(progress)),
                                        asio::use_awaitable);
  co_await drained.wait();
  co_return result;
}

}  // namespace

asio::awaitable<TransferResult> push_file(shell::App& app, std::shared_ptr<ToskState> state, std::string local_path,
                                          std::string remote_path, std::optional<std::string> serial,
                                          TransferTiming timing) {
  auto start = [&](udp::endpoint target, Progress progress) {
    return push_to_device(app.blocking(), target, std::move(local_path), remote_path, std::move(progress),
                          next_transfer_id(), timing);
  };
  co_return co_await run_transfer(app, *state, std::move(serial), remote_path, true, std::move(start));
}

asio::awaitable<TransferResult> pull_file(shell::App& app, std::shared_ptr<ToskState> state, std::string remote_path,
                                          std::string local_path, std::optional<std::string> serial,
                                          TransferTiming timing) {
  auto start = [&](udp::endpoint target, Progress progress) {
    return pull_to_local(app.blocking(), target, remote_path, std::move(local_path), std::move(progress), timing);
  };
  co_return co_await run_transfer(app, *state, std::move(serial), remote_path, false, std::move(start));
}

}  // namespace qvl::tosk
