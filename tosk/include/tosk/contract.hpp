// What the device plug-ins offer the page: their commands, the records they
// answer and the events they send, described for the front end's generated
// bindings (web/src/features/screen/plugin-commands.ts). The plug-ins' command
// tables take only the commands described here.
#pragma once

#include "toolkit/describe.hpp"

#include <vector>

namespace qvl::tosk {

// The screen commands both device plug-ins answer, in the page's order:
// connect_device … create_uhid_keyboard.
std::vector<toolkit::CommandDesc> screen_command_descriptions();
// Every command of plug-in "tosk": the screen commands, the serial channel
// and the file transfers.
std::vector<toolkit::CommandDesc> command_descriptions();
// DeviceInfo and the event records.
std::vector<toolkit::RecordDesc> record_descriptions();
// "video-frame", "video-ended", "push-progress", "pull-progress", "serial-data".
std::vector<toolkit::EventDesc> event_descriptions();

}  // namespace qvl::tosk
