/*
 * Pushes files over both routes: TCP to the file service, and datagrams to the TOSK port when the
 * TCP connect is refused or times out. TCP tests start a TosfService; datagram tests start a
 * datagram service and leave TCP absent or hanging, which forces the fallback. Each test then
 * compares the result and the progress events with what the service recorded, such as request
 * bytes, hashes, offsets and violations. Tests that need shorter limits or a manual clock use the
 * fixture's push, since the dispatched command takes no timing.
 */
#include <gtest/gtest.h>

#include <future>

#include <fstream>
#include <thread>

#include "files_fixture.hpp"
#include "platform/os_error.hpp"
#include "runtime/text.hpp"

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tosk_files_push = FilesFixture;

// Builds the expected TCP push request by hand, so the wire format is checked against something
// other than the plug-in: the magic, a 1 for push, the path length in two bytes, the path, then
// the size in eight, all big-endian. For "/e" and size 0 that is 4 + 1 + 2 + 2 + 8 = 17 bytes.
FileBytes header_of(const std::string& remote, std::uint64_t size) {
  FileBytes h;
  for (char c : std::string_view("TOSF")) h.push_back(static_cast<std::uint8_t>(c));
  h.push_back(1);
  h.push_back(static_cast<std::uint8_t>(remote.size() >> 8));
  h.push_back(static_cast<std::uint8_t>(remote.size()));
  for (char c : remote) h.push_back(static_cast<std::uint8_t>(c));
  // Highest byte first: a size of 1000 gives six zero bytes, then 0x03 and 0xE8.
  for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<std::uint8_t>(size >> shift));
  return h;
}

// ---- TCP ----

