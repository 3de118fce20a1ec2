// The plug-in in a fake page host whose window may also pull, a folder of
// its own per test, and the simulated file services on loopback addresses of
// their own.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/system.hpp"
#include "shell/builder.hpp"
#include "runtime/clock.hpp"
#include "shell/testing/fake_host.hpp"
#include "toolkit/testing/result_print.hpp"
#include "sim/tosf_service.hpp"
#include "sim/tosf_sha256.hpp"
#include "tosk/files.hpp"
#include "tosk/plugin.hpp"
#include "tosk/state.hpp"

namespace qvl::tosk {

struct ProgressEvent {
  std::string path;
  std::uint64_t done = 0;
  std::uint64_t size = 0;
  bool operator==(const ProgressEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ProgressEvent& e) {
  return os << "{" << e.path << " " << e.done << "/" << e.size << "}";
}

class FilesFixture : public ::testing::Test {
 protected:
  using Answer = shell::testing::Answer;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path() /
          ("qvl-files-" + std::string(info->name()) + "-" + std::to_string(platform::process_id()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* event : {"push-progress", "pull-progress"}) {
      const std::string key = std::string(event) == "push-progress" ? "acked" : "received";
      host->app().listen(event, [this, event = std::string(event), key](std::string_view payload) {
        auto j = nlohmann::json::parse(payload);
        std::lock_guard g(mu);
        progress[event].push_back({j["path"].get<std::string>(), j[key].get<std::uint64_t>(), j["size"].get<std::uint64_t>()});
      });
    }
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static shell::Context context_with_pull() {
    auto context = shell::testing::FakeHost::test_context();
    for (auto& cap : context.grants.capabilities) {
      if (cap.window == "main") cap.commands.push_back("plugin:tosk|pull_file");
    }
    return context;
  }

  Answer call(const std::string& cmd, nlohmann::json args) {
    return host->call("plugin:tosk|" + cmd, std::move(args), std::chrono::seconds(120));
  }

  // A command body run directly (for shortened time limits).
  TransferResult run(asio::awaitable<TransferResult> body) {
    return asio::co_spawn(host->app().executor(), std::move(body), asio::use_future).get();
  }
  TransferResult push(const std::string& local, const std::string& remote, const std::string& serial,
                      TransferTiming timing = {}) {
    return run(push_file(host->app(), host->app().state<ToskState>(), local, remote, serial, timing));
  }
  TransferResult pull(const std::string& remote, const std::string& local, const std::string& serial,
                      TransferTiming timing = {}) {
    return run(pull_file(host->app(), host->app().state<ToskState>(), remote, local, serial, timing));
  }

  std::vector<ProgressEvent> events(const std::string& name) {
    std::lock_guard g(mu);
    return progress[name];
  }
  void clear_events() {
    std::lock_guard g(mu);
    progress.clear();
  }

  static FileBytes random_bytes(std::size_t n, std::uint64_t seed) {
    FileBytes out(n);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = rng();
      for (std::size_t j = 0; j < 8 && i + j < n; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return out;
  }
  std::string write_file(const std::string& name, const FileBytes& content) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                static_cast<std::streamsize>(content.size()));
    return path.string();
  }
  static FileBytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return FileBytes(std::istreambuf_iterator<char>(in), {});
  }
  // The names in the test's folder.
  std::vector<std::string> listing() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Progress that starts at (start, S), never goes back, stays within S and
  // ends at (S, S), every event naming `remote`.
  static void expect_progress(const std::vector<ProgressEvent>& e, const std::string& remote, std::uint64_t start,
                              std::uint64_t size) {
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), (ProgressEvent{remote, start, size}));
    EXPECT_EQ(e.back(), (ProgressEvent{remote, size, size}));
    for (std::size_t i = 0; i < e.size(); ++i) {
      EXPECT_EQ(e[i].path, remote);
      EXPECT_EQ(e[i].size, size);
      EXPECT_LE(e[i].done, size);
      if (i > 0) {
        EXPECT_GE(e[i].done, e[i - 1].done) << "event " << i;
      }
    }
  }

  static std::string error_of(const TransferResult& r) { return r ? "(no error)" : r.error(); }

  std::filesystem::path dir;
  std::mutex mu;
  std::map<std::string, std::vector<ProgressEvent>> progress;
  // Last, so it goes first: its listeners touch the members above.
  // For tests that move time by hand; it outlives the host and its tasks.
  runtime::ManualClock manual_clock;
  std::unique_ptr<shell::testing::FakeHost> host = std::make_unique<shell::testing::FakeHost>(
      shell::Builder().plugin(make_plugin()), context_with_pull());
};

inline sim::TosfServiceOptions tcp_at(const std::string& address) {
  sim::TosfServiceOptions o;
  o.address = address;
  return o;
}

inline sim::TosfDatagramOptions udp_at(const std::string& address) {
  sim::TosfDatagramOptions o;
  o.address = address;
  return o;
}

// A datagram file service standing for a controller's TOSK port, and the
// address text that reaches it. Under wine a UDP socket bound to 127.0.0.N
// listens on every loopback address and answers from 127.0.0.1, so there the
// peers share 127.0.0.1, each with a port of its own.
struct DatagramPeer {
  explicit DatagramPeer(const std::string& address, sim::TosfDatagramOptions o = {}) {
    if (platform::IS_WINDOWS) {
      o.address = "127.0.0.1";
      o.port = 0;
    } else {
      o.address = address;
    }
    service = std::make_unique<sim::TosfDatagramService>(o);
    ip = o.address;
    serial = o.port == 27183 ? ip : ip + ":" + std::to_string(service->endpoint().port());
  }
  sim::TosfDatagramService* operator->() const { return service.get(); }

  std::unique_ptr<sim::TosfDatagramService> service;
  std::string ip;      // where the TCP file service of the same controller would be
  std::string serial;  // the device address a command is given
};

}  // namespace qvl::tosk
