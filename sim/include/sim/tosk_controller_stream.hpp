// Real H.264 for the simulated controller: made by ffmpeg at test time and
// cut into the messages the controller sends (one NAL unit each, start code
// included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sim {

using Bytes = std::vector<std::uint8_t>;

struct H264Options {
  unsigned width = 1080;
  unsigned height = 1920;
  unsigned fps = 30;
  double seconds = 5;
  unsigned bitrate_kbps = 0;  // 0: the encoder's default rate control
  unsigned gop = 30;
  unsigned slices = 1;   // slices per picture (more than 1: one message per slice)
  // Above 0: slices are cut by size, at most this many bytes each, as a
  // controller that cuts by size does (a small picture one slice, a large
  // one several), each slice a message of its own.
  unsigned slice_max_size = 0;
  // Above 0: the screen is one still colour for this long before the test
  // pattern starts moving.
  double still_seconds = 0;
  // One key frame only, at the start: no periodic ones, none at a scene change.
  bool single_keyframe = false;
  unsigned bframes = 0;  // B-frames between reference pictures
  // Above 0: the picture's number (in display order, from 0) drawn across the
  // top as that many white-or-black squares, lowest bit on the left, so a
  // screenshot tells which picture is shown.
  unsigned number_bits = 0;
};

// True when an ffmpeg program can be run here.
bool ffmpeg_available();

// Runs ffmpeg (testsrc2, after a still colour when asked; libx264, B-frames
// and slices per picture as given, SEI and access unit delimiters removed).
// An error text when it fails.
std::optional<std::string> make_h264(const std::filesystem::path& out, const H264Options& options);
// make_h264, then the file's bytes; nothing, with `error` set, when either fails.
std::optional<Bytes> make_h264_bytes(const std::filesystem::path& out, const H264Options& options, std::string& error);

// A stream made in a temporary folder of its own (removed again) and cut
// into its messages; nothing, with `error` set, when it fails.
std::optional<std::vector<Bytes>> make_h264_messages(const H264Options& options, std::string& error);

// The Annex-B stream's NAL units, each with its own start code.
std::vector<Bytes> split_annex_b(const Bytes& stream);
std::optional<Bytes> read_file(const std::filesystem::path& path);

// NAL unit type of a message (after its start code), or -1.
int nal_type(const Bytes& message);

// One past the last message of the picture that starts at `pos`: the
// parameter sets before it, its first slice, and every slice after that
// whose first_mb_in_slice is above 0 (the rest of the same picture).
std::size_t picture_end(const std::vector<Bytes>& stream, std::size_t pos);

// True when ffmpeg decodes the file with no error report; `errors` gets what
// it printed.
bool ffmpeg_decodes_cleanly(const std::filesystem::path& file, std::string* errors = nullptr);

}  // namespace qvl::sim
