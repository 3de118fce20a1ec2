/*
 * Reads and writes whole files for two commands, with the disk work on a blocking thread so the
 * event loop goes on. Each coroutine collects its arguments into a local job, awaits the work and
 * hands back the outcome left in the job.
 */
#include "app/file_commands.hpp"

#include "platform/file.hpp"
#include "runtime/os_error.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>
#include <system_error>

namespace qvl::app {

std::vector<std::uint8_t> read_file(const std::string& path) { return platform::read_file(path); }

// NothingWritten leaves as a CommandError with the same text; other exceptions pass through
// unchanged, a std::system_error as far as file_outcome.
void replace_file(const std::string& path, std::span<const std::uint8_t> bytes) {
  try {
    platform::replace_file(path, bytes);
  } catch (const platform::NothingWritten& e) {
    throw CommandError(e.what());
  }
}

namespace {

// Answers a std::system_error with the system's text for its code; other exceptions leave the job.
template <class F>
Outcome file_outcome(F&& f) {
  try {
    return f();
  } catch (const std::system_error& e) {
    return Outcome::error(runtime::os_error_text(e.code()));
  }
}

}  // namespace

// The blocking job only captures a pointer to state in this frame, which
// outlives it: g++ 12 destroys the captures of a lambda handed through
// spawn_blocking twice when they own memory.
asio::awaitable<Outcome> read_bytes(CommandContext& c) {
  struct Job {
    std::string path;
    Outcome out = Outcome::null();
  } job{c.args().text("path")};
  Job* j = &job;
  co_await runtime::spawn_blocking(c.app().blocking(), [j] {
    j->out = file_outcome([&] {
      std::vector<std::uint8_t> bytes = read_file(j->path);
      std::string json;
      write_byte_array(json, bytes);
      return Outcome::json(std::move(json));
    });
  });
  co_return std::move(job.out);
}

asio::awaitable<Outcome> write_bytes(CommandContext& c) {
  struct Job {
    std::string path;
    std::vector<std::uint8_t> bytes;
    Outcome out = Outcome::null();
  } job;
  // The arguments are taken out here, before the blocking work starts, so that work does not touch
  // c.
  job.path = c.args().text("path");
  job.bytes = c.args().bytes("bytes");
  Job* j = &job;
  co_await runtime::spawn_blocking(c.app().blocking(), [j] {
    j->out = file_outcome([&] {
      replace_file(j->path, j->bytes);
      return Outcome::null();
    });
  });
  co_return std::move(job.out);
}

void register_core_commands(CommandTable& table) {
  table.add("read_bytes", read_bytes);
  table.add("write_bytes", write_bytes);
}

}  // namespace qvl::app
