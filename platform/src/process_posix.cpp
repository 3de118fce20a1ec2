#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace qvl::platform {

std::uint32_t process_id() { return static_cast<std::uint32_t>(getpid()); }

bool running_under_wine() { return false; }

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_memory_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

namespace {

struct ThreadStart {
  const char* name;
  void (*entry)(void*);
  void* arg;
};

}  // namespace

bool run_on_thread(std::size_t stack_bytes, const char* name, void (*entry)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  ThreadStart start{name, entry, arg};
  pthread_t t{};
  auto body = [](void* p) -> void* {
    auto* s = static_cast<ThreadStart*>(p);
    pthread_setname_np(pthread_self(), s->name);
    s->entry(s->arg);
    return nullptr;
  };
  ok = ok && pthread_create(&t, &attr, body, &start) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  pthread_join(t, nullptr);
  return true;
}

}  // namespace qvl::platform
