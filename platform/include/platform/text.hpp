#pragma once
// Text the system hands over or takes in its own form: UTF-16 on Windows,
// bytes elsewhere.

#include <filesystem>
#include <string>
#include <string_view>

namespace qvl::platform {

// UTF-8 to and from the UTF-16 of Windows calls; ill-formed input becomes
// U+FFFD. Defined on Windows only, for the Windows files.
std::wstring widen_utf8(std::string_view s);
std::string narrow_utf8(std::wstring_view w);

// A path from UTF-8 text, and a path's text as UTF-8 (on POSIX its bytes as
// they are: callers that show them sanitize them).
std::filesystem::path path_from_utf8(const std::string& utf8);
std::string path_to_utf8(const std::filesystem::path& path);

// Letter or digit of any script, from the C library's Unicode tables (on
// Windows only the Basic Multilingual Plane: wint_t is 16 bits wide there).
bool is_unicode_alnum(char32_t cp);

}  // namespace qvl::platform
