#include "sim/tosk_controller_stream.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/pipe.hpp"
#include "platform/process.hpp"

namespace qvl::sim {
namespace {

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

bool ffmpeg_available() {
  FILE* p = platform::open_command_pipe("ffmpeg -nostdin -version 2>&1");
  if (!p) return false;
  char buf[256];
  std::string output;
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  return platform::close_command_pipe(p) == 0 && output.rfind("ffmpeg version", 0) == 0;
}

std::optional<std::string> make_h264(const std::filesystem::path& out, const H264Options& o) {
  std::ostringstream cmd;
  const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
  cmd << "ffmpeg -nostdin -v error -y -f lavfi -i ";
  if (o.still_seconds > 0) {
    cmd << "\"color=c=0x204080:size=" << size << ":rate=" << o.fps << ":duration=" << o.still_seconds
        << "[still];testsrc2=size=" << size << ":rate=" << o.fps << "[busy];[still][busy]concat=n=2:v=1:a=0\"";
  } else {
    cmd << "testsrc2=size=" << size << ":rate=" << o.fps;
  }
  const unsigned gop = o.single_keyframe ? static_cast<unsigned>(o.seconds * o.fps) + 1 : o.gop;
  cmd << " -t " << o.seconds << " -c:v libx264 -preset veryfast -pix_fmt yuv420p -bf " << o.bframes << " -g " << gop
      << " -x264-params sliced-threads=0";
  if (o.single_keyframe) cmd << ":scenecut=0";
  if (o.slice_max_size > 0) cmd << ":slice-max-size=" << o.slice_max_size;
  else if (o.slices > 1) cmd << ":slices=" << o.slices;
  if (o.number_bits > 0) {
    const unsigned side = o.width / o.number_bits;
    cmd << " -vf \"drawbox=x=0:y=0:w=" << o.width << ":h=" << side << ":color=black:t=fill";
    for (unsigned k = 0; k < o.number_bits; ++k) {
      cmd << ",drawbox=x=" << k * side << ":y=0:w=" << side << ":h=" << side << ":color=white:t=fill:enable='mod(floor(n/"
          << (1u << k) << "),2)'";
    }
    cmd << "\"";
  }
  if (o.bitrate_kbps) cmd << " -b:v " << o.bitrate_kbps << "k -maxrate " << o.bitrate_kbps << "k -bufsize " << o.bitrate_kbps << "k";
  cmd << " -bsf:v 'filter_units=remove_types=6|9' -f h264 " << quoted(out.string()) << " 2>&1";
  FILE* p = platform::open_command_pipe(cmd.str());
  if (!p) return std::string("ffmpeg could not be started");
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  int status = platform::close_command_pipe(p);
  if (status != 0) return "ffmpeg failed: " + output;
  return std::nullopt;
}

std::optional<Bytes> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<Bytes> make_h264_bytes(const std::filesystem::path& out, const H264Options& options, std::string& error) {
  if (auto e = make_h264(out, options)) {
    error = *e;
    return std::nullopt;
  }
  auto bytes = read_file(out);
  if (!bytes) error = "cannot read " + out.string();
  return bytes;
}

std::optional<std::vector<Bytes>> make_h264_messages(const H264Options& options, std::string& error) {
  static std::atomic<unsigned> made{0};
  const auto dir = std::filesystem::temp_directory_path() /
                   ("qvl-h264-" + std::to_string(platform::process_id()) + "-" + std::to_string(made++));
  std::filesystem::create_directories(dir);
  auto bytes = make_h264_bytes(dir / "stream.h264", options, error);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!bytes) return std::nullopt;
  return split_annex_b(*bytes);
}

std::vector<Bytes> split_annex_b(const Bytes& s) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<Bytes> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(starts[k]), s.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

int nal_type(const Bytes& m) {
  std::size_t off;
  if (m.size() > 3 && m[0] == 0 && m[1] == 0 && m[2] == 1) off = 3;
  else if (m.size() > 4 && m[0] == 0 && m[1] == 0 && m[2] == 0 && m[3] == 1) off = 4;
  else return -1;
  return m[off] & 0x1F;
}

namespace {

// A slice that does not begin its picture: first_mb_in_slice is ue(v), so a
// leading 1 bit reads as 0.
bool continues_picture(const Bytes& m) {
  const int type = nal_type(m);
  if (type != 1 && type != 5) return false;
  const std::size_t header = m[2] == 1 ? 3 : 4;
  return m.size() > header + 1 && (m[header + 1] & 0x80) == 0;
}

}  // namespace

std::size_t picture_end(const std::vector<Bytes>& stream, std::size_t pos) {
  while (pos < stream.size()) {
    const int type = nal_type(stream[pos++]);
    if (type == 1 || type == 5) break;
  }
  while (pos < stream.size() && continues_picture(stream[pos])) ++pos;
  return pos;
}

bool ffmpeg_decodes_cleanly(const std::filesystem::path& file, std::string* errors) {
  const std::string cmd = "ffmpeg -nostdin -v error -err_detect +crccheck+bitstream -f h264 -i " + quoted(file.string()) +
                          " -f null - 2>&1";
  FILE* p = platform::open_command_pipe(cmd);
  if (!p) return false;
  std::string output;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) output += buf;
  int status = platform::close_command_pipe(p);
  if (errors) *errors = output;
  return status == 0 && output.empty();
}

}  // namespace qvl::sim
