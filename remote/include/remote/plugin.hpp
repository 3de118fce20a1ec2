// Plug-in "remote": mirroring sessions of older controllers, their input
// commands and the updater-service upload.
#pragma once

#include "shell/plugin.hpp"

namespace qvl::remote {

shell::Plugin make_plugin();

}  // namespace qvl::remote
