/*
 * Checks an upload from the file's name and size to the machine closing the data connection, with
 * a simulated machine on loopback at the other end. The rule tests cover extensions and
 * percentages alone. The fixture tests compare what the machine received, the progress events and
 * the error text. They hold the client to an order: check name and size, send the header and wait
 * for its answer, open the data connection, send the bytes, wait for the close.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/os_error.hpp"
#include "platform/system.hpp"
#include "runtime/clock.hpp"
#include "sim/zovid_machine.hpp"
#include "test_support.hpp"
#include "zovid/client.hpp"

namespace qvl::zovid {
namespace {

using namespace std::chrono_literals;
using sim::ControlReply;
using testing::error_of;
using testing::run;

// Progress can arrive on a runtime thread while the test thread reads the list, so sink and
// percents both take the mutex. The sink captures a bare pointer to this object, which must
// outlive the upload using it.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> list;
  UploadProgressReporter::Emit sink() {
    return [this](const std::string& name, std::uint8_t p) {
      std::lock_guard g(mu);
      list.emplace_back(name, p);
    };
  }
  std::vector<int> percents() {
    std::lock_guard g(mu);
    std::vector<int> out;
    for (auto& e : list) out.push_back(e.second);
    return out;
  }
};

// Matching ignores case and nothing else: "ttf " with a space is unsupported, and so is jpeg
// although jpg is taken.
TEST(ZovidUploadRules, FileKindFromExtension) {
  const std::pair<const char*, FileKind> cases[] = {
      {"ttf", FileKind::Font},   {"SHX", FileKind::Font},          {"dmf", FileKind::Font},
      {"JsF", FileKind::Font},   {"png", FileKind::Image},         {"JPG", FileKind::Image},
      {"bmp", FileKind::Image},  {"plt", FileKind::Vector},        {"DXF", FileKind::Vector},
      {"ai", FileKind::Vector},  {"jpeg", FileKind::Unsupported},  {"", FileKind::Unsupported},
      {"txt", FileKind::Unsupported}, {"ttf ", FileKind::Unsupported},
  };
  for (auto [ext, kind] : cases) EXPECT_EQ(file_kind_from_extension(ext), kind) << ext;

  // The extension is what follows the last dot, unless that dot is the first character: .ttf has
  // none, while ..ai has its last dot in second place and gives ai.
  const std::pair<const char*, const char*> names[] = {
      {"LOGO.PNG", "PNG"}, {"a.b.ttf", "ttf"}, {".ttf", ""}, {"noext", ""}, {"trailing.", ""}, {"..ai", "ai"}};
  for (auto [name, ext] : names) EXPECT_EQ(extension_of(name), ext) << name;
}

TEST(ZovidUploadRules, PercentRoundsHalvesAwayFromZeroAndEmptyIsComplete) {
  // An empty file has nothing left to send, so it counts as complete and the division by zero is
  // avoided.
  EXPECT_EQ(UploadProgressReporter::percent_of(0, 0), 100);
  EXPECT_EQ(UploadProgressReporter::percent_of(0, 3000), 0);
  // 1448 of 3000 is 48.27 percent and 2896 is 96.53, so one rounds down and the other up.
  EXPECT_EQ(UploadProgressReporter::percent_of(1448, 3000), 48);
  EXPECT_EQ(UploadProgressReporter::percent_of(2896, 3000), 97);
  EXPECT_EQ(UploadProgressReporter::percent_of(1, 200), 1);  // 0.5 rounds up
  // More sent than announced is capped at 100.
  EXPECT_EQ(UploadProgressReporter::percent_of(5000, 3000), 100);

  Events e;
  UploadProgressReporter r("x.ttf", e.sink());
  // An event goes out when the rounded percentage changes. The second 0 and the second 20 are
  // dropped, and 199 of 200 is 99.5, which rounds to 100, so the final 200 adds nothing.
  for (std::uint64_t s : {0, 0, 1, 10, 20, 20, 199, 200}) r.report(s, 200);
  EXPECT_EQ(e.percents(), (std::vector<int>{0, 1, 5, 10, 100}));
}

class ZovidUpload : public ::testing::Test {
 protected:
  // Each test its own loopback address (ctest runs them side by side).
  sim::ZovidMachine& machine(int host, sim::ZovidMachineOptions o = {},
                             const runtime::Clock& clock = runtime::steady_clock()) {
    o.address = "127.0.78." + std::to_string(host);
    o.discovery = false;
    m = std::make_unique<sim::ZovidMachine>(rt.executor(), o);
    // The machine has to be listening before the client connects to it below.
    m->start();
    // The tens of the host number choose the port block: host 10 gives block 11, hosts 80 and 81
    // both give 18. The counter is made once per test, so a second machine in the same test
    // carries on from the ports already used.
    if (!ports) ports.emplace(testing::pid_for_port_block(10 + host / 10));
    client.emplace(run(rt, LaserClient::connect(o.address, *ports, CONTROL_PORT, clock)));
    return *m;
  }
  // Blocks the test thread until the upload ends. Tests that must act in the middle of an upload
  // spawn client->upload themselves.
  std::string upload(const std::filesystem::path& p, UploadOptions o = {}) {
    return error_of(rt, client->upload(p, rt.blocking(), events.sink(), o));
  }

  runtime::ManualClock manual;  // for the tests that move time by hand; outlives the runtime
  // Members are destroyed in reverse order, so the client and the machine go before the events,
  // the folder and the runtime they use.
  runtime::Runtime rt{2};
  testing::TempDir dir;
  Events events;
  std::unique_ptr<sim::ZovidMachine> m;
  std::optional<LaserClient> client;
  std::optional<PortCounter> ports;
};

TEST_F(ZovidUpload, SendsTheHeaderThenExactlyTheFileInPieces) {
  auto& mm = machine(10);
  const auto bytes = testing::pattern_bytes(3000);
  EXPECT_EQ(upload(dir.file("logo.ttf", bytes)), "no error");
  ASSERT_EQ(mm.headers().size(), 1u);
  EXPECT_EQ(mm.headers()[0].kind, FileKind::Font);
  EXPECT_EQ(mm.headers()[0].size, 3000u);
  EXPECT_EQ(mm.headers()[0].name, "logo.ttf");
  ASSERT_EQ(mm.uploads().size(), 1u);
  EXPECT_EQ(mm.uploads()[0].bytes, 3000u);
  // The hash catches bytes that are altered or out of order, which the count alone would miss.
  EXPECT_EQ(mm.uploads()[0].fnv1a, sim::ZovidMachine::fnv1a(bytes.data(), bytes.size()));
  // These fit totals of 0, 1448, 2896 and 3000 bytes: two full pieces and a last one of 104.
  EXPECT_EQ(events.percents(), (std::vector<int>{0, 48, 97, 100}));
  EXPECT_EQ(events.list[0].first, "logo.ttf");
  EXPECT_TRUE(mm.violations().empty());
}

TEST_F(ZovidUpload, EachKindAndNameAsTheMachineReadsThem) {
  struct Case {
    std::string file;
    FileKind kind;
    std::string name;
  };
  std::vector<Case> cases = {
      {"LOGO.PNG", FileKind::Image, "LOGO.PNG"},
      {"çizim.dxf", FileKind::Vector, "çizim.dxf"},
      {"yazı.SHX", FileKind::Font, "yazı.SHX"},
      {"\xF0\x9F\x98\x80.bmp", FileKind::Image, "\xF0\x9F\x98\x80.bmp"},
  };
  // Windows names are UTF-16: no name there is not UTF-8.
  if (!platform::IS_WINDOWS) {
    // The literals are split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    cases.push_back({"a\xFF" "b.plt", FileKind::Vector, "a\xEF\xBF\xBD" "b.plt"});  // not UTF-8: U+FFFD, not empty
  }
  auto& mm = machine(20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(upload(dir.file(c.file, {1, 2, 3})), "no error");
  }
  // One machine serves all the cases, so its headers pile up in upload order and header i belongs
  // to case i.
  ASSERT_EQ(mm.headers().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(mm.headers()[i].kind, cases[i].kind);
    EXPECT_EQ(mm.headers()[i].name, cases[i].name);
    EXPECT_EQ(mm.headers()[i].size, 3u);
  }
  EXPECT_TRUE(mm.violations().empty());
}

TEST_F(ZovidUpload, EmptyFileAnnouncesZeroAndReportsHundredOnce) {
  auto& mm = machine(30);
  EXPECT_EQ(upload(dir.file("empty.jsf", {})), "no error");
  ASSERT_EQ(mm.uploads().size(), 1u);
  EXPECT_EQ(mm.headers()[0].size, 0u);
  EXPECT_EQ(mm.uploads()[0].bytes, 0u);
  // No 0 comes first, since 0 of 0 is already 100 percent. The machine still gets its header and
  // records an upload of zero bytes.
  EXPECT_EQ(events.percents(), (std::vector<int>{100}));
}

TEST_F(ZovidUpload, RefusedBeforeAnythingIsSent) {
  auto& mm = machine(40);
  // These files exist and hold a byte, so the name is the one reason to refuse them.
  for (const char* name : {"photo.jpeg", "noext", ".ttf", "trailing."}) {
    EXPECT_EQ(upload(dir.file(name, {1})), UNSUPPORTED_EXTENSION_TEXT) << name;
  }
  // A file whose size cannot be read sends nothing either.
  EXPECT_EQ(upload(dir.path() / "missing.ttf"), platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
  std::filesystem::create_directory(dir.path() / "folder.ttf");
  EXPECT_EQ(upload(dir.path() / "folder.ttf"), platform::os_error_text(platform::os_codes().folder_not_file));

  // 4 GiB and more cannot be announced in the 32-bit size field.
  const auto big = dir.path() / "huge.plt";
  dir.file("huge.plt", {});
  // This is 5 GiB. Cut to 32 bits it would become 1073741824, and the header would announce 1 GiB
  // without any complaint.
  std::filesystem::resize_file(big, 5368709120ULL);  // sparse where the file system can
  EXPECT_EQ(upload(big), "file too large: 5368709120 bytes (the machine takes files below 4 GiB)");
  // Checked once for all the refusals above: none of them left a frame, a data connection or a
  // progress event behind.
  EXPECT_TRUE(mm.control_frames().empty());
  EXPECT_EQ(mm.data_connections(), 0u);
  EXPECT_TRUE(events.percents().empty());
}

TEST_F(ZovidUpload, HeaderNotAnsweredMakesNoDataConnection) {
  sim::ZovidMachineOptions o;
  o.control_steps = {{ControlReply::Silent}};
  auto& mm = machine(50, o);
  UploadOptions u;
  // Shortened to keep the test quick; the limit in force also appears in the error text.
  u.command_timeout = 1s;
  EXPECT_EQ(upload(dir.file("a.ttf", {1, 2}), u), "send_command timeout (1 s) — device did not respond");
  // The header did arrive, and it was not sent again when the answer failed to come.
  EXPECT_EQ(mm.control_frames().size(), 1u);
  EXPECT_EQ(mm.data_connections(), 0u);
  EXPECT_TRUE(events.percents().empty());
}

TEST_F(ZovidUpload, RefusedDataConnectionSendsNoProgress) {
  sim::ZovidMachineOptions o;
  o.data = false;
  auto& mm = machine(60, o);
  EXPECT_EQ(upload(dir.file("a.ttf", {1, 2})), platform::os_error_text(asio::error::connection_refused));
  EXPECT_EQ(mm.headers().size(), 1u);
  // Even the 0 percent event waits for the data connection, so an answered header alone shows no
  // progress.
  EXPECT_TRUE(events.percents().empty());
}

TEST_F(ZovidUpload, AMachineThatNeverClosesTheDataConnectionIsNotWaitedForEver) {
  sim::ZovidMachineOptions o;
  o.never_close_data = true;
  auto& mm = machine(70, o);
  UploadOptions u;
  // The machine confirms by closing the data connection, and this limit runs from the last byte
  // sent.
  u.confirm_timeout = 300ms;
  EXPECT_EQ(upload(dir.file("a.ttf", testing::pattern_bytes(5000)), u),
            "the machine did not confirm the upload (data connection still open 0.3 s after the last byte)");
  ASSERT_EQ(mm.uploads().size(), 1u);
  EXPECT_EQ(mm.uploads()[0].bytes, 5000u);
  // 100 percent means the bytes are sent, not that the machine has confirmed them: it is reported
  // although the upload then fails.
  EXPECT_EQ(events.percents().back(), 100);
}

// A machine that takes the first bytes and then stops reading: the window
// closes and no byte moves. The upload ends at the stall limit, and the
// client's next upload works.
TEST_F(ZovidUpload, AMachineThatStopsReadingEndsTheUploadAtTheStallLimit) {
  sim::ZovidMachineOptions o;
  o.data_read_limit = 10000;
  // With the manual clock the 30 s limit passes without a real wait.
  auto& mm = machine(90, o, manual);
  const auto t0 = manual.now();
  // 8 MiB is far more than the 10000 bytes the machine reads plus what socket buffers usually
  // hold, so sending has to block. The upload is spawned, not awaited, because this thread must
  // move the clock.
  auto done = asio::co_spawn(rt.executor(), client->upload(dir.file("big.plt", testing::pattern_bytes(8 << 20)),
                                                           rt.blocking(), events.sink()),
                             asio::use_future);
  // Manual time stands still while pieces go through, so the stall deadline is t0 plus the limit
  // however many were taken. Time moves after the timer is armed; a timer set after the jump would
  // count from the later time and not fire.
  ASSERT_TRUE(manual.wait_armed(t0 + UPLOAD_STALL_TIMEOUT));
  manual.advance_to(t0 + UPLOAD_STALL_TIMEOUT);
  try {
    done.get();
    ADD_FAILURE() << "no error";
  } catch (const LinkError& e) {
    EXPECT_EQ(std::string(e.what()), "the machine stopped taking data (nothing taken for 30 s)");
  }
  ASSERT_FALSE(events.percents().empty());
  // Some progress was made, but bytes were still unsent when the limit struck.
  EXPECT_LT(events.percents().back(), 100);

  EXPECT_EQ(upload(dir.file("small.ttf", testing::pattern_bytes(3000))), "no error");
  // The stalled upload is not recorded as an upload. This one stays below the 10000-byte read
  // limit, so it can finish.
  ASSERT_EQ(mm.uploads().size(), 1u);
  EXPECT_EQ(mm.uploads()[0].bytes, 3000u);
}

TEST_F(ZovidUpload, AFileThatChangesOnTheWayFails) {
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grows" : "shrinks");
    sim::ZovidMachineOptions o;
    // These 400 ms are the whole window for the change: later than that, the client may already
    // have read the file.
    o.control_steps = {{ControlReply::Ack, 400ms}};
    auto& mm = machine(grow ? 81 : 80, o);
    const auto bytes = testing::pattern_bytes(10000);
    // Writing the file anew truncates it, so the second pass starts from 10000 bytes again and not
    // from the 5000 the first one left.
    const auto path = dir.file("change.ttf", bytes);
    auto done = asio::co_spawn(rt.executor(), client->upload(path, rt.blocking(), events.sink()), asio::use_future);
    // The size was measured before the header; change the file while the
    // machine holds its answer back.
    ASSERT_TRUE(mm.wait_until([](auto& x) { return x.control_frames().size() == 1; }));
    // Growth has to be noticed as well: the first 10000 of the 10004 bytes would still satisfy the
    // announced size, so counting the bytes sent would not reveal it.
    if (grow) {
      std::ofstream(path, std::ios::binary | std::ios::app).write("more", 4);
    } else {
      // Half of the announced bytes are now missing, so the upload cannot keep what its header
      // promised.
      std::filesystem::resize_file(path, 5000);
    }
    try {
      done.get();
      ADD_FAILURE() << "no error";
    } catch (const LinkError& e) {
      EXPECT_STREQ(e.what(), "file changed during upload");
    }
    // The header carries the size from before the change, the figure the file no longer matches.
    EXPECT_EQ(mm.headers()[0].size, 10000u);
  }
}

}  // namespace
}  // namespace qvl::zovid
