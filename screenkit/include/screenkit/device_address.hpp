#pragma once
// The port of a device's address ("host:port"), as both device plug-ins
// read it from connect_device's serial.

#include <cstdint>
#include <optional>
#include <string_view>

namespace qvl::screenkit {

// Decimal 0-65535, one leading '+' allowed; nullopt for anything else.
std::optional<std::uint16_t> parse_port_text(std::string_view text);

}  // namespace qvl::screenkit
