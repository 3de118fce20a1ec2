#include "remote/contract.hpp"

#include "screenkit/contract.hpp"

namespace qvl::remote {

std::vector<toolkit::CommandDesc> command_descriptions() {
  using namespace toolkit::describe;
  using K = toolkit::TypeKind;
  auto out = screenkit::screen_command_descriptions();
  out.push_back(command("update_service",
                        {arg("service_id", K::U8), arg("jar_data", K::Bytes), arg("host", K::Text, true),
                         arg("port", K::U16, true)},
                        of(K::Text)));
  return out;
}

std::vector<toolkit::EventDesc> event_descriptions() {
  return screenkit::screen_event_descriptions();
}

}  // namespace qvl::remote
