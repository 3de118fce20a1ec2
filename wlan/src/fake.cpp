/*
 * Plays the WLAN service in memory from the scenario a test supplies. A call that passes through
 * enter runs the test's hook, is logged and gets its scripted failure code; the method then takes
 * the lock itself to record arguments and build its answer. List calls get malloc'd buffers from
 * make_list, which stay in live_buffers_ until free_memory takes them back. One non-recursive
 * mutex guards scenario, logs and counters, so enter must be called before a method locks mu_.
 */
#include "wlan/fake.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "zovid/utf.hpp"

namespace qvl::wlan {
namespace {

// Copies at most N units and writes no terminator. Shorter text still ends in NUL because the
// target items are zeroed when built; 300 units into a 256-unit field lose the last 44.
template <std::size_t N>
void copy_units(char16_t (&to)[N], const std::u16string& from) {
  const std::size_t n = std::min(N, from.size());
  std::copy_n(from.begin(), n, to);
}

}  // namespace

void FakeWlanService::on_call(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

// The change runs with mu_ held, so it must edit only the scenario it is given; calling back into
// a locking method of this object would lock the same mutex twice.
void FakeWlanService::update(const std::function<void(FakeScenario&)>& change) {
  std::lock_guard lock(mu_);
  change(scenario_);
}

std::vector<FakeCall> FakeWlanService::calls() const { return locked(calls_); }

std::vector<std::string> FakeWlanService::call_names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.name);
  return out;
}

std::vector<FakeSetProfile> FakeWlanService::profiles_set() const { return locked(set_profiles_); }

std::vector<FakeConnect> FakeWlanService::connects() const { return locked(connects_); }

std::size_t FakeWlanService::allocations() const { return locked(allocations_); }

std::size_t FakeWlanService::frees() const { return locked(frees_); }

std::size_t FakeWlanService::bad_frees() const { return locked(bad_frees_); }

// Takes the lock itself instead of using locked(): open_.size() as an argument would be read
// before the lock was taken.
std::size_t FakeWlanService::open_handles() const {
  std::lock_guard lock(mu_);
  return open_.size();
}

std::size_t FakeWlanService::most_open_handles() const { return locked(most_open_); }

std::uint32_t FakeWlanService::last_client_version() const { return locked(client_version_); }

std::uint32_t FakeWlanService::last_network_flags() const { return locked(network_flags_); }

Status FakeWlanService::enter(const std::string& name, RawHandle handle) {
  // The hook is copied under the lock and run after its release, so it may block, or call update()
  // and the getters, without deadlock.
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mu_);
    hook = hook_;
  }
  if (hook) hook(name);
  std::lock_guard lock(mu_);
  // Logged after the hook returns and before the failure lookup, so failing calls appear in the
  // log too, and a failure the hook has just scripted already applies to this call.
  calls_.push_back({name, handle});
  const auto f = scenario_.failures.find(name);
  return f == scenario_.failures.end() ? OK_STATUS : f->second;
}

// Called with mu_ held.
template <class Item, class Fill>
RawList<Item>* FakeWlanService::make_list(std::size_t count, Fill fill) {
  using List = RawList<Item>;
  // List already holds one item, so only count - 1 more are added, and an empty list still gets a
  // whole List. With 516-byte profile items and an 8-byte header, three items take 524 + 2 * 516 =
  // 1556 bytes.
  const std::size_t size = sizeof(List) + (std::max<std::size_t>(count, 1) - 1) * sizeof(Item);
  void* mem = std::malloc(size);
  if (!mem) throw std::bad_alloc();
  auto* list = new (mem) List();
  list->count = static_cast<std::uint32_t>(count);
  Item* items = list->items;
  for (std::size_t i = 0; i < count; ++i) {
    // Item 0 was constructed as part of List; the later ones lie in raw memory and must be
    // constructed before fill writes to them.
    if (i > 0) new (items + i) Item();
    fill(items[i], i);
  }
  ++allocations_;
  // Registers the address so that free_memory can tell this buffer from a foreign or already freed
  // one.
  live_buffers_.insert(mem);
  return list;
}

bool FakeWlanService::get_version(RawOsVersion& info) {
  (void)enter("get_version", nullptr);
  std::lock_guard lock(mu_);
  // The caller must set info.size before the call, as for the Windows structure; any other size
  // fails just like a scripted version failure.
  if (info.size != sizeof(RawOsVersion) || scenario_.version_fails) return false;
  info.major = scenario_.os_major;
  info.minor = scenario_.os_minor;
  return true;
}

Status FakeWlanService::last_error() {
  std::lock_guard lock(mu_);
  return scenario_.version_error;
}

std::optional<std::u16string> FakeWlanService::format_message(Status code) {
  std::lock_guard lock(mu_);
  const auto m = scenario_.messages.find(code);
  if (m == scenario_.messages.end()) return std::nullopt;
  return m->second;
}

Status FakeWlanService::open_handle(std::uint32_t client_version, RawHandle& handle) {
  const Status fail = enter("open_handle", nullptr);
  std::lock_guard lock(mu_);
  // Stored before the failure check, so a test can see the requested version even when opening
  // fails.
  client_version_ = client_version;
  if (fail) return fail;
  // Values count up from 0x1000 and are not reused after a close, so each open in the log can be
  // told apart. On failure the caller's handle is left untouched.
  handle = reinterpret_cast<RawHandle>(next_handle_++);
  open_.insert(handle);
  most_open_ = std::max(most_open_, open_.size());
  return OK_STATUS;
}

