// The updater plug-in against a loopback HTTPS server (python3's ssl module,
// a CA and certificate made by openssl when the test starts).
#include "fixtures.hpp"
#include "platform/process.hpp"
#include "platform/testing/child_posix.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "updater/feed.hpp"
#include "updater/plugin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace qvl::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using shell::testing::FakeHost;

constexpr const char* address = "127.0.0.100";

// The server process; its standard input is its life line.
class Server {
 public:
  explicit Server(const fs::path& dir) : child_({"python3", QVL_UPDATER_SERVER, dir.string(), address}) {
    const std::string line = child_.read_line().value_or("");
    child_.close_output();
    if (!line.starts_with("PORT ")) throw std::runtime_error("server did not start: " + line);
    port_ = std::stoi(line.substr(5));
  }
  std::string url(const std::string& path) const {
    return "https://" + std::string(address) + ":" + std::to_string(port_) + path;
  }

 private:
  platform::testing::Child child_;
  int port_ = 0;
};

class UpdaterHttps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("qvl-updater-https-" + std::to_string(platform::process_id()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "www");
    fs::copy_file(fixture_path("pkg.bin"), dir_ / "www" / "pkg.bin");
    auto pkg = read_bytes("pkg.bin");
    auto write = [](const fs::path& p, const Bytes& b) {
      std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    auto flipped = pkg;
    flipped[1234] ^= 0x40;
    write(dir_ / "www" / "flipped.bin", flipped);
    auto big = pkg;
    big.push_back(0);
    write(dir_ / "www" / "big.bin", big);
    server_ = new Server(dir_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    fs::remove_all(dir_);
  }

  void SetUp() override {
    exe_ = dir_ / ("installed-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::ofstream(exe_) << "old executable";
    fs::permissions(exe_, fs::perms(0755));
  }

  // A feed offering `version` with the package at `path`, signed by `sig`.
  void serve_feed(const std::string& path, const std::string& sig = "pkg.ED.minisig", const std::string& version = "3.0.1",
                  std::uint64_t size = 70000) {
    nlohmann::json feed = {
        {"version", version},
        {"notes", "Yeni\nsürüm"},
        {"date", "2026-12-01"},
        {"packages", {{"linux-x86_64", {{"url", server_->url(path)}, {"size", size}, {"signature", base64(read_text(sig))}}}}}};
    std::ofstream(dir_ / "www" / "latest.json") << feed.dump();
  }

  FakeHost make_host(bool trust_test_ca = true) {
    auto ctx = FakeHost::test_context();
    ctx.config.updater.endpoints = {server_->url("/files/latest.json")};
    ctx.config.updater.pubkey = base64(read_text("key.pub"));
    UpdaterParts parts;
    parts.transport = make_transport({trust_test_ca ? (dir_ / "ca.pem").string() : std::string()});
    parts.installer = make_installer({exe_.string(), {}, "passive"});
    parts.platform = "linux-x86_64";
    return FakeHost(shell::Builder().plugin(updater_plugin(std::move(parts))), std::move(ctx));
  }

  std::string installed() const {
    std::ifstream in(exe_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static inline fs::path dir_;
  static inline Server* server_ = nullptr;
  fs::path exe_;
};

TEST_F(UpdaterHttps, FindsDownloadsVerifiesAndReplaces) {
  serve_feed("/files/pkg.bin");
  auto host = make_host();
  auto check = host.call("shell:updater|check");
  ASSERT_TRUE(check.ok) << check.error;
  EXPECT_EQ(check.data["version"], "3.0.1");
  EXPECT_EQ(check.data["notes"], "Yeni\nsürüm");
  EXPECT_EQ(check.data["date"], "2026-12-01");
  ASSERT_TRUE(check.data["handle"].is_number_integer());

  auto answer = host.call("shell:updater|download_and_install",
                          {{"handle", check.data["handle"]}, {"onEvent", FakeHost::channel_arg(7)}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.data.is_null());
  auto messages = host.channel_messages(7);
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (nlohmann::json{{"event", "started"}, {"contentLength", 70000}}));
  EXPECT_EQ(messages.back(), (nlohmann::json{{"event", "finished"}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["event"], "progress");
    sum += messages[i]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, 70000u);
  EXPECT_EQ(installed(), read_text("pkg.bin"));
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::all, fs::perms(0755));
  // No temp file is left beside it.
  for (const auto& e : fs::directory_iterator(dir_)) EXPECT_EQ(e.path().string().find(".update-"), std::string::npos);

  // A used handle is refused.
  answer = host.call("shell:updater|download_and_install", {{"handle", check.data["handle"]}});
  EXPECT_EQ(answer.error, "unknown update handle");
}

TEST_F(UpdaterHttps, HalvesAndUnknownLength) {
  serve_feed("/nolength/pkg.bin");
  auto host = make_host();
  auto check = host.call("shell:updater|check");
  ASSERT_TRUE(check.ok) << check.error;
  auto h = check.data["handle"];
  EXPECT_EQ(host.call("shell:updater|install", {{"handle", h}}).error, "update is not downloaded");
  EXPECT_EQ(host.call("shell:updater|download", {{"handle", 999}}).error, "unknown update handle");
  EXPECT_EQ(host.call("shell:updater|download", {{"handle", "1"}}).error,
            "invalid `handle`: an update handle is expected");
  auto d = host.call("shell:updater|download", {{"handle", h}, {"onEvent", FakeHost::channel_arg(3)}});
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(host.channel_messages(3).front(), (nlohmann::json{{"event", "started"}, {"contentLength", nullptr}}));
  EXPECT_EQ(installed(), "old executable");
  auto i = host.call("shell:updater|install", {{"handle", h}});
  ASSERT_TRUE(i.ok) << i.error;
  EXPECT_EQ(installed(), read_text("pkg.bin"));
}

TEST_F(UpdaterHttps, OneInstallAtATime) {
  serve_feed("/slow/100/pkg.bin");
  auto host = make_host();
  auto first = host.call("shell:updater|check");
  auto second = host.call("shell:updater|check");
  ASSERT_TRUE(first.ok && second.ok) << first.error << second.error;
  EXPECT_NE(first.data["handle"], second.data["handle"]);
  auto running = host.invoke("shell:updater|download_and_install", {{"handle", first.data["handle"]}});
  // Calls are taken in order on the main thread, and the slow download
  // (about a second) is still running when the next ones arrive.
  for (const char* cmd : {"shell:updater|download_and_install", "shell:updater|download"})
    EXPECT_EQ(host.call(cmd, {{"handle", second.data["handle"]}}).error,
              "an update is already being downloaded or installed") << cmd;
  auto done = host.wait_answer(running, std::chrono::seconds(30));
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(installed(), read_text("pkg.bin"));
}

TEST_F(UpdaterHttps, RefusedDownloadsLeaveTheInstallationAlone) {
  struct Case {
    const char* what;
    std::string path;
    std::string sig;
    std::string error;  // exact, or a prefix when it ends in "*"
  };
  const std::string http = "http://" + std::string(address) + ":1/files/pkg.bin";
  const Case cases[] = {
      {"flipped byte", "/files/flipped.bin", "pkg.ED.minisig", "update signature is invalid"},
      {"legacy signature, flipped byte", "/files/flipped.bin", "pkg.Ed.minisig", "update signature is invalid"},
      {"other key", "/files/pkg.bin", "pkg.other.minisig", "update is signed with an unknown key"},
      {"old release's signature", "/files/pkg.bin", "pkg.old.minisig", "update signature is for 3.0.0 linux-x86_64"},
      {"other platform", "/files/pkg.bin", "pkg.win.minisig", "update signature is for 3.0.1 windows-x86_64"},
      {"truncated", "/truncate/1000/pkg.bin", "pkg.ED.minisig", "update download incomplete (1000 of 70000 bytes)"},
      {"oversized", "/files/big.bin", "pkg.ED.minisig", "update download is larger than its 70000 bytes (70001 bytes)"},
      {"oversized, no length", "/nolength/big.bin", "pkg.ED.minisig", "update download is larger than its 70000 bytes"},
      {"redirect to http", "/redirect?" + http, "pkg.ED.minisig", "*"},
      {"not found", "/files/none.bin", "pkg.ED.minisig", "The requested URL returned error: 404"},
  };
  for (const auto& c : cases) {
    serve_feed(c.path, c.sig);
    auto host = make_host();
    auto check = host.call("shell:updater|check");
    ASSERT_TRUE(check.ok) << c.what << ": " << check.error;
    auto answer = host.call("shell:updater|download_and_install",
                            {{"handle", check.data["handle"]}, {"onEvent", FakeHost::channel_arg(1)}});
    EXPECT_FALSE(answer.ok) << c.what;
    if (c.error == "*") {
      EXPECT_FALSE(answer.error.empty()) << c.what;
    } else {
      EXPECT_EQ(answer.error, c.error) << c.what;
    }
    EXPECT_EQ(installed(), "old executable") << c.what;
    auto messages = host.channel_messages(1);
    // "finished" comes after a whole download only, before its verification.
    const bool whole = c.error.starts_with("update signature") || c.error.starts_with("update is signed");
    EXPECT_EQ(!messages.empty() && messages.back()["event"] == "finished", whole) << c.what;
  }
}

TEST_F(UpdaterHttps, ChecksThatFindNothingOrFail) {
  auto host = make_host();
  for (const char* v : {"3.0.0", "2.9.9", "3.0.0-rc.1"}) {
    serve_feed("/files/pkg.bin", "pkg.ED.minisig", v);
    auto a = host.call("shell:updater|check");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.data.is_null()) << v;
  }
  // No package for this platform.
  std::ofstream(dir_ / "www" / "latest.json") << R"({"version":"3.0.1","packages":{}})";
  auto a = host.call("shell:updater|check");
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_TRUE(a.data.is_null());

  std::ofstream(dir_ / "www" / "latest.json") << R"({"version":"3.0.1","packages":)";
  EXPECT_EQ(host.call("shell:updater|check").error, "update feed is malformed: not JSON");
  std::ofstream(dir_ / "www" / "latest.json") << std::string(max_feed_bytes + 1, ' ');
  EXPECT_EQ(host.call("shell:updater|check").error, "update feed is malformed: more than 1048576 bytes");

  // The system's trust store does not know the test CA.
  serve_feed("/files/pkg.bin");
  auto untrusted = make_host(false);
  auto refused = untrusted.call("shell:updater|check");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("certificate"), std::string::npos) << refused.error;
}

}  // namespace
}  // namespace qvl::updater
