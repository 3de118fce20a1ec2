/*
 * Drives a serial device through Asio. Opening switches the terminal to raw mode and hands the
 * descriptor to a stream, whose presence marks the port as open; reads wait asynchronously, while
 * writes block the caller until everything is sent or fails.
 */
#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "relay_tty.hpp"

namespace qvl::sim {

namespace {

speed_t speed_of(std::uint32_t baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B9600;
  }
}

}  // namespace

struct RelayTty::Device {
  asio::posix::stream_descriptor stream;
};

RelayTty::RelayTty(asio::io_context& io) : io_(io) {}
RelayTty::~RelayTty() = default;

bool RelayTty::open(const std::string& path, std::uint32_t baud) {
  device_.reset();
  // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
  // keeps the open from waiting for a carrier.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  // A path that is no terminal fails here and is used as it is.
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    cfsetispeed(&t, speed_of(baud));
    cfsetospeed(&t, speed_of(baud));
    tcsetattr(fd, TCSANOW, &t);
  }
  // The stream owns fd from here on, so resetting device_ closes it.
  device_ = std::make_unique<Device>(Device{asio::posix::stream_descriptor(io_, fd)});
  return true;
}

void RelayTty::close() { device_.reset(); }

bool RelayTty::has_device() const { return device_ != nullptr; }

void RelayTty::write(std::span<const std::uint8_t> data) {
  if (!device_) return;
  std::error_code ec;
  // The error is dropped; a lost device shows in read_some().
  asio::write(device_->stream, asio::buffer(data.data(), data.size()), ec);
}

asio::awaitable<std::pair<std::error_code, std::size_t>> RelayTty::read_some(std::span<std::uint8_t> buffer) {
  if (!device_) co_return std::make_pair(std::error_code(asio::error::bad_descriptor), std::size_t{0});
  auto [ec, n] = co_await device_->stream.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                                          asio::experimental::as_tuple(asio::use_awaitable));
  co_return std::make_pair(ec, n);
}

}  // namespace qvl::sim
