// What plug-in "remote" offers the page, described for the front end's
// generated bindings: the screen commands of the device plug-ins and the
// mirroring server's service update. Its events are the screen's
// ("video-frame", "video-ended").
#pragma once

#include "toolkit/describe.hpp"

#include <vector>

namespace qvl::remote {

std::vector<toolkit::CommandDesc> command_descriptions();
std::vector<toolkit::EventDesc> event_descriptions();

}  // namespace qvl::remote
