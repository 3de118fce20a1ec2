#include "remote/state.hpp"

namespace qvl::remote {

void abort_session_tasks(SessionTasks& tasks) {
  if (tasks.ending) tasks.ending->store(true, std::memory_order_release);
  if (tasks.close_control) tasks.close_control();
  for (auto& handle : tasks.handles) handle.abort();
  tasks = SessionTasks{};
}

}  // namespace qvl::remote
