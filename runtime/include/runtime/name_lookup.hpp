// The one name lookup of every client. A literal address never reaches the
// resolver. A name goes to the system's lookup (getaddrinfo), which blocks
// and cannot be interrupted once it runs, so each lookup runs on a thread of
// its own: one that hangs delays nobody else, and the caller stops waiting
// at its deadline (or when it is cancelled), a late answer being dropped.
// Asio's resolver is not used: it does not honour cancellation and runs
// every lookup of one io_context on one private thread, so a hung lookup
// would hold up every later one of that context.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/clock.hpp"

namespace qvl::runtime {

struct LookupResult {
  std::error_code error;                     // the resolver's
  std::vector<asio::ip::address> addresses;  // in the system's order, each once
};

// A blocking lookup of one host name; runs on a thread of its own.
using NameLookup = std::function<LookupResult(const std::string& host)>;

// The system's lookup.
LookupResult system_name_lookup(const std::string& host);

// For tests: every lookup_host of the process runs `lookup` in place of the
// system's while this lives (one at a time).
class ScopedNameLookup {
 public:
  explicit ScopedNameLookup(NameLookup lookup);
  ~ScopedNameLookup();
  ScopedNameLookup(const ScopedNameLookup&) = delete;
  ScopedNameLookup& operator=(const ScopedNameLookup&) = delete;
};

// `host` as addresses: a literal (IPv4, IPv6, or IPv6 in brackets) at once,
// a name through the lookup until `deadline` on `clock`. Nothing when the
// deadline passed first. A cancelled caller gets operation_aborted thrown,
// as from any other wait.
asio::awaitable<std::optional<LookupResult>> lookup_host(std::string host, Clock::time_point deadline,
                                                         const Clock& clock = steady_clock());

}  // namespace qvl::runtime
