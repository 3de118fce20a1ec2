#pragma once
// A scriptable WlanService for tests, in every build: interfaces, visible
// networks, profiles, connect answers and failing calls as the test sets
// them. It hands out real buffers and counts what it allocated and what came
// back to free_memory, records every call, and keeps what it was given
// (profile documents, connect parameters). Thread-safe.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wlan/service.hpp"

namespace qvl::wlan {

struct FakeInterface {
  std::u16string description;  // up to 256 units; 256 leaves no NUL
  RawGuid guid;
};

struct FakeNetwork {
  std::string ssid;                    // the bytes, any
  std::optional<std::uint32_t> length;  // a claimed length in place of ssid.size()
  std::uint32_t quality = 0;
};

struct FakeScenario {
  std::uint32_t os_major = 10, os_minor = 0;
  bool version_fails = false;
  Status version_error = 0;  // last_error() after a failed version probe
  std::vector<FakeInterface> interfaces;
  std::vector<FakeNetwork> networks;
  std::vector<std::u16string> profiles;
  // Answers of the next connect calls, oldest first; an empty queue accepts.
  std::deque<Status> connect_results;
  // Calls that fail with the given code, by name ("open_handle",
  // "enum_interfaces", "scan", "available_networks", "profile_list",
  // "set_profile", "disconnect", "close_handle").
  std::map<std::string, Status> failures;
  // A failing call that still hands out a buffer (freed all the same).
  bool buffer_on_failure = false;
  // Successful list calls that leave the list pointer empty.
  bool null_lists = false;
  // System texts for codes, as FormatMessageW would give them.
  std::map<Status, std::u16string> messages;
};

struct FakeCall {
  std::string name;
  RawHandle handle = nullptr;
};

struct FakeConnect {
  std::uint32_t mode = 0;
  std::u16string profile;
  std::uint32_t ssid_length = 0;
  std::array<std::uint8_t, SSID_BYTES> ssid_bytes{};
  bool desired_bssids_null = false;
  std::uint32_t bss_type = 0;
  std::uint32_t flags = 0;
};

struct FakeSetProfile {
  std::uint32_t flags = 0;
  std::string xml;  // as UTF-8
  bool overwrite = false;
};

class FakeWlanService : public WlanService {
 public:
  explicit FakeWlanService(FakeScenario scenario = {}) : scenario_(std::move(scenario)) {}

  // Called (outside the fake's lock) at the start of every call, with its
  // name; a test may wait here to widen a race.
  void on_call(std::function<void(const std::string&)> hook);
  void update(const std::function<void(FakeScenario&)>& change);

  std::vector<FakeCall> calls() const;
  std::vector<std::string> call_names() const;
  std::vector<FakeSetProfile> profiles_set() const;
  std::vector<FakeConnect> connects() const;
  std::size_t allocations() const;
  std::size_t frees() const;
  std::size_t bad_frees() const;  // pointers that were not ours, or freed twice
  std::size_t open_handles() const;
  std::size_t most_open_handles() const;  // the most open at one time

  bool get_version(RawOsVersion& info) override;
  Status last_error() override;
  std::optional<std::u16string> format_message(Status code) override;
  Status open_handle(std::uint32_t client_version, RawHandle& handle) override;
  Status close_handle(RawHandle handle) override;
  Status enum_interfaces(RawHandle handle, RawInterfaceList*& list) override;
  Status scan(RawHandle handle, const RawGuid& iface) override;
  Status available_networks(RawHandle handle, const RawGuid& iface, std::uint32_t flags,
                            RawAvailableNetworkList*& list) override;
  Status profile_list(RawHandle handle, const RawGuid& iface, RawProfileList*& list) override;
  Status set_profile(RawHandle handle, const RawGuid& iface, std::uint32_t flags, const char16_t* xml, bool overwrite,
                     std::uint32_t& reason) override;
  Status connect(RawHandle handle, const RawGuid& iface, const RawConnectParams& params) override;
  Status disconnect(RawHandle handle, const RawGuid& iface) override;
  void free_memory(void* buffer) override;

  std::uint32_t last_client_version() const;
  std::uint32_t last_network_flags() const;

 private:
  // Records the call; its scripted failure code, or 0.
  Status enter(const std::string& name, RawHandle handle);
  template <class Item, class Fill>
  RawList<Item>* make_list(std::size_t count, Fill fill);
  template <class T>
  T locked(const T& value) const {
    std::lock_guard lock(mu_);
    return value;
  }

  mutable std::mutex mu_;
  FakeScenario scenario_;
  std::function<void(const std::string&)> hook_;
  std::vector<FakeCall> calls_;
  std::vector<FakeSetProfile> set_profiles_;
  std::vector<FakeConnect> connects_;
  std::set<void*> live_buffers_;
  std::size_t allocations_ = 0, frees_ = 0, bad_frees_ = 0;
  std::set<RawHandle> open_;
  std::size_t most_open_ = 0;
  std::uintptr_t next_handle_ = 0x1000;
  std::uint32_t client_version_ = 0, network_flags_ = 0;
};

}  // namespace qvl::wlan
