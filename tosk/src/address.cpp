#include "tosk/address.hpp"

#include "screenkit/device_address.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace qvl::tosk {

std::optional<HostPort> split_device_address(std::string_view text) {
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return HostPort{std::string(text), TOSK_PORT};
  auto port = screenkit::parse_port_text(text.substr(colon + 1));
  if (!port) return std::nullopt;
  return HostPort{std::string(text.substr(0, colon)), *port};
}

asio::awaitable<ResolvedHost> resolve_host(std::string host, std::uint16_t port) {
  std::error_code ec;
  auto literal = asio::ip::make_address_v4(host, ec);
  if (!ec) co_return ResolvedHost{{}, asio::ip::udp::endpoint(literal, port)};

  asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
  auto [err, results] = co_await resolver.async_resolve(host, std::to_string(port),
                                                        asio::ip::resolver_base::numeric_service,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
  if (err) co_return ResolvedHost{err, std::nullopt};
  if (results.empty()) co_return ResolvedHost{};
  for (const auto& entry : results) {
    if (entry.endpoint().address().is_v4()) co_return ResolvedHost{{}, entry.endpoint()};
  }
  co_return ResolvedHost{{}, results.begin()->endpoint()};
}

asio::awaitable<std::optional<asio::ip::udp::endpoint>> parse_device_address(std::string text) {
  auto parts = split_device_address(text);
  if (!parts) co_return std::nullopt;
  auto resolved = co_await resolve_host(std::move(parts->host), parts->port);
  if (!resolved.endpoint || !resolved.endpoint->address().is_v4()) co_return std::nullopt;
  co_return resolved.endpoint;
}

}  // namespace qvl::tosk
