// File push and pull over TCP on loopback against the simulated file
// service, each beside a plain loopback copy of the same bytes made in the
// same run (blocking sockets, the same file reads or writes, nothing else);
// then the datagram route with loss injected by the simulated peer: MB/s, the
// resend ratio, and how much memory a push of a large file takes.
//
//   tosk_files_bench [MiB [tcp|udp]]     (default: 100, both routes)

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "process_stats.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "sim/tosf_service.hpp"
#include "tosk/files.hpp"
#include "tosk/plugin.hpp"
#include "tosk/state.hpp"

using namespace qvl;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

namespace {

// The divisor is 1e6, not 2^20, so sizes given in MiB come out larger here: 100 MiB is 104857600
// bytes, and moving them in 0.1 s gives 1048.6 MB/s.
double mb_per_s(std::uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(d).count();
}

double median(const std::vector<double>& v) { return bench::percentile(v, 0.5); }

using bench::cpu_seconds;
using bench::load_average;
using bench::max_rss_kib;

// The file read in 64 KiB pieces and written to a loopback connection whose
// other end throws the bytes away.
Clock::duration plain_push(const std::filesystem::path& file) {
  // The context is never run; it only backs the sockets, because each call on them blocks its own
  // thread.
  asio::io_context io;
  // Port 0 lets the kernel choose a free port, which connect reads back through local_endpoint().
  // The acceptor is already listening when its constructor returns, so connecting succeeds even if
  // the sink thread has not reached accept yet.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.54.9"), 0));
  std::thread sink([&] {
    tcp::socket s = acceptor.accept();
    std::vector<char> buf(64 * 1024);
    // End of stream arrives as an error code too, so the shutdown at the sending side is what ends
    // this loop.
    std::error_code ec;
    while (!ec) s.read_some(asio::buffer(buf), ec);
  });
  const auto start = Clock::now();
  tcp::socket s(io);
  s.connect(acceptor.local_endpoint());
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(64 * 1024);
  // A short last block makes read() fail while gcount() is still positive, so the second test lets
  // it through. A file of 100000 bytes goes out as 65536 and then 34464; the next read yields 0
  // and ends the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    asio::write(s, asio::buffer(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Without this the sink would wait for more bytes and join() would never return, as s stays open
  // until the function ends. Joining before the clock is read makes the time cover the receiving
  // of the last byte, not just its sending.
  s.shutdown(tcp::socket::shutdown_send);
  sink.join();
  return Clock::now() - start;
}

// The same plain copy into the simulated service, as a push: the request,
// the file's bytes, then the reply. Shows what the service itself allows.
Clock::duration plain_push_to_service(const std::filesystem::path& file, const tcp::endpoint& service,
                                      std::uint64_t size) {
  asio::io_context io;
  const auto start = Clock::now();
  tcp::socket s(io);
  s.connect(service);
  // The size travels ahead of the data, so it has to match the file's length; main takes both from
  // the same content buffer.
  auto request = tosk::encode_tosf_request(tosk::TosfRequest{tosk::TosfOp::Push, "/plain.bin", size});
  asio::write(s, asio::buffer(*request));
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buf(64 * 1024);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    asio::write(s, asio::buffer(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  // asio::read returns only when all three bytes are in, so the clock stops at the service's
  // answer rather than when the last block was handed to the kernel.
  std::uint8_t reply[3];
  asio::read(s, asio::buffer(reply));
  return Clock::now() - start;
}

// The bytes sent from memory, read in 64 KiB pieces and written to a file
// that is flushed to storage and renamed into place.
Clock::duration plain_pull(const std::vector<std::uint8_t>& content, const std::filesystem::path& dest) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.54.9"), 0));
  // The thread uses content and acceptor by reference, so it has to be joined before this function
  // returns.
  std::thread source([&] {
    tcp::socket s = acceptor.accept();
    asio::write(s, asio::buffer(content));
  });
  const auto start = Clock::now();
  tcp::socket s(io);
  s.connect(acceptor.local_endpoint());
  const auto temp = dest.string() + ".part";
  {
    // The inner scope ends the File's life before replace() renames the path.
    auto created = platform::File::create_new(temp);
    auto& f = std::get<platform::File>(created);
    std::vector<std::uint8_t> buf(64 * 1024);
    std::uint64_t got = 0;
    // The end is found by counting, not by end of stream. read_some may return fewer bytes than
    // asked for, so n, not the buffer size, is what gets written and added.
    while (got < content.size()) {
      const std::size_t n = s.read_some(asio::buffer(buf.data(), std::min<std::uint64_t>(buf.size(), content.size() - got)));
      (void)f.write_all(buf.data(), n);
      got += n;
    }
    (void)f.sync();
  }
  (void)platform::File::replace(temp, dest.string());
  source.join();
  return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 100;
  const std::uint64_t size = mib << 20;
  // "tcp" skips the datagram rows and "udp" skips the TCP rounds; any other word leaves both on.
  const std::string only = argc > 2 ? argv[2] : "";
  // The process id keeps the directories of runs going on at the same time apart.
  const auto dir = std::filesystem::temp_directory_path() / ("qvl-files-bench-" + std::to_string(platform::process_id()));
  std::filesystem::create_directories(dir);

  std::vector<std::uint8_t> content(size);
  // The fixed seed gives the same bytes on each run. The size is a whole number of MiB, so filling
  // 8 bytes at a time leaves no tail.
  std::mt19937_64 rng(42);
  for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
    const std::uint64_t v = rng();
    std::memcpy(content.data() + i, &v, 8);
  }
  const auto source_file = dir / "source.bin";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before anything reads it.
  std::ofstream(source_file, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

  shell::testing::FakeHost host(shell::Builder().plugin(tosk::make_plugin()));
  auto state = host.app().state<tosk::ToskState>();
  // Starts the coroutine on the app's executor and blocks the calling thread until its result is
  // there. Calling it from the thread that runs the executor would wait forever.
  auto run = [&](asio::awaitable<tosk::TransferResult> body) {
    return asio::co_spawn(host.app().executor(), std::move(body), asio::use_future).get();
  };
  // Taken after content is filled, so the start value already includes it. A peak never falls: a
  // later difference shows only growth beyond all earlier peaks, which is why the order of the
  // routes matters.
  const long rss_start = max_rss_kib();

  // ---- the datagram route first, while the process is still small ----
  if (only != "tcp") std::printf("datagram route (FileData of 1200 bytes, window 76800, rewind after 200 ms):\n");
  struct Loss {
    double loss;
    std::uint64_t bytes;
  };
  const std::vector<Loss> losses = {{0.0, std::min<std::uint64_t>(size, 100ull << 20)}, {0.01, 8ull << 20}, {0.05, 2ull << 20}};
  int n = 1;
  for (const auto& l : losses) {
    if (only == "tcp") break;
    const auto file = dir / ("udp-" + std::to_string(n) + ".bin");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(l.bytes));
    sim::TosfDatagramOptions o;
    o.address = "127.0.54." + std::to_string(10 + n++);
    o.loss = l.loss;
    // The service lives in this same process, so any data it held on to would count in the peak
    // RSS printed for the push.
    o.keep_data = false;
    sim::TosfDatagramService service(o);
    const long rss_before = max_rss_kib();
    const auto start = Clock::now();
    auto result = run(tosk::push_file(host.app(), state, file.string(), "/bench.bin", o.address));
    const auto took = Clock::now() - start;
    const long rss_after = max_rss_kib();
    auto stats = service.stats();
    // Rounded up to whole datagrams: 8 MiB is 8388608 bytes, which needs 6991. The printed ratio
    // is 1.000 when each was sent just once.
    const double needed = static_cast<double>((l.bytes + 1199) / 1200);
    if (!result) {
      std::printf("  loss %4.1f %%: failed: %s\n", l.loss * 100, result.error().c_str());
      continue;
    }
    std::printf("  loss %4.1f %%: %6.1f MiB in %6.2f s = %8.1f MB/s, datagrams sent %.3f x the needed (%llu resent, %llu lost), peak RSS +%ld KiB\n",
                l.loss * 100, static_cast<double>(l.bytes) / (1 << 20), std::chrono::duration<double>(took).count(),
                mb_per_s(l.bytes, took), static_cast<double>(stats.data_datagrams) / needed,
                static_cast<unsigned long long>(stats.resent), static_cast<unsigned long long>(stats.lost),
                rss_after - rss_before);
    std::filesystem::remove(file);
  }
  std::printf("  peak RSS of the process so far: %ld KiB (started at %ld KiB, the %llu MiB file itself in memory)\n",
              max_rss_kib(), rss_start, static_cast<unsigned long long>(mib));

  // ---- TCP ----
  // Each round times every way once, one after the other, so a change of the
  // machine's load touches them alike; the ratios are taken per round.
  struct Way {
    std::vector<double> mbs, cpu_ms, ratio;
    void add(std::uint64_t bytes, Clock::duration took, double cpu) {
      mbs.push_back(mb_per_s(bytes, took));
      cpu_ms.push_back(cpu * 1000);
    }
  };
  const int rounds = 7;
  Way plain_push_way, plain_service_way, push_way, plain_pull_way, pull_way;
  // Measures around the whole call, so setting up sockets and threads counts as well; the
  // durations that the plain copies return are dropped by the lambdas below.
  auto timed = [](auto&& f, Way& way, std::uint64_t bytes) {
    const double cpu = cpu_seconds();
    const auto start = Clock::now();
    f();
    way.add(bytes, Clock::now() - start, cpu_seconds() - cpu);
  };
  std::printf("load average before TCP: %s\n", load_average().c_str());
  {
    sim::TosfServiceOptions o;
    o.address = "127.0.54.1";
    o.keep_pushed = false;
    o.digest = false;
    sim::TosfService service(o);
    // The pulls ask for this path, so it has to be in place before the first round.
    service.put_file("/bench.bin", content);
    for (int r = 0; r < rounds && only != "udp"; ++r) {
      timed([&] { plain_push(source_file); }, plain_push_way, size);
      timed([&] { plain_push_to_service(source_file, service.endpoint(), size); }, plain_service_way, size);
      timed(
          [&] {
            auto pushed = run(tosk::push_file(host.app(), state, source_file.string(), "/bench.bin", "127.0.54.1"));
            if (!pushed)
              std::printf("push failed: %s\n", pushed.error().c_str());
          },
          push_way, size);
      // Both back() values come from the current round, so this line has to follow both timings.
      // 900 MB/s against a plain 1200 gives 0.75.
      push_way.ratio.push_back(push_way.mbs.back() / plain_push_way.mbs.back());
      timed([&] { plain_pull(content, dir / "plain-pulled.bin"); }, plain_pull_way, size);
      timed(
          [&] {
            auto pulled =
                run(tosk::pull_file(host.app(), state, "/bench.bin", (dir / "pulled.bin").string(), "127.0.54.1"));
            if (!pulled)
              std::printf("pull failed: %s\n", pulled.error().c_str());
          },
          pull_way, size);
      pull_way.ratio.push_back(pull_way.mbs.back() / plain_pull_way.mbs.back());
    }
  }
  if (only == "udp") return 0;
  std::printf("TCP, %llu MiB, median of %d rounds (CPU: the whole process, simulated service and page included):\n",
              static_cast<unsigned long long>(mib), rounds);
  // The share is the median of the per-round ratios, not the ratio of the two medians. Ways
  // without ratios skip it, so median() is not asked about an empty list.
  auto line = [](const char* name, const Way& w) {
    std::printf("  %-58s %8.1f MB/s  cpu %6.1f ms", name, median(w.mbs), median(w.cpu_ms));
    if (!w.ratio.empty()) std::printf("  = %5.1f %% of the plain copy", 100 * median(w.ratio));
    std::printf("\n");
  };
  line("plain copy, file -> loopback -> discard", plain_push_way);
  line("plain copy, file -> loopback -> the simulated service", plain_service_way);
  line("push_file", push_way);
  line("plain copy, memory -> loopback -> file, flushed, renamed", plain_pull_way);
  line("pull_file", pull_way);
  std::printf("load average after TCP: %s\n", load_average().c_str());

  std::error_code ignored;
  // With an error code, a failed clean-up does not throw and the figures already printed still end
  // in exit code 0.
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
