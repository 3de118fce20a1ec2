// What plug-in "tosk" offers the page: its commands, the records it answers
// and the events it sends, described for the front end's generated bindings
// (web/src/features/screen/plugin-commands.ts, with plug-in "remote"'s). The
// plug-ins' command tables take only the commands described here.
#pragma once

#include "toolkit/describe.hpp"

#include <vector>

namespace qvl::tosk {

// Every command of plug-in "tosk": the screen commands (screenkit/contract.hpp),
// the serial channel and the file transfers.
std::vector<toolkit::CommandDesc> command_descriptions();
// The screen's records (DeviceInfo, the video events) and the event records
// of the serial channel and the file transfers.
std::vector<toolkit::RecordDesc> record_descriptions();
// "video-frame", "video-ended", "push-progress", "pull-progress", "serial-data".
std::vector<toolkit::EventDesc> event_descriptions();

}  // namespace qvl::tosk
