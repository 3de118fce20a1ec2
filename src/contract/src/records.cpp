#include "app/records.hpp"

namespace qvl::app {

std::string camel_case(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool up = false;
  for (char c : snake) {
    if (c == '_') {
      up = true;
      continue;
    }
    out.push_back(up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    up = false;
  }
  return out;
}

std::vector<RecordDesc> record_descriptions() {
  return {describe_record<Rect>(),           describe_record<ImageData>(),  describe_record<MouseData>(),
          describe_record<UploadProgress>(), describe_record<WifiClient>(), describe_record<Machine>(),
          describe_record<ExtConfig>(),      describe_record<InsideControlStatus>(),
          describe_record<AlarmStatus>(),    describe_record<LaserStatus>()};
}

}  // namespace qvl::app
