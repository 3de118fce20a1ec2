// Other systems have no WLAN service of this kind: a stand-in whose service
// opens and sees no interface, so the commands answer "No iface found.".

#include "wlan/service.hpp"

namespace qvl::wlan {
namespace {

constexpr Status NOT_SUPPORTED = 50;  // ERROR_NOT_SUPPORTED

class NoWlanService final : public WlanService {
 public:
  bool get_version(RawOsVersion& info) override {
    info.major = 10;
    info.minor = 0;
    return true;
  }
  Status last_error() override { return NOT_SUPPORTED; }
  std::optional<std::u16string> format_message(Status) override { return std::nullopt; }
  Status open_handle(std::uint32_t, RawHandle& handle) override {
    handle = this;
    return OK_STATUS;
  }
  Status close_handle(RawHandle) override { return OK_STATUS; }
  Status enum_interfaces(RawHandle, RawInterfaceList*& list) override {
    list = nullptr;  // no list: no interface
    return OK_STATUS;
  }
  Status scan(RawHandle, const RawGuid&) override { return NOT_SUPPORTED; }
  Status available_networks(RawHandle, const RawGuid&, std::uint32_t, RawAvailableNetworkList*&) override {
    return NOT_SUPPORTED;
  }
  Status profile_list(RawHandle, const RawGuid&, RawProfileList*&) override { return NOT_SUPPORTED; }
  Status set_profile(RawHandle, const RawGuid&, std::uint32_t, const char16_t*, bool, std::uint32_t&) override {
    return NOT_SUPPORTED;
  }
  Status connect(RawHandle, const RawGuid&, const RawConnectParams&) override { return NOT_SUPPORTED; }
  Status disconnect(RawHandle, const RawGuid&) override { return NOT_SUPPORTED; }
  void free_memory(void*) override {}
};

}  // namespace

std::shared_ptr<WlanService> system_service() { return std::make_shared<NoWlanService>(); }

}  // namespace qvl::wlan
