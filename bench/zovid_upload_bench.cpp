// One design-file upload of 100 MiB on loopback: header on the control port
// of a simulated machine, the bytes to a plain receiver on the data port.
// Beside it, in the same run and to the same receiver, a plain copy of the
// same file: read it and send it in the same 1448-byte pieces with blocking
// calls (what the wire asks for, without our machinery), and for scale the
// same copy in 256 KiB writes.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "runtime/runtime.hpp"
#include "sim/zovid_machine.hpp"
#include "zovid/client.hpp"
#include "platform/process.hpp"

using namespace qvl;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kAddress = "127.0.90.1";
constexpr std::size_t kSize = 100 * 1024 * 1024;

// Takes every connection on the data port and reads it to its end.
class Receiver {
 public:
  Receiver() : acceptor_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::make_address(kAddress), zovid::FILE_DATA_PORT});
    acceptor_.listen();
    thread_ = std::thread([this] {
      std::vector<char> buf(256 * 1024);
      for (;;) {
        std::error_code ec;
        tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        std::uint64_t n = 0;
        for (;;) {
          const std::size_t k = s.read_some(asio::buffer(buf), ec);
          if (ec) break;
          n += k;
        }
        last_ = n;
      }
    });
  }
  ~Receiver() {
    std::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  std::uint64_t last() const { return last_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<std::uint64_t> last_{0};
};

double plain_copy(const std::filesystem::path& file, std::size_t piece) {
  asio::io_context io;
  tcp::socket s(io);
  const auto t0 = Clock::now();
  s.connect({asio::ip::make_address(kAddress), zovid::FILE_DATA_PORT});
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(piece);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(piece));
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    asio::write(s, asio::buffer(buf.data(), n));
  }
  s.shutdown(tcp::socket::shutdown_send);
  std::error_code ec;
  char c;
  s.read_some(asio::buffer(&c, 1), ec);  // wait for the receiver's close, as the upload does
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / ("qvl-zovid-bench-" + std::to_string(platform::process_id()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "bench.plt";
  {
    std::vector<char> block(1 << 20);
    std::uint32_t x = 7;
    for (auto& b : block) b = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < kSize / block.size(); ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  runtime::Runtime rt(4);
  sim::ZovidMachineOptions o;
  o.address = kAddress;
  o.discovery = false;
  o.data = false;  // the bench's own receiver takes the data port
  sim::ZovidMachine machine(rt.executor(), o);
  machine.start();
  Receiver receiver;

  auto client = [&] {
    auto wrapped = []() -> asio::awaitable<std::optional<zovid::LaserClient>> {
      co_return co_await zovid::LaserClient::connect(kAddress);
    };
    return std::move(*asio::co_spawn(rt.executor(), wrapped(), asio::use_future).get());
  }();

  const double mb = static_cast<double>(kSize) / 1e6;
  double best_plain = 1e9, best_plain_big = 1e9, best_upload = 1e9;
  std::size_t events = 0;
  for (int round = 0; round < 3; ++round) {
    best_plain = std::min(best_plain, plain_copy(file, zovid::UPLOAD_PIECE_SIZE));
    best_plain_big = std::min(best_plain_big, plain_copy(file, 256 * 1024));

    std::atomic<std::size_t> n{0};
    const auto t0 = Clock::now();
    asio::co_spawn(rt.executor(), client.upload(file, rt.blocking(), [&n](const std::string&, std::uint8_t) { ++n; }),
                   asio::use_future)
        .get();
    best_upload = std::min(best_upload, std::chrono::duration<double>(Clock::now() - t0).count());
    events = n;
    if (receiver.last() != kSize) std::printf("receiver got %llu bytes!\n", static_cast<unsigned long long>(receiver.last()));
  }

  std::printf("upload of %.1f MB on loopback (best of 3)\n", mb);
  std::printf("  plain copy, 1448-byte writes   %8.1f MB/s\n", mb / best_plain);
  std::printf("  plain copy, 256 KiB writes     %8.1f MB/s\n", mb / best_plain_big);
  std::printf("  upload_file's transfer         %8.1f MB/s  (%.0f %% of the plain 1448-byte copy), %zu progress events\n",
              mb / best_upload, 100.0 * best_plain / best_upload, events);
  std::filesystem::remove_all(dir);
  return 0;
}
