#pragma once
// The simulated relay's local serial port: a terminal device (a pty in the
// tests) on POSIX; Windows builds have none, and there the port only counts
// what it is sent.

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace qvl::sim {

class RelayTty {
 public:
  explicit RelayTty(asio::io_context& io);
  ~RelayTty();

  // Opens the device raw at `baud` (9600 for a rate the system lacks).
  // False when it cannot be opened. Without a device on this system it
  // opens nothing and says true.
  bool open(const std::string& path, std::uint32_t baud);
  void close();
  // Whether a device is open, whose reads deliver bytes.
  bool has_device() const;
  // Everything, or nothing once the device has gone.
  void write(std::span<const std::uint8_t> data);
  // One read from the device; an error once it is closed.
  asio::awaitable<std::pair<std::error_code, std::size_t>> read_some(std::span<std::uint8_t> buffer);

 private:
  struct Device;
  asio::io_context& io_;
  std::unique_ptr<Device> device_;
};

}  // namespace qvl::sim
