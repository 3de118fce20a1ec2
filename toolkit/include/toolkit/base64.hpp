#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding): byte payloads inside
// JSON events, and the updater's key and signature texts.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::toolkit {

// Appends the text of `data` to `out`; the space is reserved once.
void base64_encode_into(std::span<const std::uint8_t> data, std::string& out);
std::string base64_encode(std::span<const std::uint8_t> data);
// The text of a string's bytes.
std::string base64_encode(std::string_view data);

// Strict: padding where it belongs and nowhere else, no white space, zero
// bits below the padding (so one text means one byte string). Nothing on
// bad input.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace qvl::toolkit
