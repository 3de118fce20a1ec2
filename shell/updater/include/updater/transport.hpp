#pragma once
// One HTTPS GET at a time, blocking (run it on the blocking pool): https
// only, redirects too, the server's certificate checked, 10 s to connect and
// at most 30 s without progress. libcurl here, WinHTTP on Windows.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qvl::updater {

struct FetchSink {
  // Once, when the final response's headers are in (the body's length when
  // the server names it). Returning false ends the transfer.
  std::function<bool(std::optional<std::uint64_t> content_length)> started;
  // Each piece of the body, in order. Returning false ends the transfer.
  std::function<bool(std::span<const std::uint8_t> piece)> piece;
};

struct FetchResult {
  std::optional<std::string> error;  // the transport's text; unset on success
  bool stopped = false;              // a sink callback ended it
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual FetchResult get(const std::string& url, const FetchSink& sink) = 0;
};

struct TransportOptions {
  // A CA bundle that replaces the system's trust store; empty for the
  // system's. Only tests built around their own CA set it.
  std::string ca_file;
};

std::shared_ptr<Transport> make_transport(TransportOptions options = {});

}  // namespace qvl::updater
