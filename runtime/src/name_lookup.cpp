#include "runtime/name_lookup.hpp"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/deadline.hpp"
#include "runtime/oneshot.hpp"

namespace qvl::runtime {

namespace {

std::mutex installed_mu;
std::shared_ptr<const NameLookup> installed;  // a test's, or none

std::shared_ptr<const NameLookup> current_lookup() {
  std::lock_guard g(installed_mu);
  return installed;
}

std::optional<asio::ip::address> literal_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::error_code ec;
  auto a = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  return a;
}

}  // namespace

LookupResult system_name_lookup(const std::string& host) {
  LookupResult out;
  // The synchronous resolver runs getaddrinfo on the calling thread; the
  // context only carries it.
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  const auto results = resolver.resolve(host, "0", asio::ip::resolver_base::numeric_service, out.error);
  if (out.error) return out;
  for (const auto& r : results) {
    const auto a = r.endpoint().address();
    if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end()) out.addresses.push_back(a);
  }
  return out;
}

ScopedNameLookup::ScopedNameLookup(NameLookup lookup) {
  std::lock_guard g(installed_mu);
  installed = std::make_shared<const NameLookup>(std::move(lookup));
}

ScopedNameLookup::~ScopedNameLookup() {
  std::lock_guard g(installed_mu);
  installed.reset();
}

asio::awaitable<std::optional<LookupResult>> lookup_host(std::string host, Clock::time_point deadline,
                                                         const Clock& clock) {
  if (auto literal = literal_address(host)) co_return LookupResult{{}, {*literal}};

  auto [tx, rx] = make_oneshot<LookupResult>();
  try {
    std::thread([lookup = current_lookup(), host = std::move(host), tx = std::move(tx)]() mutable {
      LookupResult r;
      try {
        r = lookup ? (*lookup)(host) : system_name_lookup(host);
      } catch (...) {
        r = LookupResult{asio::error::host_not_found, {}};
      }
      tx.send(std::move(r));
    }).detach();
  } catch (const std::system_error& e) {
    co_return LookupResult{e.code(), {}};  // no thread to be had
  }
  // Named first: see runtime/await_rule.hpp.
  auto wait = [rx = std::move(rx)]() mutable { return rx.wait(); };
  auto got = co_await with_deadline<std::optional<LookupResult>>(co_await asio::this_coro::executor, deadline,
                                                                std::move(wait), std::string("name lookup"), clock);
  if (!got) co_return std::nullopt;
  if (!*got) co_return LookupResult{asio::error::host_not_found, {}};
  co_return std::move(**got);
}

}  // namespace qvl::runtime
