#pragma once
// The origin the front end is served from, and the test of a URL against
// it: for the shell and for our part of the web process, which links
// nothing of the shell (shell/wx/webext/). Each engine serves the embedded
// assets where it can (shell/wx/src/engine.hpp, page_origin()):
// - WebKitGTK: our own scheme, registered as secure, at qvl://app;
// - WebView2 through wx 3.2: a wxWebViewHandler is served only at its
//   virtual host over https, https://<scheme>.wxsite (wx 3.2 has no
//   SetVirtualHost to choose another), so https://qvl.wxsite. A qvl:// URL
//   would load nothing there.
// Both are secure contexts (local storage, Web Crypto, WebCodecs) and stay
// the same from one start to the next, so local storage survives a restart.

#include <cctype>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qvl::shell {

inline constexpr std::string_view app_scheme = "qvl";

class PageOrigin {
 public:
  constexpr explicit PageOrigin(std::string_view origin) : origin_(origin) {}

  // "qvl://app", "https://qvl.wxsite".
  constexpr std::string_view text() const { return origin_; }

  // True for the origin itself and every URL below it (scheme and host
  // compared case-insensitively), false for every other origin.
  bool holds(std::string_view url) const {
    if (url.size() < origin_.size()) return false;
    for (std::size_t i = 0; i < origin_.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != origin_[i]) return false;
    const auto rest = url.substr(origin_.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }

  // The URL a window opens for its content path: the entry page
  // ("index.html") at the origin's root, so the page's router starts at "/";
  // any other path below the origin.
  std::string start_url(std::string_view content_path) const {
    while (content_path.starts_with("/")) content_path.remove_prefix(1);
    if (content_path == "index.html") content_path = {};
    return std::string(origin_) + "/" + std::string(content_path);
  }

  // The percent-decoded path of a URL at this origin ("/" at least, without
  // query or fragment); nothing for any other URL.
  std::optional<std::string> path_of(std::string_view url) const {
    if (!holds(url)) return std::nullopt;
    auto rest = url.substr(origin_.size());
    rest = rest.substr(0, rest.find_first_of("?#"));
    std::string out;
    out.reserve(rest.size() + 1);
    if (rest.empty() || rest.front() != '/') out.push_back('/');
    auto hex = [](char c) {
      return c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
        out.push_back(static_cast<char>(hex(rest[i + 1]) * 16 + hex(rest[i + 2])));
        i += 2;
      } else {
        out.push_back(rest[i]);
      }
    }
    return out;
  }

 private:
  std::string_view origin_;
};

inline constexpr PageOrigin webkit_page_origin{"qvl://app"};
inline constexpr PageOrigin edge_page_origin{"https://qvl.wxsite"};

// The URL of a request at the Edge origin from the URI wx hands a handler's
// GetFile: "<scheme>:<path>" (the virtual host taken off), or the request's
// own https URL.
inline std::string edge_handler_url(std::string_view uri) {
  if (edge_page_origin.holds(uri)) return std::string(uri);
  std::string_view path = uri;
  if (uri.size() > app_scheme.size() && uri[app_scheme.size()] == ':') {
    bool scheme = true;
    for (std::size_t i = 0; i < app_scheme.size(); ++i)
      scheme = scheme && std::tolower(static_cast<unsigned char>(uri[i])) == app_scheme[i];
    if (scheme) path = uri.substr(app_scheme.size() + 1);
  }
  while (path.starts_with("/")) path.remove_prefix(1);
  return std::string(edge_page_origin.text()) + "/" + std::string(path);
}

}  // namespace qvl::shell
