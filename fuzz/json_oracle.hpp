#pragma once
// What the fuzz targets of JSON readers need to use nlohmann as the oracle.

#include <cstddef>
#include <string_view>

namespace qvl::fuzz {

// nlohmann refuses a \u escape of an unpaired surrogate, which JSON's grammar
// allows (and scripts read): where one may be, its refusal proves nothing.
inline bool has_surrogate_escape(std::string_view t) {
  for (std::size_t i = 0; i + 2 < t.size(); ++i)
    if (t[i] == '\\' && t[i + 1] == 'u' && (t[i + 2] == 'd' || t[i + 2] == 'D')) return true;
  return false;
}

// nlohmann also refuses a number beyond a double's range ("3E1662"), which
// the grammar allows (scripts read Infinity). Any exponent or a long run of
// digits may be one.
inline bool may_overflow_double(std::string_view t) {
  std::size_t run = 0;
  for (char c : t) {
    if (c == 'e' || c == 'E') return true;
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run > 300) return true;
  }
  return false;
}

// True when nlohmann's refusal of `t` may come from one of the two above.
inline bool nlohmann_may_refuse_valid(std::string_view t) { return has_surrogate_escape(t) || may_overflow_double(t); }

}  // namespace qvl::fuzz
