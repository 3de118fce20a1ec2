// Windows: the verified package is started as the installer, with the
// passive mode and the restart request, and the application exits.
#include "fixtures.hpp"
#include "shell/builder.hpp"
#include "shell/testing/fake_host.hpp"
#include "updater/plugin.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

namespace qvl::updater {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using shell::testing::FakeHost;

// Serves fixed bodies from memory; nothing leaves the process.
class MemoryTransport : public Transport {
 public:
  std::map<std::string, Bytes> bodies;
  FetchResult get(const std::string& url, const FetchSink& sink) override {
    FetchResult r;
    auto it = bodies.find(url);
    if (it == bodies.end()) {
      r.error = "The requested URL returned error: 404";
      return r;
    }
    if (sink.started && !sink.started(it->second.size())) r.stopped = true;
    if (!r.stopped && sink.piece && !sink.piece(it->second)) r.stopped = true;
    if (r.stopped) r.error = "transfer stopped";
    return r;
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host whose feed offers `installer` (signed as the stand-in was) as
// 3.0.1, with the private folder made under `root`.
std::unique_ptr<FakeHost> host_offering(const fs::path& root, const std::string& installer) {
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string feed_url = "https://localhost:47443/vantrel-laser/latest.json";
  const std::string pkg_url = "https://localhost:47443/vantrel-laser/setup.exe";
  auto sig = read_file(std::string(QVL_UPDATER_STANDIN) + ".minisig");
  auto transport = std::make_shared<MemoryTransport>();
  nlohmann::json feed = {{"version", "3.0.1"},
                         {"packages",
                          {{"windows-x86_64",
                            {{"url", pkg_url}, {"size", installer.size()}, {"signature", base64(sig)}}}}}};
  auto text = feed.dump();
  transport->bodies[feed_url] = Bytes(text.begin(), text.end());
  transport->bodies[pkg_url] = Bytes(installer.begin(), installer.end());
  auto ctx = FakeHost::test_context();
  ctx.config.updater.endpoints = {feed_url};
  ctx.config.updater.pubkey = base64(read_text("key.pub"));
  UpdaterParts parts;
  parts.transport = transport;
  parts.installer = make_installer({"", root.string(), "passive"});
  return std::make_unique<FakeHost>(shell::Builder().plugin(updater_plugin(std::move(parts))), std::move(ctx));
}

TEST(WindowsInstall, StartsTheInstallerPassivelyAndExits) {
  const fs::path root = fs::temp_directory_path() / "qvl-updater-win-test";
  auto installer = read_file(QVL_UPDATER_STANDIN);
  ASSERT_FALSE(installer.empty());
  auto host = host_offering(root, installer);
  auto check = host->call("shell:updater|check");
  ASSERT_TRUE(check.ok) << check.error;
  ASSERT_FALSE(check.data.is_null());
  auto answer = host->call("shell:updater|download_and_install", {{"handle", check.data["handle"]}});
  ASSERT_TRUE(answer.ok) << answer.error;
  for (int i = 0; i < 200 && !host->exit_code(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host->exit_code(), 0);

  // The stand-in runs on its own; wait for what it wrote.
  std::string args;
  for (int i = 0; i < 400 && args.empty(); ++i) {
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == "setup.exe.args") args = read_file(e.path());
    if (args.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(args, "/passive\n/restart\n");
}

TEST(WindowsInstall, APackageThatDoesNotVerifyIsNeverStarted) {
  const fs::path root = fs::temp_directory_path() / "qvl-updater-win-test-bad";
  auto installer = read_file(QVL_UPDATER_STANDIN);
  installer[installer.size() / 2] ^= 1;
  auto host = host_offering(root, installer);
  auto check = host->call("shell:updater|check");
  ASSERT_TRUE(check.ok) << check.error;
  auto answer = host->call("shell:updater|download_and_install", {{"handle", check.data["handle"]}});
  EXPECT_EQ(answer.error, "update signature is invalid");
  EXPECT_FALSE(host->exit_code());
  EXPECT_TRUE(fs::is_empty(root));
}

}  // namespace
}  // namespace qvl::updater
