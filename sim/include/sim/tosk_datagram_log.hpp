// What the simulated TOSK peers share: the log of the datagrams they receive
// (taken in order, waited on by tests), their address text, and the loop
// that reads their socket.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/udp.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tosk/message.hpp"

namespace qvl::sim {

using SimClock = std::chrono::steady_clock;

// Records with `at` (SimClock::time_point) and `message` (an optional
// ToskMessage) fields, kept in arrival order. Thread-safe.
template <class Record>
class DatagramLog {
 public:
  void add(Record record) {
    {
      std::lock_guard g(mu_);
      records_.push_back(std::move(record));
    }
    cv_.notify_all();
  }

  // Forgets what was logged so far (a long soak's record would grow).
  void clear() {
    std::lock_guard g(mu_);
    records_.clear();
  }

  // Hands out what was logged so far and forgets it, in one step.
  std::vector<Record> take() {
    std::lock_guard g(mu_);
    return std::exchange(records_, {});
  }

  std::vector<Record> records() const {
    std::lock_guard g(mu_);
    return records_;
  }

  // Waits until `done` holds for what was logged so far.
  bool wait(const std::function<bool(const std::vector<Record>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, timeout, [&] { return done(records_); });
  }

  // The logged messages of one kind, with their arrival.
  template <class M>
  std::vector<std::pair<SimClock::time_point, M>> of() const {
    std::vector<std::pair<SimClock::time_point, M>> out;
    for (auto& d : records()) {
      if (d.message && std::holds_alternative<M>(*d.message)) out.emplace_back(d.at, std::get<M>(*d.message));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Record> records_;
};

// "127.0.0.N:port", as the front end would pass it.
inline std::string address_text(const asio::ip::udp::endpoint& ep) {
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Hands every datagram that `socket` receives to `on_datagram`, until the
// socket is closed. Receive errors of single datagrams are skipped.
inline asio::awaitable<void> read_datagrams(
    asio::ip::udp::socket& socket, std::function<void(tosk::Bytes, const asio::ip::udp::endpoint&)> on_datagram) {
  tosk::Bytes buffer(64 * 1024);
  asio::ip::udp::endpoint from;
  for (;;) {
    auto [ec, n] = co_await socket.async_receive_from(asio::buffer(buffer), from,
                                                      asio::experimental::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || !socket.is_open()) co_return;
    if (ec) continue;
    on_datagram(tosk::Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), from);
  }
}

}  // namespace qvl::sim
