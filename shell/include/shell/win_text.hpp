#pragma once
// UTF-8 to and from the UTF-16 of Windows calls. Defined on Windows only
// (shell/src/process_win.cpp), for the Windows files of the shell.

#include <string>
#include <string_view>

namespace qvl::shell {

std::wstring widen_utf8(std::string_view s);
std::string narrow_utf8(std::wstring_view w);

}  // namespace qvl::shell
