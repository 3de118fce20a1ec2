/*
 * Drives the typed app events through a fake host: an event is emitted on the app, its name is
 * looked up in the event registry held as app state, and the page or a back-end listener receives
 * the name with a JSON payload. The registry has to be installed before the first emit, so most
 * host tests build theirs through with_registry. The remaining tests check the event name rule and
 * the order of the builder's lists.
 */
#include "app/core/events.hpp"

#include "shell/testing/fake_host.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <mutex>

namespace qvl::app {
namespace {

using nlohmann::json;
using shell::testing::FakeHost;

// Installs the registry in the setup hook, so it is in place when a test makes its first emit; on
// an app without one, emit throws std::logic_error.
shell::Builder with_registry() {
  shell::Builder b;
  b.setup([](shell::App& app) { make_bindings_builder().install_registry(app); });
  return b;
}

TEST(app_events, TypedEventsReachThePageAsTheirPayload) {
  FakeHost host(with_registry());
  auto& app = host.app();
  EXPECT_EQ(UploadProgressEvent::emit(app, {{"logo.png", 100}}), std::nullopt);
  EXPECT_EQ(VNCErrorEvent::emit(app), std::nullopt);
  EXPECT_EQ(ImageEvent::emit(app, {{{0, 16, 1, 1}, {1, 2, 3, 4}}}), std::nullopt);
  // Waits for delivery before looking at anything; the size assertion then keeps the indexing
  // below within range.
  auto events = host.wait_events(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "upload-progress-event");
  EXPECT_EQ(events[0].payload, json::parse(R"({"file_name":"logo.png","percent":100})"));
  EXPECT_EQ(events[1].event, "vnc-error-event");
  EXPECT_TRUE(events[1].payload.is_null());
  EXPECT_EQ(events[2].event, "image-event");
  EXPECT_EQ(events[2].payload, json::parse(R"({"rect":{"x":0,"y":16,"width":1,"height":1},"data":[1,2,3,4]})"));
}

TEST(app_events, BackEndListenersGetTheWrittenText) {
  FakeHost host(with_registry());
  std::mutex mu;
  std::vector<std::string> seen;
  host.app().listen("upload-progress-event", [&](std::string_view p) {
    // The listener can run on another thread than the test, so both sides lock mu before touching
    // seen.
    std::lock_guard g(mu);
    seen.emplace_back(p);
  });
  ASSERT_EQ(UploadProgressEvent::emit(host.app(), {{"", 7}}), std::nullopt);
  host.wait_events(1);
  std::lock_guard g(mu);
  EXPECT_EQ(seen, std::vector<std::string>{R"({"file_name":"","percent":7})"});
}

TEST(app_events, StreamedImageEvent) {
  FakeHost host(with_registry());
  // 64 KiB of data for a 1 by 1 rect: the size is not matched against the rect.
  ImageEvent e{{{1, 1, 1, 1}, std::vector<std::uint8_t>(64 * 1024, 9)}};
  auto done = asio::co_spawn(host.app().executor(), ImageEvent::emit_stream(host.app(), std::move(e)), asio::use_future);
  // Blocks the test thread until the coroutine ends, which works only because the host runs the
  // app's executor on another thread.
  EXPECT_EQ(done.get(), std::nullopt);
  auto events = host.wait_events(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["data"].size(), 64u * 1024);
}

// Letters and digits of other scripts pass along with '-', '/', ':' and '_'.
TEST(app_events, NameRule) {
  for (const char* ok : {"image-event", "mouse-event", "vnc-error-event", "upload-progress-event",
                         "plugin:tosk:video-frame", "a/b_c", "olay-ğüşı", "Ölçüm", "٣٤"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  // Refused are the empty name, spaces, tabs, dots, pipes, quotes, a byte that is not valid UTF-8,
  // and an emoji, which is neither letter nor digit.
  for (const char* bad : {"", "image event", "image.event", "a\tb", "a\xFF", "emoji\xF0\x9F\x98\x80", "a|b", "a\"b"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

TEST(app_events, RegistryFaults) {
  BindingsBuilder b;
  b.event<ImageEvent>();
  try {
    b.event<ImageEvent>();
    FAIL() << "no error";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "Another event with name image-event is already registered!");
  }

  EventRegistry r;
  try {
    r.wire_name(typeid(ImageEvent), ImageEvent::name);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Event image-event not found in registry!");
  }
  // A plugin name as second field gives the wire name its prefix: {"frame", "tosk"} becomes
  // plugin:tosk:frame, and the type's own name is no longer used.
  r.insert(typeid(ImageEvent), {"frame", "tosk"});
  EXPECT_EQ(r.wire_name(typeid(ImageEvent), ImageEvent::name), "plugin:tosk:frame");

  FakeHost bare{shell::Builder()};
  EXPECT_THROW(VNCErrorEvent::emit(bare.app()), std::logic_error);
}

TEST(app_events, InstallKeepsAnExistingRegistry) {
  FakeHost host{shell::Builder()};
  auto first = std::make_shared<EventRegistry>();
  host.app().manage(first);
  make_bindings_builder().install_registry(host.app());
  EXPECT_EQ(host.app().state<EventRegistry>(), first);
  // The registry started empty, so this lookup would throw if the install had not filled the one
  // already managed.
  EXPECT_EQ(first->wire_name(typeid(UploadProgressEvent), UploadProgressEvent::name), "upload-progress-event");
}

TEST(app_events, ContractOrderAndDescriptions) {
  auto b = make_bindings_builder();
  auto events = b.event_list();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "image-event");
  EXPECT_EQ(events[1].name, "mouse-event");
  EXPECT_EQ(events[2].name, "vnc-error-event");
  EXPECT_EQ(events[3].name, "upload-progress-event");
  EXPECT_EQ(b.event_records()[2].name, "VNCErrorEvent");
  EXPECT_TRUE(b.event_records()[2].wraps_payload);
  // An event without data is recorded with a Null payload, in line with the null the page receives
  // for it.
  EXPECT_EQ(b.event_records()[2].payload.kind, TypeKind::Null);
  EXPECT_EQ(b.event_records()[0].payload.record, "ImageData");
  // The count covers the whole command list, so adding or removing a command changes it.
  EXPECT_EQ(b.command_list().size(), 27u);
}

}  // namespace
}  // namespace qvl::app
