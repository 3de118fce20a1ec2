#include "zovid/upload.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cmath>
#include <limits>

#include "file_reader.hpp"
#include "platform/text.hpp"
#include "platform/os_error.hpp"
#include "runtime/runtime.hpp"
#include "runtime/socket_io.hpp"
#include "runtime/text.hpp"
#include "runtime/deadline.hpp"
#include "runtime/utf8.hpp"
#include "zovid/client.hpp"
#include "zovid/ipv4.hpp"
#include "zovid/utf.hpp"

namespace qvl::zovid {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The file is read in blocks of whole pieces on the blocking pool, one block
// ahead of the socket; the wire still sees one write per piece.
constexpr std::size_t READ_BLOCK = UPLOAD_PIECE_SIZE * 128;

[[noreturn]] void fail(const std::error_code& ec) { throw LinkError(platform::os_error_text(ec)); }

std::string changed_text() { return "file changed during upload"; }

struct Block {
  explicit Block(std::size_t cap) : data(cap) {}
  std::vector<std::uint8_t> data;
  std::size_t want = 0;
  std::size_t got = 0;
  std::optional<std::string> error;
};

// Starts reading `want` bytes into `block` on the pool; the job's result is
// the block, filled.
runtime::BlockingJob<std::shared_ptr<Block>> start_read(asio::thread_pool& pool,
                                                        std::shared_ptr<detail::FileReader> reader,
                                                        std::shared_ptr<Block> block, std::size_t want) {
  block->want = want;
  block->got = 0;
  auto read = [reader = std::move(reader), block = std::move(block)] {
    try {
      block->got = reader->read_full(std::span<std::uint8_t>(block->data.data(), block->want));
    } catch (const std::exception& e) {
      block->error = e.what();
    }
    return block;
  };
  return runtime::start_blocking(pool, std::move(read));
}

struct Opened {
  std::shared_ptr<detail::FileReader> reader;
  std::uint64_t size = 0;
};

// Opens and measures the file on the pool.
asio::awaitable<Opened> open_file(asio::thread_pool& pool, const std::filesystem::path& path) {
  auto open = [path] {
    Opened o;
    try {
      o.reader = std::make_shared<detail::FileReader>(path);
      o.size = o.reader->size();
    } catch (const std::exception& e) {
      throw LinkError(e.what());
    }
    return o;
  };
  co_return co_await runtime::spawn_blocking(pool, std::move(open));
}

// The time the machine has to take the next byte; it starts over with every
// byte taken and with every piece, so our own file reads never count.
struct StallWatch {
  Clock::duration limit;
  const runtime::Clock& clock;
};

asio::awaitable<void> write_all(tcp::socket& s, const std::uint8_t* p, std::size_t n, const StallWatch& watch) {
  auto deadline = watch.clock.now() + watch.limit;
  std::span<const std::uint8_t> data(p, n);
  while (!data.empty()) {
    std::error_code ec;
    const std::size_t took = s.write_some(asio::buffer(data.data(), data.size()), ec);
    if (runtime::would_block(ec)) {
      if (!co_await runtime::wait_writable(s, deadline, watch.clock)) throw LinkError(upload_stalled_text(watch.limit));
      continue;
    }
    if (ec) fail(ec);
    if (took == 0) fail(runtime::nothing_written());
    deadline = watch.clock.now() + watch.limit;
    data = data.subspan(took);
  }
}

// Exactly `size` bytes of the file in pieces of UPLOAD_PIECE_SIZE, with a
// progress report after each; the file is read a block ahead on the pool.
asio::awaitable<void> send_file(tcp::socket& data, asio::thread_pool& blocking,
                                std::shared_ptr<detail::FileReader> reader, std::uint64_t size,
                                UploadProgressReporter& reporter, const StallWatch& watch) {
  std::shared_ptr<Block> blocks[2] = {std::make_shared<Block>(READ_BLOCK), std::make_shared<Block>(READ_BLOCK)};
  std::uint64_t sent = 0;
  std::uint64_t requested = 0;
  auto next_want = [&] {
    // Once everything is requested, one more byte shows a file that grew.
    const std::uint64_t left = size - requested;
    return left == 0 ? std::size_t{1} : static_cast<std::size_t>(std::min<std::uint64_t>(READ_BLOCK, left));
  };
  bool probing = size == 0;
  std::size_t want = next_want();
  requested += probing ? 0 : want;
  auto pending = start_read(blocking, reader, blocks[0], want);
  for (int turn = 1;; turn ^= 1) {
    const std::shared_ptr<Block> done = co_await pending.result();
    const Block& b = *done;
    if (b.error) throw LinkError(*b.error);
    if (probing) {
      if (b.got != 0) throw LinkError(changed_text());
      co_return;
    }
    if (b.got < b.want) throw LinkError(changed_text());
    probing = requested == size;
    want = next_want();
    requested += probing ? 0 : want;
    pending = start_read(blocking, reader, blocks[turn], want);

    for (std::size_t off = 0; off < b.got; off += UPLOAD_PIECE_SIZE) {
      const std::size_t n = std::min(UPLOAD_PIECE_SIZE, b.got - off);
      co_await write_all(data, b.data.data() + off, n, watch);
      sent += n;
      reporter.report(sent, size);
    }
  }
}

// The upload counts as done when the machine closes the connection; a
// machine that never does must not hold the client for ever.
asio::awaitable<void> await_close(tcp::socket& data, std::chrono::steady_clock::duration limit,
                                  const runtime::Clock& clock) {
  const auto deadline = clock.now() + limit;
  std::vector<std::uint8_t> sink(DRAIN_READ_SIZE);
  for (;;) {
    if (clock.now() >= deadline || !co_await runtime::wait_readable(data, deadline, clock)) {
      throw LinkError(runtime::fmt_text(
          "the machine did not confirm the upload (data connection still open {} s after the last byte)",
          std::chrono::duration<double>(limit).count()));
    }
    std::error_code ec;
    data.read_some(asio::buffer(sink), ec);
    if (runtime::would_block(ec)) continue;
    if (ec) co_return;  // end of stream, or a failed read: not reported
  }
}

}  // namespace

