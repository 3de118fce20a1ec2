#include "tosk/contract.hpp"

#include "screenkit/contract.hpp"

namespace qvl::tosk {

std::vector<toolkit::CommandDesc> command_descriptions() {
  using namespace toolkit::describe;
  using K = toolkit::TypeKind;
  const auto null = of(K::Null);
  auto out = screenkit::screen_command_descriptions();
  out.push_back(command("serial_open", {arg("port", K::Text), arg("baud", K::U32), arg("serial", K::Text, true)}, null));
  out.push_back(command("serial_write", {arg("data", K::Bytes)}, null));
  out.push_back(command("serial_close", {}, null));
  out.push_back(command("request_keyframe", {}, null,
                        "Asks the controller for a key frame through the link's back-off (the page dropped a picture)."));
  out.push_back(command("push_file",
                        {arg("local_path", K::Text), arg("remote_path", K::Text), arg("serial", K::Text, true)},
                        of(K::U64), "Sends a local file to the device; answers the bytes sent."));
  out.push_back(command("pull_file",
                        {arg("remote_path", K::Text), arg("local_path", K::Text), arg("serial", K::Text, true)},
                        of(K::U64), "Fetches a device file into a new local file; answers the bytes received."));
  return out;
}

std::vector<toolkit::RecordDesc> record_descriptions() {
  using namespace toolkit::describe;
  using K = toolkit::TypeKind;
  auto rec = [](const char* name, std::vector<toolkit::FieldDesc> fields) {
    return record_in("tosk::", name, std::move(fields));
  };
  auto out = screenkit::screen_record_descriptions();
  out.push_back(rec("PushProgressEvent", {field("path", K::Text), field("acked", K::U64), field("size", K::U64)}));
  out.push_back(rec("PullProgressEvent", {field("path", K::Text), field("received", K::U64), field("size", K::U64)}));
  out.push_back(rec("SerialDataEvent", {field("data", K::Text), field("error", K::Bool)}));
  return out;
}

std::vector<toolkit::EventDesc> event_descriptions() {
  auto out = screenkit::screen_event_descriptions();
  out.insert(out.end(), {{"push-progress", "PushProgressEvent"},
                         {"pull-progress", "PullProgressEvent"},
                         {"serial-data", "SerialDataEvent"}});
  return out;
}

}  // namespace qvl::tosk