Status FakeWlanService::close_handle(RawHandle handle) {
  const Status fail = enter("close_handle", handle);
  std::lock_guard lock(mu_);
  open_.erase(handle);  // the handle is gone even when the close reports a failure
  return fail;
}

Status FakeWlanService::enum_interfaces(RawHandle handle, RawInterfaceList*& list) {
  const Status fail = enter("enum_interfaces", handle);
  std::lock_guard lock(mu_);
  // Returns without touching the caller's pointer on a plain failure or on a success scripted
  // without a list. A failure with buffer_on_failure goes on to build a list, whatever null_lists
  // says, and still returns the failure code.
  if ((fail && !scenario_.buffer_on_failure) || (!fail && scenario_.null_lists)) return fail;
  const auto& all = scenario_.interfaces;
  list = make_list<RawInterfaceInfo>(all.size(), [&](RawInterfaceInfo& item, std::size_t i) {
    item.guid = all[i].guid;
    copy_units(item.description, all[i].description);
  });
  return fail;
}

Status FakeWlanService::scan(RawHandle handle, const RawGuid&) { return enter("scan", handle); }

Status FakeWlanService::available_networks(RawHandle handle, const RawGuid&, std::uint32_t flags,
                                           RawAvailableNetworkList*& list) {
  const Status fail = enter("available_networks", handle);
  std::lock_guard lock(mu_);
  network_flags_ = flags;
  if ((fail && !scenario_.buffer_on_failure) || (!fail && scenario_.null_lists)) return fail;
  const auto& all = scenario_.networks;
  list = make_list<RawAvailableNetwork>(
      all.size(), [&](RawAvailableNetwork& item, std::size_t i) {
        // Only 32 bytes fit, but the length reported below is not clamped: a 40-byte SSID yields
        // 32 copied bytes and length 40. A scripted length replaces it, so readers can be tested
        // with lengths that disagree with the bytes.
        const std::size_t n = std::min(all[i].ssid.size(), SSID_BYTES);
        std::copy_n(all[i].ssid.begin(), n, item.ssid.bytes);
        item.ssid.length = all[i].length.value_or(static_cast<std::uint32_t>(all[i].ssid.size()));
        item.signal_quality = all[i].quality;
      });
  return fail;
}

Status FakeWlanService::profile_list(RawHandle handle, const RawGuid&, RawProfileList*& list) {
  const Status fail = enter("profile_list", handle);
  std::lock_guard lock(mu_);
  if ((fail && !scenario_.buffer_on_failure) || (!fail && scenario_.null_lists)) return fail;
  const auto& all = scenario_.profiles;
  list = make_list<RawProfileInfo>(
      all.size(), [&](RawProfileInfo& item, std::size_t i) { copy_units(item.name, all[i]); });
  return fail;
}

Status FakeWlanService::set_profile(RawHandle handle, const RawGuid&, std::uint32_t flags, const char16_t* xml,
                                    bool overwrite, std::uint32_t& reason) {
  const Status fail = enter("set_profile", handle);
  std::lock_guard lock(mu_);
  FakeSetProfile record;
  record.flags = flags;
  record.overwrite = overwrite;
  std::u16string units;
  // xml must be non-null and NUL-terminated. The document is recorded even when the call is
  // scripted to fail.
  for (const char16_t* p = xml; *p; ++p) units.push_back(*p);
  record.xml = zovid::utf16_to_utf8(units);
  set_profiles_.push_back(std::move(record));
  reason = fail ? 1 : 0;
  return fail;
}

Status FakeWlanService::connect(RawHandle handle, const RawGuid&, const RawConnectParams& params) {
  const Status fail = enter("connect", handle);
  std::lock_guard lock(mu_);
  FakeConnect c;
  c.mode = params.mode;
  if (params.profile)
    for (const char16_t* p = params.profile; *p; ++p) c.profile.push_back(*p);
  if (params.ssid) {
    c.ssid_length = params.ssid->length;
    // Copies the whole array, whatever the length says, so bytes beyond the SSID can be checked
    // too.
    std::copy_n(params.ssid->bytes, SSID_BYTES, c.ssid_bytes.begin());
  }
  c.desired_bssids_null = params.desired_bssids == nullptr;
  c.bss_type = params.bss_type;
  c.flags = params.flags;
  connects_.push_back(c);
  // A failure scripted by name returns before the queue is touched, so queued answers wait for
  // later calls. With 5 and 0 queued, the first connect returns 5, the second 0, and further ones
  // succeed on the empty queue.
  if (fail) return fail;
  if (scenario_.connect_results.empty()) return OK_STATUS;
  const Status r = scenario_.connect_results.front();
  scenario_.connect_results.pop_front();
  return r;
}

Status FakeWlanService::disconnect(RawHandle handle, const RawGuid&) { return enter("disconnect", handle); }

// Does not pass through enter, so frees are counted but not logged and run no hook. A pointer not
// in live_buffers_, null included, is counted as bad and never reaches std::free.
void FakeWlanService::free_memory(void* buffer) {
  std::lock_guard lock(mu_);
  if (live_buffers_.erase(buffer) == 0) {
    ++bad_frees_;
    return;
  }
  ++frees_;
  std::free(buffer);
}

}  // namespace qvl::wlan
