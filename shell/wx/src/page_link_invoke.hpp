#pragma once
// The application's reading of an invoke body the page sent as a memory file
// (page_link.hpp): apart from page_link.hpp, which our part of the web
// process shares and which knows nothing of the bridge.

#include "shell/bridge.hpp"

namespace qvl::shell::page_link {

// The invoke in the memory file `fd` (negative: none came), read as a POSTed
// body is: each array straight into its own buffer, with the same limit and
// refusals. Never throws; `fd` stays open.
InvokeBody read_invoke_file(int fd);

}  // namespace qvl::shell::page_link
