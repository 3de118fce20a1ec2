#pragma once
// Design-file upload: the header frame on the control connection, then the
// file's raw bytes on a second TCP connection to port 12811, with progress.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "zovid/codec.hpp"

namespace qvl::zovid {

inline constexpr std::uint16_t FILE_DATA_PORT = 12811;
inline constexpr std::size_t UPLOAD_PIECE_SIZE = 1448;
inline constexpr std::size_t DRAIN_READ_SIZE = 32;
// How long the machine may take to close the data connection after the last
// byte before the upload counts as not confirmed.
inline constexpr std::chrono::seconds UPLOAD_CONFIRM_TIMEOUT{30};
// How long the machine may take no byte of the file while it has some to
// take; a machine that stops reading keeps the connection alive with TCP's
// zero-window probes, so without this the upload would never end.
inline constexpr std::chrono::seconds UPLOAD_STALL_TIMEOUT{30};

inline constexpr const char* UNSUPPORTED_EXTENSION_TEXT = "Unsupported file extension";

// "the machine stopped taking data (nothing taken for 30 s)" for 30 s.
std::string upload_stalled_text(std::chrono::steady_clock::duration limit);

// ttf shx dmf jsf -> Font, png jpg bmp -> Image, plt dxf ai -> Vector, any
// other (or empty) -> Unsupported; ASCII capitals compare as small letters.
FileKind file_kind_from_extension(std::string_view extension);

// The part of `file_name` after its last dot; empty when there is no dot or
// the only dot is the first character.
std::string_view extension_of(std::string_view file_name);

// The bare file name of `path` as UTF-8; what is not valid Unicode in it
// becomes U+FFFD.
std::string file_name_text(const std::filesystem::path& path);

// Sends one progress report whenever the rounded percent changes: at most
// 101 per upload, non-decreasing. The first report always goes out.
class UploadProgressReporter {
 public:
  using Emit = std::function<void(const std::string& file_name, std::uint8_t percent)>;
  UploadProgressReporter(std::string file_name, Emit emit)
      : file_name_(std::move(file_name)), emit_(std::move(emit)) {}

  // 100 for an empty file; else min(sent, total) / total in percent, halves
  // rounded away from zero.
  static std::uint8_t percent_of(std::uint64_t sent, std::uint64_t total);
  void report(std::uint64_t sent, std::uint64_t total);

 private:
  std::string file_name_;
  Emit emit_;
  std::uint8_t last_percent_ = 255;
};

struct UploadOptions {
  std::chrono::seconds command_timeout{5};
  std::chrono::steady_clock::duration confirm_timeout = UPLOAD_CONFIRM_TIMEOUT;
  std::chrono::steady_clock::duration stall_timeout = UPLOAD_STALL_TIMEOUT;
  std::uint16_t data_port = FILE_DATA_PORT;
};

}  // namespace qvl::zovid
