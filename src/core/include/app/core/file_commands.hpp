#pragma once
// Whole-file access for the front end: read_bytes and write_bytes. The file
// work runs on the runtime's blocking pool, never on a worker thread.

#include "app/core/dispatch.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qvl::app {

// The file's bytes, read to its end. Other processes may keep reading,
// writing or deleting the file meanwhile. Throws std::system_error.
std::vector<std::uint8_t> read_file(const std::string& path);

// Replaces the file's contents: the bytes go to a new file in the same
// folder, which is flushed to disk and then renamed over the target, so a
// failure at any point leaves the old contents whole. An existing file keeps
// its permission bits; a symbolic link is followed and its target replaced.
// Throws std::system_error, or CommandError("failed to write whole buffer").
void replace_file(const std::string& path, std::span<const std::uint8_t> bytes);

// The commands; failures answer os_error_text(...) ("... (os error 2)").
asio::awaitable<Outcome> read_bytes(CommandContext& c);
asio::awaitable<Outcome> write_bytes(CommandContext& c);

}  // namespace qvl::app
