#include "tosk/contract.hpp"

#include "screenkit/contract.hpp"

namespace qvl::tosk {

using toolkit::ArgDesc;
using toolkit::CommandDesc;
using toolkit::FieldDesc;
using toolkit::RecordDesc;
using toolkit::TypeDesc;
using toolkit::TypeKind;

namespace {

TypeDesc of(TypeKind kind) { return TypeDesc{kind, {}, {}}; }
ArgDesc arg(const char* name, TypeKind kind, bool optional = false) { return ArgDesc{name, of(kind), optional}; }
CommandDesc command(const char* name, std::vector<ArgDesc> args, TypeDesc result, const char* doc = "") {
  return CommandDesc{name, true, std::move(args), std::move(result), doc};
}
FieldDesc field(const char* name, TypeKind kind, const char* doc = "") { return FieldDesc{name, of(kind), doc}; }
RecordDesc rec(const char* name, std::vector<FieldDesc> fields) {
  return RecordDesc{name, std::string("tosk::") + name, std::move(fields), false, {}};
}

}  // namespace

std::vector<CommandDesc> command_descriptions() {
  using K = TypeKind;
  const TypeDesc null = of(K::Null);
  auto out = screenkit::screen_command_descriptions();
  out.push_back(command("serial_open", {arg("port", K::Text), arg("baud", K::U32), arg("serial", K::Text, true)}, null));
  out.push_back(command("serial_write", {arg("data", K::Bytes)}, null));
  out.push_back(command("serial_close", {}, null));
  out.push_back(command("push_file",
                        {arg("local_path", K::Text), arg("remote_path", K::Text), arg("serial", K::Text, true)},
                        of(K::U64), "Sends a local file to the device; answers the bytes sent."));
  out.push_back(command("pull_file",
                        {arg("remote_path", K::Text), arg("local_path", K::Text), arg("serial", K::Text, true)},
                        of(K::U64), "Fetches a device file into a new local file; answers the bytes received."));
  return out;
}

std::vector<RecordDesc> record_descriptions() {
  using K = TypeKind;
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
