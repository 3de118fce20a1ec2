// Reading a message from the page. Invokes can carry very large byte
// arrays (a 64 MiB package is 64 M numbers): a JSON DOM of them takes about
// 16 bytes a number, so a long array of integers 0..255 directly under
// "args" is kept as one binary value of packed bytes instead, for the
// plug-ins whose argument readers take one (Plugin::takes_packed_bytes).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace qvl::shell::detail {

// Arrays shorter than this stay arrays.
inline constexpr std::size_t PACKED_ARRAY_MIN = 1024;

// The message's JSON value; a discarded value when the text is not JSON.
nlohmann::json parse_page_message(std::string_view text);

// Turns the packed values of an invoke's arguments back into arrays, for a
// dispatcher that reads arrays only.
void unpack_byte_arrays(nlohmann::json& args);

}  // namespace qvl::shell::detail
