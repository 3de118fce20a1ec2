/*
 * Gathers the descriptions of the ten contract records into one list, each derived from its type
 * by describe_record.
 */
#include "app/contract/records.hpp"

namespace qvl::app {

// The order matters to records_test.cpp, which picks entries by index.
std::vector<RecordDesc> record_descriptions() {
  return {describe_record<Rect>(),           describe_record<ImageData>(),  describe_record<MouseData>(),
          describe_record<UploadProgress>(), describe_record<WifiClient>(), describe_record<Machine>(),
          describe_record<ExtConfig>(),      describe_record<InsideControlStatus>(),
          describe_record<AlarmStatus>(),    describe_record<LaserStatus>()};
}

}  // namespace qvl::app
