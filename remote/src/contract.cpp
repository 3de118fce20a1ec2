#include "remote/contract.hpp"

#include "screenkit/contract.hpp"

namespace qvl::remote {

using toolkit::TypeDesc;
using toolkit::TypeKind;

std::vector<toolkit::CommandDesc> command_descriptions() {
  auto out = screenkit::screen_command_descriptions();
  auto of = [](TypeKind kind) { return TypeDesc{kind, {}, {}}; };
  out.push_back(toolkit::CommandDesc{"update_service",
                                     true,
                                     {{"service_id", of(TypeKind::U8), false},
                                      {"jar_data", of(TypeKind::Bytes), false},
                                      {"host", of(TypeKind::Text), true},
                                      {"port", of(TypeKind::U16), true}},
                                     of(TypeKind::Text),
                                     {}});
  return out;
}

std::vector<toolkit::EventDesc> event_descriptions() {
  return screenkit::screen_event_descriptions();
}

}  // namespace qvl::remote
