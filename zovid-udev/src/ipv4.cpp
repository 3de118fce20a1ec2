/*
 * Converts between dotted IPv4 text and four octets; discovery_address_list puts each text through
 * the same strict parser and drops those it refuses.
 */
#include "zovid/ipv4.hpp"

namespace qvl::zovid {

std::optional<platform::Ipv4Bytes> parse_ipv4(std::string_view text) {
  platform::Ipv4Bytes out{};
  std::size_t pos = 0;
  for (int octet = 0; octet < 4; ++octet) {
    if (octet > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // Three digits at most, so value stays below 1000. A fourth digit is left over and fails the
    // dot or end check.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    const std::size_t digits = pos - start;
    if (digits == 0 || value > 255) return std::nullopt;
    // "0" passes but "010" does not, as some parsers would read it as octal.
    if (digits > 1 && text[start] == '0') return std::nullopt;
    out[static_cast<std::size_t>(octet)] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return out;
}

std::string format_ipv4(const platform::Ipv4Bytes& octets) {
  std::string out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(octets[i]);
  }
  return out;
}

std::vector<platform::Ipv4Bytes> discovery_address_list(const std::vector<std::string>& texts) {
  std::vector<platform::Ipv4Bytes> out;
  for (const auto& t : texts) {
    if (auto a = parse_ipv4(t)) out.push_back(*a);
  }
  return out;
}

}  // namespace qvl::zovid
