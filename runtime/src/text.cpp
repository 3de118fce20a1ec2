#include "runtime/text.hpp"

#include <cstdio>
#include <mutex>

namespace qvl::runtime {

namespace {
std::mutex& log_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* f, std::string_view tag, std::string_view text) {
  std::string line;
  line.reserve(tag.size() + text.size() + 4);
  line.push_back('[');
  line.append(tag);
  line.append("] ");
  line.append(text);
  line.push_back('\n');
  std::lock_guard g(log_mutex());
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}
}  // namespace

void log_line(std::string_view tag, std::string_view text) { write_line(stdout, tag, text); }
void log_error(std::string_view tag, std::string_view text) { write_line(stderr, tag, text); }

}  // namespace qvl::runtime
