// The reader of an invoke body with byte arrays (what the page POSTs or
// hands over through the page link), read piece by piece as from a memory
// file. It never reads more bytes than the body holds, and each of them at
// most once; every array it gives is the span of
// the body its placeholder names (checked against the header as nlohmann
// reads it), and a body it takes is written again by invoke_body() and read
// back the same. The first byte picks the size: a body of exactly the input,
// or one just above the limit whose bytes past the input are zeros (read
// piece by piece, never held), which is refused, its header kept.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/bridge.hpp"

namespace {

using nlohmann::json;
using qvl::shell::invoke_body_max;
using qvl::shell::read_invoke_body;

constexpr std::size_t header_max = 1024;

std::uint32_t header_length(std::string_view body) {
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(body[static_cast<std::size_t>(i)])} << (8 * i);
  return n;
}

// The arrays the header names, as the body holds them, by key; nothing
// when the header does not name them plainly.
void check_arrays(std::string_view body, const json& got) {
  const std::size_t n = header_length(body);
  const auto header = json::parse(body.substr(4, n), nullptr, false);
  if (!header.is_object() || !header.contains("args") || !header["args"].is_object()) return;
  const auto data = body.substr(4 + n);
  const auto& blobs = header.value("blobs", json::array());
  for (const auto& [key, value] : header["args"].items()) {
    if (!value.is_object() || value.size() != 1 || !value.contains("__bytes")) continue;
    const auto& span = blobs.at(value["__bytes"].get<std::size_t>());
    const auto off = span[0].get<std::size_t>(), len = span[1].get<std::size_t>();
    const auto& bytes = got["args"].at(key);
    if (!bytes.is_binary() || bytes.get_binary().size() != len) std::abort();
    if (len && std::memcmp(bytes.get_binary().data(), data.data() + off, len) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool large = data[0] % 4 == 3;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The header's JSON is the page intake's (shell_intake_fuzz); here it stays
  // short, so the search goes to the layout: spans, references, lengths.
  if (input.size() >= 4 && header_length(input) > header_max) return 0;
  const std::size_t body_size = large ? invoke_body_max + 1 + data[0] / 4 : input.size();
  std::size_t bytes_read = 0;
  std::vector<bool> seen(input.size() + 1, false);
  auto piecewise = [&](std::size_t offset, std::span<char> out) {
    if (offset > body_size || out.size() > body_size - offset) return false;
    bytes_read += out.size();
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto at = offset + i;
      if (at < input.size()) {
        if (seen[at]) std::abort();  // a byte read twice
        seen[at] = true;
      }
      out[i] = at < input.size() ? input[at] : '\0';
    }
    return true;
  };
  const auto got = read_invoke_body(body_size, piecewise);
  if (bytes_read > body_size) std::abort();
  if (large) {
    if (got.error != qvl::shell::invoke_body_too_large(body_size) && !got.error.starts_with("the invoke body"))
      std::abort();
    if (got.error.empty()) std::abort();
    return 0;
  }
  if (!got.error.empty()) {
    if (!got.message.is_null() && !got.message.is_object()) std::abort();
    return 0;
  }
  if (!got.message.is_object() || got.message.contains("blobs")) std::abort();
  // What is left to check concerns the byte arrays.
  const auto args = got.message.find("args");
  if (args == got.message.end() || !args->is_object()) return 0;
  bool arrays = false;
  for (const auto& [key, value] : args->items()) arrays = arrays || value.is_binary();
  if (!arrays) return 0;
  check_arrays(input, got.message);
  // Written again as the page would and read back: the same invoke.
  const auto again = read_invoke_body(qvl::shell::invoke_body(got.message));
  if (!again.error.empty() || again.message != got.message) std::abort();
  return 0;
}
