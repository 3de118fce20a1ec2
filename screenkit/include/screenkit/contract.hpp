// What both device plug-ins offer the page for the screen, described for the
// front end's generated bindings (web/src/features/screen/plugin-commands.ts):
// the screen commands, the records they answer and send, and the events.
#pragma once

#include "toolkit/args.hpp"
#include "toolkit/describe.hpp"

#include <string>
#include <vector>

namespace qvl::screenkit {

// The screen commands both device plug-ins answer, in the page's order:
// connect_device … create_uhid_keyboard.
std::vector<toolkit::CommandDesc> screen_command_descriptions();
// DeviceInfo, VideoFrameEvent, VideoEndedEvent.
std::vector<toolkit::RecordDesc> screen_record_descriptions();
// "video-frame", "video-ended".
std::vector<toolkit::EventDesc> screen_event_descriptions();

// connect_device's `serial` (the device's address). The stream settings are
// read and checked like every argument, then unused. Throws ArgError.
std::string connect_device_serial(const toolkit::ArgReader& args);

}  // namespace qvl::screenkit
