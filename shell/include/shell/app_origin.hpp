#pragma once
// The origin the front end is served from, and the test of a URL against
// it: for the shell and for our part of the web process, which links
// nothing of the shell (shell/wx/webext/).

#include <cctype>
#include <cstddef>
#include <string_view>

namespace qvl::shell {

inline constexpr std::string_view app_scheme = "qvl";
inline constexpr std::string_view app_origin = "qvl://app";

// True for "qvl://app" and "qvl://app/..." (scheme and host compared
// case-insensitively), false for every other origin.
inline bool is_app_url(std::string_view url) {
  if (url.size() < app_origin.size()) return false;
  for (std::size_t i = 0; i < app_origin.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != app_origin[i]) return false;
  const auto rest = url.substr(app_origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace qvl::shell