TEST_F(tosk_files_push, TcpRandomFileArrivesWhole) {
  sim::TosfService service(tcp_at("127.0.52.1"));
  const FileBytes content = random_bytes(10 * 1024 * 1024 + 123, 1);
  const std::string local = write_file("big.bin", content);
  const std::string remote = "/data/tasarım/big.bin";

  auto answer = call("push_file", {{"localPath", local}, {"remotePath", remote}, {"serial", "127.0.52.1"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, content.size());

  // The service records the transfer on its own side, so its record is waited for before the first
  // entry is read.
  ASSERT_TRUE(service.wait_transfers(1, 10s));
  auto t = service.transfers()[0];
  EXPECT_TRUE(t.violations.empty()) << t.violations[0];
  EXPECT_EQ(t.request, header_of(remote, content.size()));
  EXPECT_EQ(t.sha256, sim::sha256_hex(content));
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(t.unexpected_bytes, 0u);
  auto e = events("push-progress");
  expect_progress(e, remote, 0, content.size());
  // One opening event at 0, then one per chunk, the last possibly partial. With 10 bytes and a
  // chunk of 4 it would be 1 + (10 + 3) / 4 = 4 events.
  EXPECT_EQ(e.size(), 1 + (content.size() + TCP_CHUNK - 1) / TCP_CHUNK);
  EXPECT_TRUE(events("pull-progress").empty());
}

TEST_F(tosk_files_push, TcpEmptyFile) {
  sim::TosfService service(tcp_at("127.0.52.2"));
  const std::string local = write_file("empty", {});
  // The port in the serial belongs to the device address and plays no part in the TCP route: the
  // push still reaches the file service on that IP. With no chunks to send, the opening event is
  // the only one.
  auto answer = call("push_file", {{"localPath", local}, {"remotePath", "/e"}, {"serial", "127.0.52.2:9"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, 0);
  ASSERT_TRUE(service.wait_transfers(1, 10s));
  EXPECT_EQ(service.transfers()[0].request, header_of("/e", 0));
  EXPECT_TRUE(service.transfers()[0].complete);
  EXPECT_EQ(events("push-progress"), (std::vector<ProgressEvent>{{"/e", 0, 0}}));
}

TEST_F(tosk_files_push, TcpFailures) {
  TransferTiming quick;
  quick.tcp_idle_limit = 1s;
  struct Case {
    const char* name;
    sim::TosfServiceOptions options;
    std::size_t file_size;
    std::string error;  // empty: succeeds; ends with "*": a prefix
  };
  auto with = [](auto change) {
    sim::TosfServiceOptions o;
    change(o);
    return o;
  };
  // The small files suit cases about the reply. The two cases that stop in the middle need 48 MiB,
  // because a short file could vanish into the socket buffers and the sender would neither block
  // nor see the close. The 0xFF byte is not valid UTF-8 and must come back as U+FFFD, the bytes EF
  // BF BD; that literal is split before "b" because the hex escape would otherwise swallow the
  // letter. The send error ends in the system's own wording, hence only a prefix.
  const std::vector<Case> cases = {
      {"failing status, message not UTF-8", with([](auto& o) { o.status = 5, o.message = {'a', 0xFF, 'b'}; }), 1000,
       "server hatası: a\xEF\xBF\xBD" "b"},
      {"a late status", with([](auto& o) { o.reply_delay = 150ms; }), 1000, ""},
      {"no reply", with([](auto& o) { o.no_reply = true; }), 1000, TRANSFER_TIMEOUT},
      {"stall in the middle", with([](auto& o) { o.stall_after = 1 << 20; }), 48 << 20, TRANSFER_TIMEOUT},
      {"reply cut short", with([](auto& o) { o.cut_reply = true; }), 1000, "yanıt okunamadı: early eof"},
      {"closed in the middle", with([](auto& o) { o.close_after = 1000; }), 48 << 20, "gönderim hatası: *"},
  };
  int n = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "127.0.52." + std::to_string(n++);
    auto o = c.options;
    o.address = address;
    // No check below reads the content, which can be 48 MiB.
    o.keep_pushed = false;
    sim::TosfService service(o);
    std::string name = "f";
    name += std::to_string(n);
    const std::string local = write_file(name, FileBytes(c.file_size, 7));
    auto result = push(local, "/r", address, quick);
    if (c.error.empty()) {
      EXPECT_EQ(result.value(), c.file_size) << error_of(result);
    } else if (c.error.back() == '*') {
      // rfind with position 0 can match only at the start, so this is a starts-with test on the
      // text without its star.
      EXPECT_EQ(error_of(result).rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << error_of(result);
    } else {
      EXPECT_EQ(error_of(result), c.error);
    }
  }
}

TEST_F(tosk_files_push, LocalFileThatCannotBeOpened) {
  // The service is up, so a refused connect cannot be what makes this push fail.
  sim::TosfService service(tcp_at("127.0.52.3"));
  const std::string missing = (dir / "nowhere.bin").string();
  auto result = push(missing, "/r", "127.0.52.3");
  EXPECT_EQ(error_of(result),
            runtime::fmt_text("{} açılamadı: {}", missing,
                              platform::os_error_text(std::make_error_code(std::errc::no_such_file_or_directory))));
}

#ifdef __linux__
TEST_F(tosk_files_push, FileShorterThanItsSizeFailsOnBothRoutes) {
  // A sysfs attribute reports 4096 bytes and holds only a few.
  const std::string path = "/sys/devices/system/cpu/online";
  std::ifstream in(path, std::ios::binary);
  const FileBytes held(std::istreambuf_iterator<char>(in), {});
  // The emptiness test has to come first: file_size throws if the path does not exist, and then
  // nothing could be read either. A file that reports its true size is skipped too, as it would
  // simply succeed.
  if (held.empty() || std::filesystem::file_size(path) <= held.size()) GTEST_SKIP() << "no such sysfs file here";
  const std::uint64_t reported = std::filesystem::file_size(path);
  // With 4 bytes held, such as "0-7" and a newline, the text would say 4/4096.
  const std::string text = runtime::fmt_text("dosya beklenenden kısa ({}/{} bayt okunabildi)", held.size(), reported);

  sim::TosfService tcp(tcp_at("127.0.52.4"));
  EXPECT_EQ(error_of(push(path, "/cpu", "127.0.52.4")), text);
  ASSERT_TRUE(tcp.wait_transfers(1, 5s));
  EXPECT_EQ(tcp.transfers()[0].content_bytes, held.size());  // never more than the file had

  // No TCP service runs at this address, so the same file now takes the datagram route. A plain
  // service is enough instead of DatagramPeer because this test is built only for Linux, where
  // each loopback address can be bound separately.
  sim::TosfDatagramService udp(udp_at("127.0.52.5"));
  EXPECT_EQ(error_of(push(path, "/cpu", "127.0.52.5")), text);
}
#endif

// ---- datagrams ----

TEST_F(tosk_files_push, DatagramsWhenRefusedWithLoss) {
  sim::TosfDatagramOptions o;
  o.loss = 0.01;
  o.seed = 7;
  DatagramPeer service("127.0.52.6", o);
  const FileBytes content = random_bytes(10 * 1024 * 1024 + 5, 2);
  const std::string local = write_file("lossy.bin", content);
  TransferTiming timing;
  timing.rewind_interval = 20ms;  // many losses, a quicker run

  auto result = push(local, "/lossy.bin", service.serial, timing);
  ASSERT_EQ(result.value(), content.size()) << error_of(result);
  auto stats = service->stats();
  EXPECT_TRUE(stats.violations.empty()) << stats.violations[0];
  ASSERT_EQ(stats.transfers.size(), 1u);
  const auto& t = stats.transfers.begin()->second;
  EXPECT_EQ(t.open.size, content.size());
  EXPECT_EQ(t.open.path, "/lossy.bin");
  EXPECT_EQ(t.sha256, sim::sha256_hex(content));
  // Without these two checks the test could pass on a run in which nothing was dropped and no
  // resend was exercised.
  EXPECT_GT(stats.lost, 0u);
  EXPECT_GT(stats.resent, 0u);
  expect_progress(events("push-progress"), "/lossy.bin", 0, content.size());
}

TEST_F(tosk_files_push, DatagramsEmptyFile) {
  DatagramPeer service("127.0.52.42");
  const std::string local = write_file("empty", {});
  auto answer = call("push_file", {{"localPath", local}, {"remotePath", "/bos"}, {"serial", service.serial}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, 0);

  // The controller saw an open of size 0, no data, and a complete transfer.
  auto stats = service->stats();
  EXPECT_TRUE(stats.violations.empty()) << stats.violations[0];
  // FileOpen is repeated until it is answered, so more than one open may be recorded. Transfers
  // are keyed by id and must still come to exactly one.
  ASSERT_FALSE(stats.opens.empty());
  EXPECT_EQ(stats.opens[0].size, 0u);
  EXPECT_EQ(stats.opens[0].path, "/bos");
  EXPECT_EQ(stats.data_datagrams, 0u);
  ASSERT_EQ(stats.transfers.size(), 1u);
  const auto& t = stats.transfers.begin()->second;
  EXPECT_TRUE(t.complete);
  EXPECT_EQ(t.acked, 0u);
  EXPECT_EQ(t.sha256, sim::sha256_hex(FileBytes{}));
  // Its FileAck of 0 opens the data phase, its FileResult ends it.
  EXPECT_EQ(events("push-progress"), (std::vector<ProgressEvent>{{"/bos", 0, 0}, {"/bos", 0, 0}}));
}

TEST_F(tosk_files_push, DatagramsAfterAHangingConnect) {
  DatagramPeer service("127.0.52.7");
  auto tcp = tcp_at(service.ip);
  tcp.hang_connect = true;
  sim::TosfService hanging(tcp);
  const FileBytes content = random_bytes(100000, 3);
  const std::string local = write_file("f.bin", content);

  const auto start = Clock::now();
  auto answer = call("push_file", {{"localPath", local}, {"remotePath", "/f.bin"}, {"serial", service.serial}});
  const auto took = Clock::now() - start;
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data, content.size());
  // The dispatched command runs with the default connect limit of 3 s, so the fallback cannot
  // begin sooner. Only the lower bound is checked, as the rest depends on the machine.
  EXPECT_GE(took, 3s);
  EXPECT_EQ(hanging.accepted(), 0);
  auto stats = service->stats();
  ASSERT_EQ(stats.transfers.size(), 1u);
  EXPECT_EQ(stats.transfers.begin()->second.sha256, sim::sha256_hex(content));
}

TEST_F(tosk_files_push, FileOpenWithoutAnswerGivesUpAfterFiftyTries) {
  sim::TosfDatagramOptions o;
  o.open_answer = sim::TosfDatagramOptions::OpenAnswer::Nothing;
  o.noise = true;  // other ids and undecodable datagrams must not end an attempt early
  DatagramPeer service("127.0.52.8", o);
  const std::string local = write_file("f", FileBytes(5000, 1));

  // The fixture's clock outlives the host, so tasks that still hold a timer on it do not outlast
  // it.
  auto& clock = manual_clock;
  TransferTiming timing;
  timing.clock = &clock;
  const auto t0 = clock.now();
  // push blocks until the transfer ends, so it runs on a thread of its own while this one moves
  // the clock.
  auto pushed = std::async(std::launch::async, [&] { return push(local, "/f", service.serial, timing); });
  // Every attempt waits its whole 200 ms, whatever else arrives meanwhile:
  // the clock moves on only once the next attempt's wait is armed.
  for (int k = 1; k <= 50; ++k) {
    // The refused TCP route's connect limit stands at 3 s as well.
    ASSERT_TRUE(clock.wait_armed(t0 + k * 200ms, k == 15 ? 2 : 1)) << "attempt " << k;
    clock.advance_to(t0 + k * 200ms);
  }
  auto result = pushed.get();
  EXPECT_EQ(error_of(result), FILE_OPEN_NO_ANSWER);
  // Only the loop moves this clock, so the total is exactly 10 s, however long the test really
  // takes.
  EXPECT_EQ(clock.now() - t0, 50 * 200ms);
  // The last FileOpen may still be on its way to the service.
  for (int i = 0; i < 5000 && service->stats().file_opens.size() < 50; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(service->stats().file_opens.size(), 50u);
  EXPECT_TRUE(events("push-progress").empty());
}

// Each case sets how the peer answers FileOpen or ends the transfer. An empty first_and_last
// leaves the progress unchecked, and a first_offset of 0 leaves the received content unchecked.
TEST_F(tosk_files_push, AnswersToFileOpen) {
  const FileBytes content = random_bytes(10000, 4);
  const std::string local = write_file("f", content);
  struct Case {
    const char* name;
    sim::TosfDatagramOptions options;
    TransferResult result;
    std::vector<ProgressEvent> first_and_last;
    std::uint64_t first_offset;
  };
  auto with = [](auto change) {
    sim::TosfDatagramOptions o;
    change(o);
    return o;
  };
  using Open = sim::TosfDatagramOptions::OpenAnswer;
  // A resume at 5000 starts the progress there, yet the result still counts all 10000 bytes. A
  // successful FileResult in answer to the open ends the push at once with 0 and events of 0/0,
  // although the file has 10000 bytes. An acknowledgement past the end must be reported as 10000,
  // not more. A failing status gives the same form of error whether it arrives instead of the
  // first acknowledgement or after the data.
  const std::vector<Case> cases = {
      {"resume at the acknowledged offset", with([](auto& o) { o.resume_at = 5000; }), std::uint64_t{10000},
       {{"/f", 5000, 10000}, {"/f", 10000, 10000}}, 5000},
      {"taken without data", with([](auto& o) { o.open_answer = Open::Result; }), std::uint64_t{0},
       {{"/f", 0, 0}, {"/f", 0, 0}}, 0},
      {"refused", with([](auto& o) { o.open_answer = Open::Result, o.result_status = 3, o.result_message = "dolu"; }),
       toolkit::Error{"server hatası: dolu"}, {}, 0},
      {"acknowledged past the end", with([](auto& o) { o.overshoot_ack = 4000; }), std::uint64_t{10000},
       {{"/f", 0, 10000}, {"/f", 10000, 10000}}, 0},
      {"failure at the end", with([](auto& o) { o.result_status = 9, o.result_message = "yazılamadı"; }),
       toolkit::Error{"server hatası: yazılamadı"}, {}, 0},
  };
  int n = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture gathers events across the whole test, so without this the front event would
    // belong to an earlier case.
    clear_events();
    DatagramPeer service("127.0.52." + std::to_string(n++), c.options);
    auto result = push(local, "/f", service.serial);
    EXPECT_EQ(result, c.result) << error_of(result);
    auto e = events("push-progress");
    if (!c.first_and_last.empty()) {
      ASSERT_FALSE(e.empty());
      EXPECT_EQ(e.front(), c.first_and_last[0]);
      EXPECT_EQ(e.back(), c.first_and_last[1]);
      for (auto& p : e) EXPECT_LE(p.done, p.size);
    }
    auto stats = service->stats();
    EXPECT_TRUE(stats.violations.empty()) << stats.violations[0];
    if (c.first_offset > 0) {
      auto& t = stats.transfers.begin()->second;
      EXPECT_EQ(t.first_offset, c.first_offset);
      // The peer holds only what was sent after the resume, so it is compared with the last 5000
      // bytes of the file.
      EXPECT_EQ(t.content, FileBytes(content.begin() + static_cast<std::ptrdiff_t>(c.first_offset), content.end()));
    }
  }
}

TEST_F(tosk_files_push, StallTexts) {
  TransferTiming quick;
  quick.stall_limit = 1s;
  struct Case {
    const char* name;
    sim::TosfDatagramOptions options;
    std::string error;
  };
  auto with = [](auto change) {
    sim::TosfDatagramOptions o;
    change(o);
    return o;
  };
  // The text names the acknowledged bytes, not the sent ones: with acknowledgements stopping at
  // 12000 it stays at 12000 however much was sent again. The second case shows that full
  // acknowledgement is not success; the push still waits for the FileResult, under the same stall
  // limit.
  const std::vector<Case> cases = {
      {"acknowledgements stop in the middle", with([](auto& o) { o.stall_after = 12000; }),
       "aktarım ilerlemiyor (12000/200000 bayt onaylandı)"},
      {"everything acknowledged, no result", with([](auto& o) { o.no_result = true; }),
       "aktarım ilerlemiyor (200000/200000 bayt onaylandı)"},
  };
  const std::string local = write_file("f", random_bytes(200000, 5));
  int n = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DatagramPeer service("127.0.52." + std::to_string(n++), c.options);
    EXPECT_EQ(error_of(push(local, "/f", service.serial, quick)), c.error);
    auto stats = service->stats();
    EXPECT_TRUE(stats.violations.empty()) << stats.violations[0];  // never past the window
  }
  // While nothing rose, the window was sent again from the acknowledged offset.
  DatagramPeer service("127.0.52.39", with([](auto& x) { x.stall_after = 12000; }));
  EXPECT_FALSE(push(local, "/f", service.serial, quick).ok());
  // That asks for at least 192 resends before the 1 s stall limit ends the push.
  EXPECT_GE(service->stats().resent, 3u * 64);
}

TEST_F(tosk_files_push, TwoPushesAtOnceKeepTheirOwnTransfers) {
  DatagramPeer service("127.0.52.40");
  const FileBytes a = random_bytes(300000, 6), b = random_bytes(300000, 7);
  const std::string la = write_file("a", a), lb = write_file("b", b);
  // invoke returns without waiting for the answer, so the second push starts while the first may
  // still be running; both answers are collected afterwards.
  const auto ia = host->invoke("plugin:tosk|push_file", {{"localPath", la}, {"remotePath", "/a"}, {"serial", service.serial}});
  const auto ib = host->invoke("plugin:tosk|push_file", {{"localPath", lb}, {"remotePath", "/b"}, {"serial", service.serial}});
  auto ra = host->wait_answer(ia, 60s), rb = host->wait_answer(ib, 60s);
  ASSERT_TRUE(ra.ok) << ra.error;
  ASSERT_TRUE(rb.ok) << rb.error;
  auto stats = service->stats();
  EXPECT_TRUE(stats.violations.empty()) << stats.violations[0];
  ASSERT_EQ(stats.transfers.size(), 2u);
  std::vector<std::uint32_t> ids;
  for (auto& [id, t] : stats.transfers) {
    ids.push_back(id);
    // Either push may get the lower id, so the expected hash is chosen by the path in the open,
    // not by position. Mixed-up datagrams would show as a wrong hash here.
    EXPECT_EQ(t.sha256, sim::sha256_hex(t.open.path == "/a" ? a : b)) << t.open.path;
  }
  EXPECT_EQ(ids[1], ids[0] + 1);  // counting on from one id to the next
}

TEST_F(tosk_files_push, TargetAndPathErrorsComeFirst) {
  sim::TosfService service(tcp_at("127.0.52.41"));
  const std::string local = write_file("f", FileBytes(10, 1));
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  // A missing serial and a null one are treated alike, and a colon with no port after it is
  // invalid. 65535 is the largest length the two-byte field can hold: cut to 16 bits, 65536 would
  // become 0 and 70000 would become 4464, so such paths must be refused.
  const std::vector<Case> cases = {
      {"push_file", {{"localPath", local}, {"remotePath", "/r"}}, "adres verilmedi ve bağlı cihaz yok"},
      {"push_file", {{"localPath", local}, {"remotePath", "/r"}, {"serial", "bad:port"}}, "geçersiz adres: bad:port"},
      {"pull_file", {{"localPath", local}, {"remotePath", "/r"}, {"serial", nullptr}}, "adres verilmedi ve bağlı cihaz yok"},
      {"pull_file", {{"localPath", local}, {"remotePath", "/r"}, {"serial", "10.0.0.7:"}}, "geçersiz adres: 10.0.0.7:"},
      {"push_file", {{"localPath", local}, {"remotePath", std::string(65536, 'p')}, {"serial", "127.0.52.41"}},
       "uzak yol çok uzun (65536 bayt, en fazla 65535)"},
      {"pull_file", {{"localPath", local}, {"remotePath", std::string(70000, 'p')}, {"serial", "127.0.52.41"}},
       "uzak yol çok uzun (70000 bayt, en fazla 65535)"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, c.error) << c.command;
  }
  // The two cases with an overlong path name this service's address, so no accepted connection
  // means the length is checked before connecting.
  EXPECT_EQ(service.accepted(), 0);
  EXPECT_TRUE(events("push-progress").empty());
  // The pull cases name this same file as their destination, so it must still hold its ten bytes
  // after they fail.
  EXPECT_EQ(read_file(local), FileBytes(10, 1));
}

}  // namespace
}  // namespace qvl::tosk
