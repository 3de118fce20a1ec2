// Real tty bytes through the channel: the relay's port is one end of a pty
// pair made by socat, the test plays the device on the other end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial_fixture.hpp"

// POSIX leaves this declaration to the program; posix_spawnp needs it to hand socat this process's
// environment.
extern char** environ;

namespace qvl::tosk {
namespace {

using namespace std::chrono_literals;

// Two linked ptys from socat, gone with the object.
class PtyPair {
 public:
  // Blocks until socat prints its start message on stderr, which is read through a pipe. A failed
  // pipe, a failed spawn or an early exit of socat throws nothing and just leaves ready_ false, so
  // the caller has to check ready().
  explicit PtyPair(const std::filesystem::path& dir) : a_(dir / "ttyA"), b_(dir / "ttyB") {
    int err[2];
    if (pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    const std::string link_a = "pty,raw,echo=0,link=" + a_.string();
    const std::string link_b = "pty,raw,echo=0,link=" + b_.string();
    const char* argv[] = {"socat", "-d", "-d", link_a.c_str(), link_b.c_str(), nullptr};
    if (posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Must come before the read loop: with a write end still open here, read would never return 0
    // after socat exits, and the loop would hang.
    close(err[1]);
    // socat says when both ends exist and it relays.
    std::string said;
    char buf[256];
    // The text is gathered across reads because the phrase may be cut in two by a read.
    while (pid_ > 0 && said.find("starting data transfer loop") == std::string::npos) {
      const ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      said.append(buf, static_cast<std::size_t>(n));
    }
    close(err[0]);
    ready_ = said.find("starting data transfer loop") != std::string::npos;
  }
  ~PtyPair() {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    // The waitpid then reaps the child.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool ready() const { return ready_; }
  const std::filesystem::path& relay_end() const { return a_; }
  const std::filesystem::path& device_end() const { return b_; }

 private:
  std::filesystem::path a_, b_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// The process id in the name keeps test processes running side by side apart; two objects in one
// process would share the directory, and the first to go would remove it.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("qvl-serial-pty-" + std::to_string(getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

using tosk_serial_pty = SerialFixture;

TEST_F(tosk_serial_pty, BytesPassThroughARealTty) {
  TempDir dir;
  // Declared after dir, so it is destroyed first: socat ends before the directory with its links
  // is removed.
  PtyPair pty(dir.path());
  if (!pty.ready()) GTEST_SKIP() << "socat is not available";

  sim::SerialRelayOptions o;
  o.tty_path = pty.relay_end().string();
  auto r = relay("127.0.51.40", o);
  ASSERT_TRUE(open(*r, pty.relay_end().string(), 57600).ok);
  ASSERT_TRUE(r->port_open());

  // The :: is needed because the fixture's own open hides the system call.
  const int device = ::open(pty.device_end().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(device, 0);
  termios t{};
  tcgetattr(device, &t);
  // In cooked mode the line discipline would hold input back until a newline, turn '\r' into '\n'
  // and swallow 0x11 and 0x13 as flow control. Those bytes are in the test data on purpose.
  cfmakeraw(&t);
  tcsetattr(device, TCSANOW, &t);

  // Channel to device.
  const std::vector<int> request = {'$', 0x51, 0x00, 0x02, 0x01, 0x00, '*', 0x00, 0xFF, '\n', '\r'};
  ASSERT_TRUE(call("serial_write", {{"data", request}}).ok);
  Bytes got;
  while (got.size() < request.size()) {
    pollfd p{device, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0) << "the device end got " << got.size() << " bytes";
    std::uint8_t buf[256];
    const ssize_t n = read(device, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, Bytes(request.begin(), request.end()));

  // Device to channel: the bytes may come in several events.
  const Bytes reply = {'$', 0x51, 0x00, 0x01, 0x7F, '*', 0x00, 0x0A, 0x0D, 0x11, 0x13};
  ASSERT_EQ(write(device, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  Bytes echoed;
  // Each round asks for one more event and rebuilds echoed from the first one. If the 11 bytes
  // come as 4 and 7, count 1 yields 4 bytes and count 2 yields all 11. At one byte per event 11
  // events are enough, hence the bound.
  for (std::size_t count = 1; echoed.size() < reply.size() && count <= reply.size(); ++count) {
    auto events = serial_events(count);
    if (events.size() < count) break;
    echoed.clear();
    for (auto& e : events) {
      EXPECT_FALSE(e["error"].get<bool>());
      auto part = toolkit::testing::base64_bytes(e["data"].get<std::string>());
      echoed.insert(echoed.end(), part.begin(), part.end());
    }
  }
  EXPECT_EQ(echoed, reply);
  close(device);

  ASSERT_TRUE(call("serial_close").ok);
  ASSERT_TRUE(r->wait_received([](auto& l) { return !indexes_of<SerialClose>(l).empty(); }, 5s));
  EXPECT_FALSE(r->port_open());
}

}  // namespace
}  // namespace qvl::tosk
