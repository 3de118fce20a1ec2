/*
 * Pulls files from simulated TCP file services, each at its own 127.0.53.x address, and checks
 * every outcome from both ends. A test puts a file into the service, pulls it into the fixture's
 * folder, then compares the result, the destination, the folder listing, the progress events or
 * the request the service recorded. The direct pull helper serves the tests that shorten time
 * limits; the dispatcher route is used where the command's arguments or its permission matter.
 * Failure tests rely on a fresh service per run, so no state carries over from the previous one.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "files_fixture.hpp"
#include "platform/os_error.hpp"
#include "runtime/text.hpp"
#include "sim/tosk_serial_relay.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;
using tosk_files_pull = FilesFixture;

// Copies exactly the bytes of the view, so a zero byte survives if the view was given an explicit
// length.
FileBytes text(std::string_view s) { return FileBytes(s.begin(), s.end()); }

TEST_F(tosk_files_pull, RandomFileThroughTheDispatcher) {
  sim::TosfService service(tcp_at("127.0.53.1"));
  // 10485760 + 77 bytes is an odd size, so the last read is a partial one whatever power of two
  // the chunk is.
  const FileBytes content = random_bytes(10 * 1024 * 1024 + 77, 11);
  service.put_file("/logs/çıktı.bin", content);
  const auto local = dir / "copy.bin";

  // The main window may pull here only because the fixture's context adds the command to its
  // capabilities; RefusedToTheWindow runs without that grant.
  auto answer = call("pull_file", {{"remotePath", "/logs/çıktı.bin"}, {"localPath", local.string()}, {"serial", "127.0.53.1"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, content.size());
  EXPECT_EQ(sim::sha256_hex(read_file(local)), sim::sha256_hex(content));
  EXPECT_EQ(listing(), std::vector<std::string>{"copy.bin"});  // no temporary file left
  auto e = events("pull-progress");
  expect_progress(e, "/logs/çıktı.bin", 0, content.size());
  for (auto& p : e) EXPECT_NE(p.path, local.string());
  EXPECT_TRUE(events("push-progress").empty());
  ASSERT_TRUE(service.wait_transfers(1, 5s));
  auto t = service.transfers()[0];
  const std::string remote = "/logs/çıktı.bin";
  // The length 6 is needed because the view would otherwise end at the zero, which is the high
  // byte of the path length. The path has 18 UTF-8 bytes, so the whole request is 4 + 1 + 2 + 18 =
  // 25 bytes and, unlike a push, carries no size.
  FileBytes request = text(std::string_view("TOSF\x02\x00", 6));
  request.push_back(static_cast<std::uint8_t>(remote.size()));
  request.insert(request.end(), remote.begin(), remote.end());
  EXPECT_EQ(t.request, request);
  EXPECT_TRUE(t.violations.empty()) << t.violations[0];
}

TEST_F(tosk_files_pull, BytesBehindTheSizeAreNotTaken) {
  auto o = tcp_at("127.0.53.2");
  o.extra_bytes = 200000;
  sim::TosfService service(o);
  const FileBytes content = random_bytes(300000, 12);
  service.put_file("/f", content);
  const auto local = (dir / "f").string();
  EXPECT_EQ(pull("/f", local, "127.0.53.2"), TransferResult(std::uint64_t{300000}));
  EXPECT_EQ(read_file(local), content);
  ASSERT_TRUE(service.wait_transfers(1, 5s));
  EXPECT_EQ(service.transfers()[0].unexpected_bytes, 0u);
}

TEST_F(tosk_files_pull, EmptyFileReplacesAnExistingOne) {
  sim::TosfService service(tcp_at("127.0.53.3"));
  service.put_file("/empty", {});
  // Old content is put there first, so a pull that skips writing because there is nothing to
  // receive would be noticed.
  const auto local = write_file("old.txt", text("eski içerik"));
  EXPECT_EQ(pull("/empty", local, "127.0.53.3"), TransferResult(std::uint64_t{0}));
  EXPECT_TRUE(std::filesystem::exists(local));
  EXPECT_TRUE(read_file(local).empty());
  EXPECT_EQ(events("pull-progress"), (std::vector<ProgressEvent>{{"/empty", 0, 0}}));
  EXPECT_EQ(listing(), std::vector<std::string>{"old.txt"});
}

TEST_F(tosk_files_pull, FailuresLeaveTheDestinationAsItWas) {
  TransferTiming quick;
  quick.tcp_idle_limit = 1s;
  struct Case {
    const char* name;
    sim::TosfServiceOptions options;
    std::string error;
  };
  auto with = [](auto change) {
    sim::TosfServiceOptions o;
    change(o);
    return o;
  };
  // Of 3145728 bytes, the 1 << 20 cases stop after 1048576, when part of the content has already
  // arrived. The two timeout cases end through the 1 s idle limit.
  const std::vector<Case> cases = {
      {"closed early", with([](auto& o) { o.close_after = 1 << 20; }), PULL_CLOSED_EARLY},
      {"closed right after the size", with([](auto& o) { o.close_after = 0; }), PULL_CLOSED_EARLY},
      {"failing status", with([](auto& o) { o.status = 4, o.message = text("dosya yok"); }), "server hatası: dosya yok"},
      {"reply cut short", with([](auto& o) { o.cut_reply = true; }), "yanıt okunamadı: early eof"},
      {"stall in the middle", with([](auto& o) { o.stall_after = 1 << 20; }), TRANSFER_TIMEOUT},
      {"no reply", with([](auto& o) { o.no_reply = true; }), TRANSFER_TIMEOUT},
  };
  const FileBytes content = random_bytes(3 << 20, 13);
  const FileBytes before = text("önceki dosya");
  int n = 10;
  for (const auto& c : cases) {
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (existing ? ", over an existing file" : ", no file before"));
      const std::string address = "127.0.53." + std::to_string(n++);
      auto o = c.options;
      o.address = address;
      sim::TosfService service(o);
      service.put_file("/big", content);
      const auto local = dir / ("dest" + std::to_string(n));
      if (existing) write_file(local.filename().string(), before);
      // Taken per run, after the old file is written, because destinations of earlier runs stay in
      // the folder.
      const auto names = listing();

      EXPECT_EQ(error_of(pull("/big", local.string(), address, quick)), c.error);
      EXPECT_EQ(std::filesystem::exists(local), existing);
      if (existing) {
        EXPECT_EQ(read_file(local), before);
      }
      EXPECT_EQ(listing(), names);  // the temporary file is gone
    }
  }
}

TEST_F(tosk_files_pull, WithoutAFileService) {
  // Something listens on the TOSK port of the same address: no datagram may reach it.
  sim::SerialRelayOptions recorder;
  recorder.address = "127.0.53.30";
  recorder.port = 27183;
  sim::ToskSerialRelay tosk_port(recorder);
  const auto local = (dir / "x").string();

  // The system's wording differs between platforms, so the expected text comes from the same
  // helper instead of a literal.
  const std::string refused = platform::os_error_text(std::error_code(asio::error::connection_refused));
  EXPECT_EQ(error_of(pull("/x", local, "127.0.53.30")),
            runtime::fmt_text("dosya servisi (TCP 27185) yok: {}", refused));

  auto o = tcp_at("127.0.53.30");
  o.hang_connect = true;
  // Started only after the first pull: with it already listening, that connect would not have been
  // refused.
  sim::TosfService hanging(o);
  TransferTiming quick;
  quick.connect_timeout = 500ms;
  EXPECT_EQ(error_of(pull("/x", local, "127.0.53.30", quick)), "dosya servisi (TCP 27185) yok: TCP bağlantı zaman aşımı");

  EXPECT_TRUE(tosk_port.received().empty());
  EXPECT_FALSE(std::filesystem::exists(local));
  EXPECT_TRUE(events("pull-progress").empty());
}

TEST_F(tosk_files_pull, LocalFileThatCannotBeCreated) {
  sim::TosfService service(tcp_at("127.0.53.31"));
  service.put_file("/f", text("abc"));
  const std::string local = (dir / "missing-folder" / "f").string();
  const int missing_folder = platform::os_codes().path_not_found;
  EXPECT_EQ(error_of(pull("/f", local, "127.0.53.31")),
            runtime::fmt_text("{} oluşturulamadı: {}", local, platform::os_error_text(missing_folder)));
}

TEST_F(tosk_files_pull, RefusedToTheWindow) {
  // A host with its default context, lacking the pull grant. No service is started at the address,
  // so the denial has to come before any connect.
  shell::testing::FakeHost window(shell::Builder().plugin(make_plugin()));
  auto answer = window.call("plugin:tosk|pull_file", {{"remotePath", "/f"}, {"localPath", (dir / "f").string()},
                                                      {"serial", "127.0.53.32"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, shell::permission_denied_text("plugin:tosk|pull_file", "main"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

}  // namespace
}  // namespace qvl::tosk
