// update_service against the simulated updater service.
#include <gtest/gtest.h>

#include <numeric>

#include "fixture.hpp"
#include "remote/updater.hpp"
#include "platform/os_error.hpp"
#include "toolkit/testing/result_print.hpp"

namespace qvl::remote {
namespace {

using sim::UpdaterScript;

class UpdaterTest : public RemoteTest {
 protected:
  std::unique_ptr<sim::UpdaterService> service(UpdaterScript script = {}) {
    return std::make_unique<sim::UpdaterService>(host->app().executor(), local("127.0.0.65"), std::move(script));
  }
  UpdaterOutcome upload(const sim::UpdaterService& to, Bytes jar, std::uint8_t id = 3) {
    UpdateRequest r;
    r.service_id = id;
    r.jar_data = std::move(jar);
    r.host = to.endpoint().address().to_string();
    r.port = to.endpoint().port();
    return run(update_service(state(), std::move(r)));
  }
};

TEST_F(UpdaterTest, AnswersTheServicesReply) {
  struct Case {
    Bytes reply;
    UpdaterOutcome outcome;
  };
  const std::vector<Case> cases = {
      {{0x00, 0x00, 0x02, 0x6F, 0x6B}, std::string("ok")},
      {{0x00, 0x00, 0x00}, std::string("")},
      {{0x07, 0x00, 0x00}, toolkit::Error{"Updater hata (status=7)"}},
      {{0x01, 0x00, 0x03, 0x62, 0x61, 0x64}, toolkit::Error{"bad"}},
      {{0x00, 0x00, 0x02, 0xFF, 0x41}, std::string("\xEF\xBF\xBD" "A")},
  };
  for (const auto& c : cases) {
    auto peer = service({UpdaterScript::Reply::Send, c.reply});
    EXPECT_EQ(upload(*peer, {1, 2, 3, 4, 5}), c.outcome);
    const auto ups = peer->uploads();
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(ups[0].header, (Bytes{0x55, 0x50, 0x44, 0x52, 0x03, 0x00, 0x00, 0x00, 0x05}));
    EXPECT_EQ(ups[0].head, (Bytes{1, 2, 3, 4, 5}));
    EXPECT_TRUE(peer->violations().empty());
  }
}

TEST_F(UpdaterTest, FailuresBeforeAndAfterTheConnection) {
  auto peer = service();
  EXPECT_EQ(upload(*peer, {}), UpdaterOutcome(toolkit::Error{"jar_data boş"}));
  EXPECT_EQ(peer->connections(), 0);

  UpdateRequest nowhere;
  nowhere.jar_data = {1};
  EXPECT_EQ(run(update_service(state(), nowhere)),
            UpdaterOutcome(toolkit::Error{"host belirtilmedi ve bağlı cihaz yok"}));

  auto closing = service({UpdaterScript::Reply::HeaderThenClose, {0x00, 0x00, 0x05}});
  EXPECT_EQ(upload(*closing, {9}), UpdaterOutcome(toolkit::Error{"Yanıt mesaj okuma: early eof"}));

  const auto gone_at = peer->endpoint();
  peer.reset();
  UpdateRequest refused;
  refused.jar_data = {1};
  refused.host = gone_at.address().to_string();
  refused.port = gone_at.port();
  const auto out = run(update_service(state(), refused));
  const std::string address = refused.host.value() + ":" + std::to_string(gone_at.port());
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Updater bağlantısı kurulamadı (" + address + "): ", 0), 0u) << out.error();
}

TEST_F(UpdaterTest, HostComesFromTheSessionOnlyWhenNotGiven) {
  EXPECT_EQ(updater_address(std::nullopt, std::nullopt, std::string("192.168.1.20:27183"))->text(), "192.168.1.20:27185");
  EXPECT_EQ(updater_address(std::nullopt, std::nullopt, std::string("192.168.1.20"))->text(), "192.168.1.20:27185");
  EXPECT_EQ(updater_address(std::nullopt, 9000, std::string("host:1"))->text(), "host:9000");
  EXPECT_EQ(updater_address(std::string("h"), std::nullopt, std::string("other:1"))->text(), "h:27185");
  EXPECT_FALSE(updater_address(std::nullopt, std::nullopt, std::nullopt));

  // Host and port given: the upload runs while the session slot is held.
  auto peer = service();
  auto held = state().session.try_lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(upload(*peer, {1}), UpdaterOutcome(std::string("ok")));
}

TEST_F(UpdaterTest, LargestPackageIsSentWholeOneMoreIsRefused) {
  auto peer = service();
  Bytes jar(MAX_JAR_SIZE);
  std::iota(jar.begin(), jar.end(), std::uint8_t{0});
  const auto sum = sim::fnv1a(jar.data(), jar.size());
  EXPECT_EQ(upload(*peer, jar), UpdaterOutcome(std::string("ok")));
  ASSERT_EQ(peer->uploads().size(), 1u);
  EXPECT_EQ(peer->uploads()[0].length, MAX_JAR_SIZE);
  EXPECT_EQ(peer->uploads()[0].checksum, sum);

  jar.push_back(0);
  EXPECT_EQ(upload(*peer, std::move(jar)),
            UpdaterOutcome(toolkit::Error{"jar_data çok büyük: 67108865 bayt (max 67108864)"}));
  EXPECT_EQ(peer->connections(), 1);
}

// The service ends the connection early: before its reply's header, or
// while the package is still on its way.
TEST_F(UpdaterTest, ServiceThatClosesEarly) {
  auto no_reply = service({UpdaterScript::Reply::HeaderThenClose, {}});
  EXPECT_EQ(upload(*no_reply, {1, 2, 3}), UpdaterOutcome(toolkit::Error{"Yanıt header okuma: early eof"}));
  no_reply.reset();

  auto gone = service({UpdaterScript::Reply::CloseAfterHeader, {}});
  const auto out = upload(*gone, Bytes(8 << 20, 0x5A));
  ASSERT_FALSE(out);
  const std::string prefix = "Payload yazma: ";
  EXPECT_EQ(out.error().substr(0, prefix.size()), prefix) << out.error();
#ifndef _WIN32
  // Under wine the peer's reset does not always reach a writer that waits
  // for room; the write then ends at its own no-progress limit.
  EXPECT_TRUE(out.error() == prefix + platform::os_error_text(asio::error::broken_pipe) ||
              out.error() == prefix + platform::os_error_text(asio::error::connection_reset))
      << out.error();
#endif
}

TEST_F(UpdaterTest, SilentServiceTimesOutAfterThirtySeconds) {
  auto peer = service({UpdaterScript::Reply::Silent, {}});
  EXPECT_EQ(upload(*peer, {1, 2}), UpdaterOutcome(toolkit::Error{"Updater yanıt timeout (30s)"}));
}

// A service whose name lookup hangs: the upload ends at the connect limit,
// and the next upload works.
class UpdaterOnClockTest : public RemoteOnClockTest {};

TEST_F(UpdaterOnClockTest, HangingLookupTimesOutAtTheConnectLimit) {
  names.hang("updater.invalid");
  const auto t0 = manual.now();
  const auto id = invoke("update_service", {{"serviceId", 3}, {"jarData", {1, 2}}, {"host", "updater.invalid"}});
  ASSERT_TRUE(manual.wait_armed(t0 + UPDATER_CONNECT_TIMEOUT));
  manual.advance_to(t0 + UPDATER_CONNECT_TIMEOUT);
  EXPECT_EQ(host->wait_answer(id).error, "Updater bağlantı timeout: updater.invalid:27185");
  auto peer = std::make_unique<sim::UpdaterService>(host->app().executor(), local("127.0.0.65"), UpdaterScript{});
  auto next = call("update_service", {{"serviceId", 3},
                                      {"jarData", {1, 2}},
                                      {"host", peer->endpoint().address().to_string()},
                                      {"port", peer->endpoint().port()}});
  EXPECT_EQ(next.data, "ok") << next.error;
}

// A service that never answers the connect: the upload ends at the
// connect limit.
TEST_F(UpdaterOnClockTest, UnansweredConnectTimesOut) {
  UpdaterScript full;
  full.unanswered_connect = true;
  auto peer = std::make_unique<sim::UpdaterService>(host->app().executor(), local("127.0.0.67"), full);
  const auto t0 = manual.now();
  UpdateRequest r;
  r.jar_data = {1};
  r.host = peer->endpoint().address().to_string();
  r.port = peer->endpoint().port();
  auto done = asio::co_spawn(asio::make_strand(host->app().executor()), update_service(state(), r), asio::use_future);
  // A literal is not looked up: what the limit cuts is the connect.
  ASSERT_TRUE(manual.wait_armed(t0 + UPDATER_CONNECT_TIMEOUT));
  manual.advance_to(t0 + UPDATER_CONNECT_TIMEOUT);
  EXPECT_EQ(done.get(), UpdaterOutcome(toolkit::Error{"Updater bağlantı timeout: " + *r.host + ":" +
                                                       std::to_string(*r.port)}));
  EXPECT_TRUE(names.asked().empty());
}

// A name with two addresses, neither answering the connect: the limit
// covers both, and at the limit the second is not tried any more (it would
// hang for the system's connect time-out).
TEST_F(UpdaterOnClockTest, ConnectOverTwoUnansweredAddressesKeepsItsLimit) {
  UpdaterScript full;
  full.unanswered_connect = true;
  auto first = std::make_unique<sim::UpdaterService>(host->app().executor(), local("127.0.0.67"), full);
  const auto port = first->endpoint().port();
  // Under wine every peer is on 127.0.0.1, so there the one address is given twice.
  std::unique_ptr<sim::UpdaterService> second;
  if (!platform::IS_WINDOWS) second = std::make_unique<sim::UpdaterService>(host->app().executor(), local("127.0.0.68", port), full);
  const auto second_address = second ? second->endpoint().address() : first->endpoint().address();
  names.answer("two.test", {first->endpoint().address(), second_address});
  const auto t0 = manual.now();
  const auto id = invoke("update_service", {{"serviceId", 3}, {"jarData", {1}}, {"host", "two.test"}, {"port", port}});
  ASSERT_TRUE(manual.wait_armed(t0 + UPDATER_CONNECT_TIMEOUT));
  manual.advance_to(t0 + UPDATER_CONNECT_TIMEOUT);
  EXPECT_EQ(host->wait_answer(id).error, "Updater bağlantı timeout: two.test:" + std::to_string(port));
}

// A long package through the page bridge: packed on the way in, sent
// unchanged; an element that is not a byte is the reader's argument error.
TEST_F(UpdaterTest, PackageFromThePageArrivesWhole) {
  auto peer = service();
  auto message = [&](std::int64_t id, std::size_t n, const std::string& last) {
    std::string text = R"({"kind":"invoke","id":)" + std::to_string(id) +
                       R"(,"cmd":"plugin:remote|update_service","args":{"serviceId":9,"jarData":[)";
    for (std::size_t i = 0; i < n; ++i) text += std::to_string((i * 7) % 256) + ",";
    text += last + R"(],"host":")" + peer->endpoint().address().to_string() +
            R"(","port":)" + std::to_string(peer->endpoint().port()) + "}}";
    return text;
  };
  const std::size_t n = 1 << 20;
  host->post_raw(message(900001, n - 1, "1"));
  auto ok = host->wait_answer(900001, 20s);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.data, "ok");
  Bytes want(n);
  for (std::size_t i = 0; i < n; ++i) want[i] = static_cast<std::uint8_t>((i * 7) % 256);
  want[n - 1] = 1;
  ASSERT_EQ(peer->uploads().size(), 1u);
  EXPECT_EQ(peer->uploads()[0].service_id, 9);
  EXPECT_EQ(peer->uploads()[0].checksum, sim::fnv1a(want.data(), want.size()));

  host->post_raw(message(900002, 5000, "256"));
  EXPECT_EQ(host->wait_answer(900002, 20s).error,
            "invalid args `jarData` for command `update_service`: invalid value: integer `256`, expected u8");
  EXPECT_EQ(peer->connections(), 1);
}

}  // namespace
}  // namespace qvl::remote
