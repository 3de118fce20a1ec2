#pragma once
// Strict dotted-decimal IPv4 addresses: exactly four decimal octets 0..255,
// no leading zeros (so nothing can be misread as octal), no signs, no
// blanks, nothing before or after.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipv4.hpp"

namespace qvl::zovid {

std::optional<platform::Ipv4Bytes> parse_ipv4(std::string_view text);

// The four octets in decimal joined by dots, first octet first.
std::string format_ipv4(const platform::Ipv4Bytes& octets);

// The texts that read as IPv4 addresses, in their order; every other text
// (host names, IPv6, malformed) is dropped silently.
std::vector<platform::Ipv4Bytes> discovery_address_list(const std::vector<std::string>& texts);

}  // namespace qvl::zovid