FileKind file_kind_from_extension(std::string_view extension) {
  std::string e(extension);
  for (auto& c : e) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (e == "ttf" || e == "shx" || e == "dmf" || e == "jsf") return FileKind::Font;
  if (e == "png" || e == "jpg" || e == "bmp") return FileKind::Image;
  if (e == "plt" || e == "dxf" || e == "ai") return FileKind::Vector;
  return FileKind::Unsupported;
}

std::string upload_stalled_text(std::chrono::steady_clock::duration limit) {
  return runtime::fmt_text("the machine stopped taking data (nothing taken for {} s)",
                           std::chrono::duration<double>(limit).count());
}

std::string_view extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return file_name.substr(dot + 1);
}

std::string file_name_text(const std::filesystem::path& path) {
  return runtime::lossy_utf8(platform::path_to_utf8(path.filename()));
}

std::uint8_t UploadProgressReporter::percent_of(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return 100;
  const double p = std::round(static_cast<double>(std::min(sent, total)) / static_cast<double>(total) * 100.0);
  return static_cast<std::uint8_t>(std::clamp(p, 0.0, 255.0));
}

void UploadProgressReporter::report(std::uint64_t sent, std::uint64_t total) {
  const std::uint8_t percent = percent_of(sent, total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  if (emit_) emit_(file_name_, percent);
}

asio::awaitable<void> LaserClient::upload(std::filesystem::path path, asio::thread_pool& blocking,
                                          UploadProgressReporter::Emit progress, UploadOptions options) const {
  const std::string name = file_name_text(path);
  const FileKind kind = file_kind_from_extension(extension_of(name));
  if (kind == FileKind::Unsupported) throw LinkError(UNSUPPORTED_EXTENSION_TEXT);

  // The size is measured once, here: the header announces it and exactly
  // that many bytes follow. A file that cannot be measured sends nothing.
  auto opened = co_await open_file(blocking, path);
  const std::shared_ptr<detail::FileReader> reader = std::move(opened.reader);
  const std::uint64_t size = opened.size;
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    throw LinkError(runtime::fmt_text("file too large: {} bytes (the machine takes files below 4 GiB)", size));
  }

  // Named, not a temporary (see runtime/await_rule.hpp).
  LaserCommand header = UploadFileHeader{kind, static_cast<std::uint32_t>(size), name};
  co_await send_command(std::move(header), options.command_timeout);

  UploadProgressReporter reporter(name, std::move(progress));

  const auto address = parse_ipv4(ip_);
  if (!address) throw LinkError(INVALID_ADDRESS_TEXT);
  const tcp::endpoint data_endpoint(asio::ip::address_v4(asio::ip::address_v4::bytes_type{
                                        (*address)[0], (*address)[1], (*address)[2], (*address)[3]}),
                                    options.data_port);
  tcp::socket data(co_await asio::this_coro::executor);
  {
    auto [ec] = co_await data.async_connect(data_endpoint, as_tuple);
    if (ec) fail(ec);
  }
  data.non_blocking(true);

  reporter.report(0, size);
  co_await send_file(data, blocking, reader, size, reporter, StallWatch{options.stall_timeout, *clock_});

  {
    std::error_code ec;
    data.shutdown(tcp::socket::shutdown_send, ec);
    if (ec && ec != asio::error::not_connected) fail(ec);
  }
  co_await await_close(data, options.confirm_timeout, *clock_);
}

}  // namespace qvl::zovid
