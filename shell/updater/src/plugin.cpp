/*
 * Serves the updater's page commands. dispatch checks the request on the caller's side, then a
 * coroutine runs the slow work on the blocking pool and sends the reply. A check that finds a
 * newer release stores it under a new handle in the shared State; download and install look that
 * handle up and work on a copy, so the mutex is not held during network or disk work. The busy
 * flag admits one download or install at a time, while checks run independently of it.
 */
#include "updater/plugin.hpp"

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"
#include "runtime/text.hpp"
#include "shell/app.hpp"
#include "shell/process.hpp"
#include "updater/feed.hpp"

#include <chrono>
#include <map>
#include <mutex>

namespace qvl::updater {

namespace {

constexpr std::string_view tag = "updater";
// Progress goes out at least every 256 KiB or 100 ms, so a large package
// does not flood the page with one message per network read.
constexpr std::size_t progress_bytes = 256 * 1024;
constexpr auto progress_interval = std::chrono::milliseconds(100);

struct Release {
  std::string version;
  FeedPackage package;
  std::optional<Bytes> verified;  // after a download that verified
};

// `mu` guards `releases`, `next_handle` and `busy`. `parts` is filled in before the state is
// shared and is only read afterwards, so it is used without the lock.
struct State {
  UpdaterParts parts;
  std::mutex mu;
  std::map<std::int64_t, Release> releases;
  std::int64_t next_handle = 1;
  bool busy = false;
};

// Holds the "one at a time" flag for one command.
class BusyGuard {
 public:
  // Does not set the flag: dispatch has already done that under the lock, and the guard only
  // clears it at the end.
  explicit BusyGuard(std::shared_ptr<State> s) : s_(std::move(s)) {}
  ~BusyGuard() {
    std::lock_guard lock(s_->mu);
    s_->busy = false;
  }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::shared_ptr<State> s_;
};

std::optional<PublicKey> configured_key(const shell::AppConfig& config, std::string& error) {
  std::string inner;
  auto key = read_public_key_base64(config.updater.pubkey, inner);
  if (!key) error = "update public key is malformed: " + inner;
  return key;
}

// ---- check ----

struct CheckOutcome {
  std::optional<std::string> error;
  nlohmann::json answer;  // null or the release
};

// Blocks on the network, so it runs on the blocking pool. An answer of null means that there is
// nothing to install; failures go to `error`.
CheckOutcome run_check(const std::shared_ptr<State>& s, const shell::AppConfig& config, const std::string& platform) {
  CheckOutcome out;
  if (config.updater.endpoints.empty()) {
    out.error = "no update feed is configured";
    return out;
  }
  std::string body;
  bool too_long = false;
  FetchSink sink;
  sink.started = [&](std::optional<std::uint64_t> n) {
    // A missing length passes here, so the sink below also counts the bytes that really arrive.
    too_long = n && *n > max_feed_bytes;
    return !too_long;
  };
  sink.piece = [&](std::span<const std::uint8_t> p) {
    if (body.size() + p.size() > max_feed_bytes) {
      too_long = true;
      return false;
    }
    body.append(reinterpret_cast<const char*>(p.data()), p.size());
    return true;
  };
  auto r = s->parts.transport->get(config.updater.endpoints.front(), sink);
  // Tested before the transport's result, because the stop was caused here and the size message is
  // the useful one.
  if (too_long) {
    out.error = runtime::fmt_text("update feed is malformed: more than {} bytes", max_feed_bytes);
    return out;
  }
  if (r.error) {
    out.error = *r.error;
    return out;
  }
  std::string error;
  auto feed = read_feed(body, error);
  if (!feed) {
    out.error = "update feed is malformed: " + error;
    return out;
  }
  auto current = parse_semver(config.version);
  auto pkg = feed->packages.find(platform);
  // An equal or older version, a running version that cannot be parsed, and a release without a
  // package for this platform all answer null rather than an error.
  if (!current || compare(feed->semver, *current) <= 0 || pkg == feed->packages.end()) {
    out.answer = nullptr;
    return out;
  }
  std::int64_t handle = 0;
  {
    // Checks are not held back by the busy flag, so two may get here together; the lock gives each
    // its own handle.
    std::lock_guard lock(s->mu);
    handle = s->next_handle++;
    s->releases[handle] = Release{feed->version, pkg->second, std::nullopt};
  }
  out.answer = {{"handle", handle},
                {"version", feed->version},
                {"notes", feed->notes},
                {"date", feed->date ? nlohmann::json(*feed->date) : nlohmann::json(nullptr)}};
  return out;
}

// ---- download ----

// Fetches and verifies the package; the verified bytes, or the error text.
// Every channel message is sent from this one thread, in order.
std::optional<std::string> fetch_and_verify(const State& s, const PublicKey& key, const Release& rel,
                                            const std::optional<shell::Channel>& channel, const std::string& platform,
                                            Bytes& bytes) {
  const std::uint64_t size = rel.package.size;
  std::optional<std::string> limit_error;
  std::size_t pending = 0;
  auto last_sent = std::chrono::steady_clock::now();
  auto send = [&](nlohmann::json m) {
    if (channel) channel->send(m);
  };
  auto flush = [&] {
    // Avoids a progress message of zero bytes, for instance when the last piece has just been
    // flushed.
    if (pending == 0) return;
    send({{"event", "progress"}, {"chunkLength", pending}});
    pending = 0;
    last_sent = std::chrono::steady_clock::now();
  };
  FetchSink sink;
  sink.started = [&](std::optional<std::uint64_t> n) {
    if (n && *n > size) {
      limit_error = runtime::fmt_text("update download is larger than its {} bytes ({} bytes)", size, *n);
      return false;
    }
    send({{"event", "started"}, {"contentLength", n ? nlohmann::json(*n) : nlohmann::json(nullptr)}});
    // The length was checked against `size` above, so the server cannot cause a larger reservation
    // than the feed announced.
    bytes.reserve(static_cast<std::size_t>(n.value_or(size)));
    return true;
  };
  sink.piece = [&](std::span<const std::uint8_t> p) {
    // Counts what has arrived, since the announced length may be missing or wrong. A body of
    // exactly `size` bytes passes.
    if (bytes.size() + p.size() > size) {
      limit_error = runtime::fmt_text("update download is larger than its {} bytes", size);
      return false;
    }
    bytes.insert(bytes.end(), p.begin(), p.end());
    pending += p.size();
    // With 16 KiB pieces on a fast link the sixteenth reaches 256 KiB and sends one message; on a
    // slow link the 100 ms test sends sooner.
    if (pending >= progress_bytes || std::chrono::steady_clock::now() - last_sent >= progress_interval) flush();
    return true;
  };
  auto r = s.parts.transport->get(rel.package.url, sink);
  if (limit_error) return limit_error;
  if (r.error) {
    // A transfer broken off midway is reported by its byte count; with nothing received, the
    // transport's own text says more.
    if (!bytes.empty() && bytes.size() < size)
      return runtime::fmt_text("update download incomplete ({} of {} bytes)", bytes.size(), size);
    return r.error;
  }
  // Sends the remainder below both thresholds, so the chunk lengths add up to the whole body
  // before "finished".
  flush();
  // Also catches a transfer that ended without an error but came up short of the feed's size.
  if (bytes.size() != size) return runtime::fmt_text("update download incomplete ({} of {} bytes)", bytes.size(), size);
  send({{"event", "finished"}});
  return check_package(key, rel.package.signature, bytes, rel.version, platform);
}

// ---- the commands ----

struct Call {
  std::int64_t handle = 0;
  std::optional<shell::Channel> channel;
};

std::optional<std::string> read_call(const shell::InvokeRequest& req, bool with_channel, Call& call) {
  auto it = req.args.find("handle");
  if (it == req.args.end() || !it->is_number_integer()) return "invalid `handle`: an update handle is expected";
  call.handle = it->get<std::int64_t>();
  if (with_channel) {
    auto ch = req.args.find("onEvent");
    // The channel is optional: absent or null means no progress messages, but any other value must
    // be a real channel.
    if (ch != req.args.end() && !ch->is_null()) {
      call.channel = req.channel("onEvent");
      if (!call.channel) return "invalid `onEvent`: a channel is expected";
    }
  }
  return std::nullopt;
}

enum class Op { download, install, both };

// The body of download, install and download_and_install (blocking pool).
// `exit_after` is set when the application must end after answering.
std::optional<std::string> run_op(const std::shared_ptr<State>& s, const shell::AppConfig& config, Op op, Call call,
                                  bool& exit_after) {
  // Must stay first. Locals are destroyed in reverse order, so the locks taken below are released
  // before the guard locks the same mutex to clear the flag, also on early returns and exceptions.
  BusyGuard guard(s);
  const std::string platform = s->parts.platform.empty() ? std::string(platform_name()) : s->parts.platform;
  Release rel;
  {
    std::lock_guard lock(s->mu);
    auto it = s->releases.find(call.handle);
    if (it == s->releases.end()) return "unknown update handle";
    if (op == Op::install && !it->second.verified) return "update is not downloaded";
    // A copy, so the lock can be dropped before the long work. For an install it includes the
    // verified bytes.
    rel = it->second;
  }
  if (op != Op::install) {
    std::string error;
    auto key = configured_key(config, error);
    if (!key) return error;
    Bytes bytes;
    // Clears only the local copy; the stored release keeps its earlier bytes until a new download
    // has verified.
    rel.verified.reset();
    // A failure returns before the handle is erased, so the page can try again with the same
    // handle, for download_and_install too.
    if (auto err = fetch_and_verify(*s, *key, rel, call.channel, platform, bytes)) return err;
    rel.verified = std::move(bytes);
    if (op == Op::download) {
      std::lock_guard lock(s->mu);
      // Looked up again because the lock was released during the download and the earlier iterator
      // is gone.
      if (auto it = s->releases.find(call.handle); it != s->releases.end()) it->second.verified = std::move(rel.verified);
      return std::nullopt;
    }
  }
  {
    // An install uses the handle up, whatever its outcome.
    std::lock_guard lock(s->mu);
    s->releases.erase(call.handle);
  }
  auto installer = s->parts.installer;
  if (!installer)
    installer = make_installer(InstallTarget{shell::executable_path(), {}, config.updater.install_mode});
  // `verified` is set on both ways here: install was refused above without it, and
  // download_and_install has just filled it.
  if (auto err = installer->install(*rel.verified)) return err;
  exit_after = installer->exits_after_install();
  runtime::log_line(tag, runtime::fmt_text("installed version {}", rel.version));
  return std::nullopt;
}

bool dispatch(const std::shared_ptr<State>& s, shell::App& app, shell::InvokeRequest& req) {
  Op op;
  if (req.cmd == "check") {
    // The coroutine lambda captures nothing and takes its data as parameters. Parameters are kept
    // in the coroutine's frame, while captures would die with the temporary lambda.
    runtime::spawn_detached(
        app.executor(),
        [](std::shared_ptr<State> st, shell::App& a, shell::Responder reply) -> asio::awaitable<void> {
          auto config = a.config();
          auto platform = st->parts.platform.empty() ? std::string(platform_name()) : st->parts.platform;
          auto job = [st, config, platform] { return run_check(st, config, platform); };
          auto out = co_await runtime::spawn_blocking(a.blocking(), std::move(job));
          if (out.error)
            reply.err(*out.error);
          else
            reply.ok(out.answer);
        }(s, app, std::move(req.reply)),
        "updater check");
    return true;
  }
  if (req.cmd == "download")
    op = Op::download;
  else if (req.cmd == "install")
    op = Op::install;
  else if (req.cmd == "download_and_install")
    op = Op::both;
  else
    return false;
  Call call;
  // Malformed arguments are answered before the flag is set, so they need no cleanup.
  if (auto err = read_call(req, op != Op::install, call)) {
    req.reply.err(*err);
    return true;
  }
  {
    std::lock_guard lock(s->mu);
    // The test and the setting share one lock, so two calls cannot both find the flag clear.
    // BusyGuard in run_op clears it again.
    if (s->busy) {
      req.reply.err("an update is already being downloaded or installed");
      return true;
    }
    s->busy = true;
  }
  runtime::spawn_detached(
      app.executor(),
      [](std::shared_ptr<State> st, shell::App& a, Op o, Call c, shell::Responder reply) -> asio::awaitable<void> {
        // Copied before the work moves to the blocking pool, so the job holds its own data and
        // does not touch the App.
        auto config = a.config();
        auto job = [st, config, o, c]() -> std::pair<std::optional<std::string>, bool> {
          bool exit_after = false;
          std::optional<std::string> err;
          // An exception from the transport, an allocation or the installer becomes an ordinary
          // error text, so the page still gets its answer.
          try {
            err = run_op(st, config, o, c, exit_after);
          } catch (const std::exception& e) {
            err = e.what();
          }
          return {err, exit_after};
        };
        auto [err, exit_after] = co_await runtime::spawn_blocking(a.blocking(), std::move(job));
        if (err) {
          runtime::log_error(tag, *err);
          reply.err(*err);
          co_return;
        }
        // The reply goes first, since exit ends the application.
        reply.ok_null();
        if (exit_after) a.exit(0);
      }(s, app, op, std::move(call), std::move(req.reply)),
      "updater " + req.cmd);
  return true;
}

}  // namespace

shell::Plugin updater_plugin(UpdaterParts parts) {
  // The transport is made once here and shared by all commands; a missing installer is made only
  // when an install runs.
  if (!parts.transport) parts.transport = make_transport();
  auto state = std::make_shared<State>();
  state->parts = std::move(parts);
  shell::Plugin p;
  p.name = "updater";
  p.shell_area = true;
  // The handler holds a share of the state and each running job holds another, so the state lives
  // until the last of them is done.
  p.dispatch = [state](shell::App& app, shell::InvokeRequest& req) { return dispatch(state, app, req); };
  return p;
}

}  // namespace qvl::updater
