#pragma once
// Small text helpers: "{}" patterns (libstdc++ 12 has no <format>) and the
// tagged log lines of the application ("[tag] text").

#include <sstream>
#include <string>
#include <string_view>

namespace qvl::runtime {

namespace detail {
inline void append_arg(std::string& out, std::string_view s) { out.append(s); }
inline void append_arg(std::string& out, const std::string& s) { out.append(s); }
inline void append_arg(std::string& out, const char* s) { out.append(s); }
inline void append_arg(std::string& out, char c) { out.push_back(c); }
template <class T>
void append_arg(std::string& out, const T& v) {
  std::ostringstream os;
  if constexpr (sizeof(T) == 1 && std::is_integral_v<T>) {
    os << static_cast<int>(v);  // bytes print as numbers, not characters
  } else {
    os << v;
  }
  out.append(os.str());
}
}  // namespace detail

// Replaces each "{}" of `pattern`, in order, with the next argument; extra
// placeholders stay as they are.
template <class... Args>
std::string fmt_text(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  auto put_next = [&](const auto& arg) {
    auto pos = pattern.find("{}");
    if (pos == std::string_view::npos) return;
    out.append(pattern.substr(0, pos));
    detail::append_arg(out, arg);
    pattern.remove_prefix(pos + 2);
  };
  (put_next(args), ...);
  (void)put_next;
  out.append(pattern);
  return out;
}

// One whole line on standard output / standard error, never interleaved with
// another thread's line.
void log_line(std::string_view tag, std::string_view text);
void log_error(std::string_view tag, std::string_view text);

}  // namespace qvl::runtime
