// Host-name lookup for the plug-in's connections. The system's lookup
// (getaddrinfo) blocks and cannot be interrupted, so it runs on a thread of
// its own and the caller stops waiting at its deadline; a late answer is
// dropped there. A test puts in a lookup of its own (one that hangs).
#pragma once

#include <asio/ip/tcp.hpp>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace qvl::remote {

struct LookupResult {
  std::error_code ec;
  std::vector<asio::ip::tcp::endpoint> endpoints;  // in the system's order
};

// Blocking; called on a thread of its own with copies of the host and port
// texts. A numeric address comes back as itself.
using NameLookup = std::function<LookupResult(const std::string& host, const std::string& port)>;

NameLookup system_name_lookup();

}  // namespace qvl::remote
