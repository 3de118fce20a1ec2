#include "tosk/address.hpp"

#include "screenkit/device_address.hpp"

#include <asio/error.hpp>

#include "runtime/name_lookup.hpp"

namespace qvl::tosk {

std::optional<HostPort> split_device_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return HostPort{std::string(text), TOSK_PORT};
  auto port = screenkit::parse_port_text(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{std::string(text.substr(0, colon)), *port};
}

asio::awaitable<ResolvedHost> resolve_host(std::string host, std::uint16_t port, runtime::Clock::duration limit,
                                           const runtime::Clock& clock) {
  auto found = co_await runtime::lookup_host(std::move(host), clock.now() + limit, clock);
  if (!found) co_return ResolvedHost{asio::error::timed_out, std::nullopt};
  if (found->error) co_return ResolvedHost{found->error, std::nullopt};
  if (found->addresses.empty()) co_return ResolvedHost{};
  for (const auto& a : found->addresses) {
    if (a.is_v4()) co_return ResolvedHost{{}, asio::ip::udp::endpoint(a, port)};
  }
  co_return ResolvedHost{{}, asio::ip::udp::endpoint(found->addresses.front(), port)};
}

asio::awaitable<std::optional<asio::ip::udp::endpoint>> parse_device_address(std::string text,
                                                                            const runtime::Clock& clock) {
  auto parts = split_device_address(text);
  if (!parts) co_return std::nullopt;
  auto resolved = co_await resolve_host(std::move(parts->host), parts->port, NAME_LOOKUP_TIMEOUT, clock);
  if (!resolved.endpoint || !resolved.endpoint->address().is_v4()) co_return std::nullopt;
  co_return resolved.endpoint;
}

}  // namespace qvl::tosk
