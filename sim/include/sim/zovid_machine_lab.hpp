#pragma once
// Network namespaces for the simulated machines (Linux, root only): a test
// or benchmark builds its own little networks of veth pairs and bridges,
// runs code inside them, and removes them again. Nothing is ever placed in
// the namespace the process started in, so no probe or broadcast leaves the
// namespaces made here.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvl::sim {

class MachineLab {
 public:
  // Why namespaces cannot be made here (not Linux, not root, no `ip`), or
  // nothing when they can.
  static std::optional<std::string> unavailable_reason();

  // Removes namespaces that earlier runs of dead processes left behind.
  MachineLab();
  ~MachineLab();  // deletes every namespace made through it
  MachineLab(const MachineLab&) = delete;
  MachineLab& operator=(const MachineLab&) = delete;

  // A new namespace with its loopback up; returns its full name.
  std::string add_namespace(const std::string& tag);
  // A veth pair between two namespaces; addresses in CIDR form ("10.77.1.1/24"),
  // an empty address leaves that end without one. Both ends are brought up.
  void veth(const std::string& ns_a, const std::string& if_a, const std::string& addr_a, const std::string& ns_b,
            const std::string& if_b, const std::string& addr_b);
  // A bridge in `ns` over the given interfaces of that namespace, with an
  // address of its own unless `addr` is empty.
  void bridge(const std::string& ns, const std::string& name, const std::vector<std::string>& ports,
              const std::string& addr);
  // Runs `ip -n <ns> <args>`; throws std::runtime_error when it fails.
  void ip(const std::string& ns, const std::string& args);
  void enable_forwarding(const std::string& ns);

  // Runs `fn` on a thread of its own that has entered `ns`; sockets made
  // there stay in `ns` for their whole life. Rethrows what `fn` throws.
  static void in_namespace(const std::string& ns, const std::function<void()>& fn);

 private:
  std::string prefix_;
  std::vector<std::string> made_;
};

}  // namespace qvl::sim
