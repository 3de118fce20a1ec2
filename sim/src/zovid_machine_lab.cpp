/*
 * Builds throwaway network namespaces by running the ip tool, joins them with veth pairs and
 * bridges, and runs functions inside them. The constructor clears away namespaces whose owning
 * process is gone, add_namespace records each one it makes, and the destructor deletes those
 * newest first. A namespace must exist before links and addresses can be put in it. On systems
 * other than Linux, unavailable_reason says so and the building calls throw.
 */
#include "sim/zovid_machine_lab.hpp"

#include <stdexcept>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#endif

namespace qvl::sim {

#ifdef __linux__

namespace {

constexpr const char* kPrefix = "qvlz-";

// Output is discarded, so the exception carries the command but not the tool's own message.
void shell(const std::string& cmd) {
  const std::string quiet = cmd + " >/dev/null 2>&1";
  if (std::system(quiet.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

}  // namespace

std::optional<std::string> MachineLab::unavailable_reason() {
  if (geteuid() != 0) return "network namespaces need root";
  if (std::system("ip -V >/dev/null 2>&1") != 0) return "the ip tool (iproute2) is missing";
  return std::nullopt;
}

MachineLab::MachineLab() : prefix_(std::string(kPrefix) + std::to_string(getpid()) + "-") {
  std::error_code ec;
  // With an error code passed in, a missing directory gives an empty loop instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    // Reads the owner's process id from the name: for qvlz-4120-a, strtol stops at the second dash
    // and gives 4120.
    const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kPrefix), nullptr, 10);
    // Signal 0 only tests whether the process exists. ESRCH means it does not; a failure for lack
    // of permission means it does, so its namespace stays.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::system(("ip netns del " + name + " >/dev/null 2>&1").c_str());
    }
  }
}

MachineLab::~MachineLab() {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::system(("ip netns del " + *it + " >/dev/null 2>&1").c_str());
  }
}

std::string MachineLab::add_namespace(const std::string& tag) {
  const std::string name = prefix_ + tag;
  shell("ip netns add " + name);
  // Recorded before the loopback is raised, so the destructor still deletes the namespace if that
  // step throws.
  made_.push_back(name);
  ip(name, "link set lo up");
  return name;
}

void MachineLab::ip(const std::string& ns, const std::string& args) { shell("ip -n " + ns + " " + args); }

void MachineLab::veth(const std::string& ns_a, const std::string& if_a, const std::string& addr_a,
                      const std::string& ns_b, const std::string& if_b, const std::string& addr_b) {
  // Both ends are made straight inside their namespaces, never in ours.
  shell("ip link add " + if_a + " netns " + ns_a + " type veth peer name " + if_b + " netns " + ns_b);
  // "brd +" makes ip derive the broadcast address from the prefix length; an empty address leaves
  // the interface without one.
  if (!addr_a.empty()) ip(ns_a, "addr add " + addr_a + " brd + dev " + if_a);
  if (!addr_b.empty()) ip(ns_b, "addr add " + addr_b + " brd + dev " + if_b);
  ip(ns_a, "link set " + if_a + " up");
  ip(ns_b, "link set " + if_b + " up");
}

void MachineLab::bridge(const std::string& ns, const std::string& name, const std::vector<std::string>& ports,
                        const std::string& addr) {
  ip(ns, "link add " + name + " type bridge");
  for (const auto& p : ports) ip(ns, "link set " + p + " master " + name);
  if (!addr.empty()) ip(ns, "addr add " + addr + " brd + dev " + name);
  ip(ns, "link set " + name + " up");
}

void MachineLab::enable_forwarding(const std::string& ns) {
  // Run inside the namespace, because each network namespace has its own forwarding switch.
  shell("ip netns exec " + ns + " sysctl -qw net.ipv4.ip_forward=1");
}

void MachineLab::in_namespace(const std::string& ns, const std::function<void()>& fn) {
  std::exception_ptr failure;
  // setns moves only the calling thread, so a short-lived thread enters and the caller stays where
  // it was. Sockets that fn opens remain in the namespace after the thread ends.
  std::thread t([&] {
    try {
      const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw std::runtime_error("no namespace " + ns);
      const int rc = setns(fd, CLONE_NEWNET);
      ::close(fd);
      if (rc != 0) throw std::runtime_error("cannot enter namespace " + ns);
      fn();
    } catch (...) {
      // An exception leaving the thread would end the process, so it is carried over and rethrown
      // after the join.
      failure = std::current_exception();
    }
  });
  t.join();
  if (failure) std::rethrow_exception(failure);
}

#else

std::optional<std::string> MachineLab::unavailable_reason() { return "network namespaces need Linux"; }
MachineLab::MachineLab() = default;
MachineLab::~MachineLab() = default;
std::string MachineLab::add_namespace(const std::string&) { throw std::runtime_error("no namespaces here"); }
void MachineLab::ip(const std::string&, const std::string&) { throw std::runtime_error("no namespaces here"); }
void MachineLab::veth(const std::string&, const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&) {
  throw std::runtime_error("no namespaces here");
}
void MachineLab::bridge(const std::string&, const std::string&, const std::vector<std::string>&, const std::string&) {
  throw std::runtime_error("no namespaces here");
}
void MachineLab::enable_forwarding(const std::string&) { throw std::runtime_error("no namespaces here"); }
void MachineLab::in_namespace(const std::string&, const std::function<void()>&) {
  throw std::runtime_error("no namespaces here");
}

#endif

}  // namespace qvl::sim
