/*
 * Serves the page's whole-file commands. Each takes its arguments on the calling side, then moves
 * them into a job for the blocking pool, where a std::system_error becomes an error answer.
 */
#include "app/core/file_commands.hpp"

#include "platform/file.hpp"
#include "platform/os_error.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace qvl::app {

std::vector<std::uint8_t> read_file(const std::string& path) { return platform::read_file(path); }

void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    platform::replace_file(path, bytes);
  } catch (const platform::NothingWritten& e) {
    // Passes the exception's own text on as the command's error, with no OS error number.
    throw CommandError(e.what());
  }
}

namespace {

template <class F>
Outcome file_outcome(F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    return Outcome::error(platform::os_error_text(e.code()));
  }
}

}  // namespace

asio::awaitable<Outcome> read_bytes(CommandContext& c) {
  // A bad argument throws here, before a job exists. The job owns its path and doesn't touch c.
  auto read = [path = c.args().text("path")] {
    return file_outcome([&] {
      // The bytes reach the page as bytes (a Uint8Array).
      return Outcome(toolkit::Outcome::payload(toolkit::Payload::of_bytes(read_file(path))));
    });
  };
  co_return co_await runtime::spawn_blocking(c.app().blocking(), std::move(read));
}

asio::awaitable<Outcome> write_bytes(CommandContext& c) {
  auto write = [path = c.args().text("path"), bytes = c.args().bytes("bytes")] {
    return file_outcome([&] {
      replace_file(path, bytes);
      return Outcome::null();
    });
  };
  co_return co_await runtime::spawn_blocking(c.app().blocking(), std::move(write));
}

void register_core_commands(CommandTable& table) {
  // add throws for a name outside the contract or one that already has a body.
  table.add("read_bytes", read_bytes);
  table.add("write_bytes", write_bytes);
}

}  // namespace qvl::app
