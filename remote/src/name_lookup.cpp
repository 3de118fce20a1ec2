#include "remote/name_lookup.hpp"

#include <asio/io_context.hpp>

namespace qvl::remote {

NameLookup system_name_lookup() {
  return [](const std::string& host, const std::string& port) {
    LookupResult out;
    // The synchronous resolver runs the lookup on the calling thread; the
    // context only carries it.
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    const auto results = resolver.resolve(host, port, out.ec);
    if (!out.ec) {
      for (const auto& r : results) out.endpoints.push_back(r.endpoint());
    }
    return out;
  };
}

}  // namespace qvl::remote
