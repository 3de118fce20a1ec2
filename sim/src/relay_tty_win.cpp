/*
 * Provides the port where no device exists: opening succeeds, has_device() stays false, written
 * bytes are discarded, and a read ends at once with an error instead of waiting.
 */
#include <asio/error.hpp>

#include "relay_tty.hpp"

namespace qvl::sim {

struct RelayTty::Device {};

RelayTty::RelayTty(asio::io_context& io) : io_(io) {}
RelayTty::~RelayTty() = default;

bool RelayTty::open(const std::string&, std::uint32_t) { return true; }

void RelayTty::close() {}

bool RelayTty::has_device() const { return false; }

void RelayTty::write(std::span<const std::uint8_t>) {}

asio::awaitable<std::pair<std::error_code, std::size_t>> RelayTty::read_some(std::span<std::uint8_t>) {
  co_return std::make_pair(std::error_code(asio::error::operation_not_supported), std::size_t{0});
}

}  // namespace qvl::sim
