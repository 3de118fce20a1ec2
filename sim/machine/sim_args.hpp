// The command line of the window tests' simulated peers.
#pragma once

#include <string>

#include "sim/tosk_controller_stream.hpp"

namespace qvl::sim_machine {

// The word after `name`, or `fallback` when it is not given.
inline std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

inline bool flag(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

// The test pattern's --width, --height, --fps, --seconds, --slices,
// --slice-max-size, --still-seconds, --bframes and --number-bits over
// `defaults`; a key frame every second, or with --keyframes-on-request one
// only, at the start (the controller then starts over there when asked).
inline sim::H264Options h264_options(int argc, char** argv, sim::H264Options defaults) {
  sim::H264Options h = defaults;
  h.width = static_cast<unsigned>(std::stoul(arg(argc, argv, "--width", std::to_string(defaults.width))));
  h.height = static_cast<unsigned>(std::stoul(arg(argc, argv, "--height", std::to_string(defaults.height))));
  h.fps = static_cast<unsigned>(std::stoul(arg(argc, argv, "--fps", std::to_string(defaults.fps))));
  h.seconds = std::stod(arg(argc, argv, "--seconds", std::to_string(defaults.seconds)));
  h.slices = static_cast<unsigned>(std::stoul(arg(argc, argv, "--slices", std::to_string(defaults.slices))));
  h.bframes = static_cast<unsigned>(std::stoul(arg(argc, argv, "--bframes", std::to_string(defaults.bframes))));
  h.number_bits = static_cast<unsigned>(std::stoul(arg(argc, argv, "--number-bits", std::to_string(defaults.number_bits))));
  h.slice_max_size = static_cast<unsigned>(std::stoul(arg(argc, argv, "--slice-max-size", std::to_string(defaults.slice_max_size))));
  h.still_seconds = std::stod(arg(argc, argv, "--still-seconds", std::to_string(defaults.still_seconds)));
  h.single_keyframe = flag(argc, argv, "--keyframes-on-request");
  h.gop = h.fps;
  return h;
}

}  // namespace qvl::sim_machine
