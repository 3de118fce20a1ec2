// start_vnc against real VNC servers: the small libvncserver test server
// (vnc_test_server) and Debian's x11vnc on an Xvfb display. Linux only;
// skipped when a program is missing.

#include "app/vnc/vnc_commands.hpp"

#include "app/app/lib.hpp"

#include "shell/testing/fake_host.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvl::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using shell::testing::FakeHost;

// A child process with its standard output in a pipe; ended by SIGTERM.
class Child {
 public:
  // If pipe() fails, both pid_ and fd_ stay -1: stop() and the destructor then do nothing, and
  // line() times out, because poll() ignores a negative descriptor.
  explicit Child(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 2);
      close(out[0]);
      // putenv() keeps the pointer it is given instead of copying; the strings live in the child's
      // copy of this frame, which lasts until execvp() replaces the process.
      for (auto& e : env) putenv(e.data());
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      // Reached only when execvp() fails. _exit() skips the exit handlers and stdio buffers
      // inherited from the test process; 127 is the shell's code for a command not found.
      _exit(127);
    }
    // The parent gives up its write end, otherwise read() would not report end of file after the
    // child has gone.
    close(out[1]);
    fd_ = out[0];
  }
  ~Child() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  void stop() {
    // Makes a second call harmless, as when a test stops a server and the destructor follows. It
    // also keeps -1 away from kill(), where it would address every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Reaps the child, so when stop() returns the process has really ended and its sockets are
    // closed.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // The next line of its output, or nullopt.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 10s) {
    // One deadline for the whole call: output that arrives in pieces without a newline does not
    // extend the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The buffer is searched before the pipe is read, because one read can bring several lines
      // and the rest must serve later calls.
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char b[512];
      const auto n = read(fd_, b, sizeof b);
      // At end of file an unfinished last line stays in buf_ and is not returned.
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<std::size_t>(n));
    }
  }
  // The first line for which `match` holds.
  std::optional<std::string> line_where(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      // Each call gets just the time that remains. Lines that do not match are consumed, so a
      // later search cannot find them.
      auto l = line(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!l) return std::nullopt;
      if (match(*l)) return l;
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buf_;
};

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the command's standard output; empty if popen() fails. The exit status is dropped, so a
// caller that needs it has the shell echo it.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char b[256];
    while (std::fgets(b, sizeof b, f)) out += b;
    pclose(f);
  }
  return out;
}

FakeHost started() {
  return FakeHost(make_builder(std::make_shared<BindingsBuilder>(make_bindings_builder()), build_command_table()));
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds t = 10s) {
  const auto until = std::chrono::steady_clock::now() + t;
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The page's picture: every "image-event" painted in order.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> rgba;
  std::vector<bool> painted;
  // painted takes its size from rgba and so must be declared after it. For 320x200, rgba has
  // 256000 bytes and painted 64000 flags.
  Picture(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4), painted(rgba.size() / 4) {}
  void paint(const json& image) {
    const int x0 = image["rect"]["x"], y0 = image["rect"]["y"], w = image["rect"]["width"], h = image["rect"]["height"];
    const auto& data = image["data"];
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The target index uses the picture's width, the source index the rectangle's. With a 10
        // pixel wide rectangle at 16,8 in a 320 wide picture, its pixel 1,2 goes to 10 * 320 + 17
        // = 3217 and is read from byte 21 * 4 = 84.
        const auto at = static_cast<std::size_t>((y0 + y) * width + x0 + x);
        for (std::size_t c = 0; c < 4; ++c) rgba[at * 4 + c] = data[static_cast<std::size_t>((y * w + x) * 4) + c];
        painted[at] = true;
      }
  }
  // Tells that each pixel was painted at least once, not that its colour is right; the tests
  // compare colours separately.
  bool complete() const { return std::all_of(painted.begin(), painted.end(), [](bool b) { return b; }); }
};

// Stops the session and waits until its task has let go of the input slot:
// the host, and the application state with it, must not go before.
void end_session(FakeHost& host) {
  auto state = host.app().state<AppState>();
  if (auto client = *state->vnc_client->try_lock().value()) client->stop();
  EXPECT_TRUE(wait_for([&] { return state->vnc_input->try_lock().has_value(); }));
}

// Replays the recorded events from index `from` into a fresh picture on each call, so a caller can
// leave out what an earlier session painted.
Picture picture_of(FakeHost& host, int w, int h, std::size_t from = 0) {
  Picture p(w, h);
  auto events = host.events();
  for (std::size_t i = from; i < events.size(); ++i)
    if (events[i].event == "image-event") p.paint(events[i].payload);
  return p;
}

std::size_t count_of(FakeHost& host, const std::string& name) {
  std::size_t n = 0;
  for (auto& e : host.events()) n += e.event == name;
  return n;
}

const std::string TEST_SERVER = QVL_VNC_TEST_SERVER;

// The size is fixed at 320x200, which the callers repeat in picture_of(). The Child is returned as
// a temporary and built in place; a copy would share the pid and end the process in its
// destructor.
Child test_server(const std::string& address, int seed, const std::string& password = "") {
  std::vector<std::string> argv = {TEST_SERVER, "--listen", address, "--size", "320x200", "--seed", std::to_string(seed)};
  if (!password.empty()) argv.insert(argv.end(), {"--password", password});
  return Child(argv);
}

// The seed shifts all three colour channels, so pictures of different seeds cannot pass for each
// other. For x 20, y 10, seed 40: 20 * 7 + 40 = 180, 10 * 5 + 40 = 90, and an odd 16 pixel tile
// gives 200 + 40 = 240.
std::array<std::uint8_t, 4> pattern(int x, int y, int seed) {
  return {static_cast<std::uint8_t>((x * 7 + seed) & 255), static_cast<std::uint8_t>((y * 5 + seed) & 255),
          static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200 + seed), 255};
}

void expect_pattern(const Picture& p, int seed) {
  int wrong = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const auto want = pattern(x, y, seed);
      const auto* got = &p.rgba[static_cast<std::size_t>(y * p.width + x) * 4];
      // wrong grows on each mismatch, but just the first four are printed; the total is checked at
      // the end.
      if (!std::equal(want.begin(), want.end(), got) && ++wrong < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
    }
  EXPECT_EQ(wrong, 0);
}

TEST(vnc_real_server, PatternPointerAndEnd) {
  auto a = test_server("127.0.0.85", 0);
  ASSERT_EQ(a.line(), "ready");
  auto host = started();
  auto answer = host.call("start_vnc", {{"ip", "127.0.0.85"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_TRUE(wait_for([&] { return picture_of(host, 320, 200).complete(); }));
  expect_pattern(picture_of(host, 320, 200), 0);

  // press, move, release, and the page's secondary button as RFB 4
  host.emit("mouse-event", {{"offset_x", 10}, {"offset_y", 20}, {"buttons", 1}});
  host.emit("mouse-event", {{"offset_x", 30}, {"offset_y", 40}, {"buttons", 1}});
  host.emit("mouse-event", {{"offset_x", 30}, {"offset_y", 40}, {"buttons", 0}});
  host.emit("mouse-event", {{"offset_x", 5}, {"offset_y", 6}, {"buttons", 2}});
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    auto l = a.line_where([](const std::string& s) { return s.rfind("pointer", 0) == 0; });
    // Leaves the loop at the first missing line, so the comparison below shows what did arrive.
    if (!l) break;
    got.push_back(*l);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"pointer 1 10 20", "pointer 1 30 40", "pointer 0 30 40", "pointer 4 5 6"}));

  // A second session: nothing more of the first, not even its end.
  auto b = test_server("127.0.0.86", 40);
  ASSERT_EQ(b.line(), "ready");
  // Taken before the next start_vnc puts another client in the slot, to be able to watch this one
  // finish.
  auto first = *host.app().state<AppState>()->vnc_client->try_lock().value();
  // Marks where the second session's events begin; without it the first session's pixels would
  // already make the picture complete.
  const auto before = host.events().size();
  ASSERT_TRUE(host.call("start_vnc", {{"ip", "127.0.0.86"}}).ok);
  ASSERT_TRUE(wait_for([&] { return first->finished(); }));
  // The first server ends after its client has finished, so its going away must not produce a
  // vnc-error-event.
  a.stop();
  ASSERT_TRUE(wait_for([&] { return picture_of(host, 320, 200, before).complete(); }));
  expect_pattern(picture_of(host, 320, 200, before), 40);
  EXPECT_TRUE(host.settle());
  EXPECT_EQ(count_of(host, "vnc-error-event"), 0u);

  auto second = *host.app().state<AppState>()->vnc_client->try_lock().value();
  // Here the server goes away under a running session, which has to be reported exactly once.
  b.stop();
  ASSERT_TRUE(wait_for([&] { return second->finished(); }));
  EXPECT_TRUE(host.settle());
  EXPECT_EQ(count_of(host, "vnc-error-event"), 1u);
  end_session(host);
}

// The test sets no password itself: the one start_vnc uses must already match the first server's
// when the program starts.
TEST(vnc_real_server, PasswordFromTheEnvironment) {
  auto right = test_server("127.0.0.85", 3, "Zq7pw");
  ASSERT_EQ(right.line(), "ready");
  auto host = started();
  auto answer = host.call("start_vnc", {{"ip", "127.0.0.85"}});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_TRUE(wait_for([&] { return picture_of(host, 320, 200).complete(); }));
  auto kept = *host.app().state<AppState>()->vnc_client->try_lock().value();

  auto wrong = test_server("127.0.0.86", 3, "other");
  ASSERT_EQ(wrong.line(), "ready");
  auto refused = host.call("start_vnc", {{"ip", "127.0.0.86"}});
  EXPECT_EQ(refused.error.rfind("authentication failed: ", 0), 0u) << refused.error;
  // A refused start leaves the running session in its slot: it is still the same client.
  EXPECT_EQ(*host.app().state<AppState>()->vnc_client->try_lock().value(), kept);
  end_session(host);
}

// ---- x11vnc on Xvfb ----

class X11Display {
 public:
  X11Display() {
    // Xvfb picks a free display itself and writes its number; -noreset
    // keeps the root's colour when xsetroot, its only client, leaves.
    xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x640x24",
                                                             "-noreset", "-nolisten", "tcp"});
    // Descriptor 1 is the pipe that Child reads, so the number arrives as a line: "7" becomes
    // ":7". Without a line the name stays empty, which the test checks.
    if (auto n = xvfb_->line()) display_ = ":" + *n;
  }
  const std::string& name() const { return display_; }

 private:
  std::unique_ptr<Child> xvfb_;
  std::string display_;
};

class X11vnc : public ::testing::TestWithParam<const char*> {};

TEST_P(X11vnc, ColourAndClickAtEachVersion) {
  for (auto p : {"Xvfb", "x11vnc", "xsetroot", "xdotool"})
    if (!have(p)) GTEST_SKIP() << p << " missing";
  const std::string version = GetParam();
  // Versions 3.3 and 3.7 run with a password and 3.8 without, so both ways in are covered.
  const bool with_password = version != "3.8";
  // Declared before the x11vnc child and the host, so it is destroyed after them and the display
  // outlives its users.
  X11Display x;
  ASSERT_FALSE(x.name().empty());
  const auto set = run("DISPLAY=" + x.name() + " xsetroot -solid '#123456' 2>&1; echo rc=$?");
  // An exact match also requires that xsetroot printed nothing, as its error output is merged in.
  ASSERT_EQ(set, "rc=0\n");
  const std::string address = version == "3.3" ? "127.0.0.87" : version == "3.7" ? "127.0.0.88" : "127.0.0.89";
  std::vector<std::string> argv = {"x11vnc", "-display", x.name(), "-listen", address, "-rfbport", "5900", "-forever",
                                   "-rfbversion", version, "-quiet"};
  if (with_password) argv.insert(argv.end(), {"-passwd", "Zq7pw"});
  else argv.push_back("-nopw");
  Child vnc(argv);
  ASSERT_TRUE(vnc.line_where([](const std::string& s) { return s.rfind("PORT=", 0) == 0; }, 20s));

  auto host = started();
  auto answer = host.call("start_vnc", {{"ip", address}});
  ASSERT_TRUE(answer.ok) << answer.error;
  ASSERT_TRUE(wait_for([&] { return picture_of(host, 1024, 640).complete(); }, 20s));
  const std::pair<int, int> points[] = {{5, 5}, {1000, 600}, {700, 100}};  // not under the X cursor
  // The root colour #123456 as RGBA bytes, 18, 52, 86, with full alpha.
  const std::vector<int> colour = {0x12, 0x34, 0x56, 255};
  auto at = [](const auto& picture, std::pair<int, int> pt) {
    const auto* got = &picture.rgba[static_cast<std::size_t>(pt.second * 1024 + pt.first) * 4];
    return std::vector<int>(got, got + 4);
  };
  // x11vnc's first picture can be taken before the server has painted the
  // root everywhere; the incremental updates that follow bring the rest.
  wait_for([&] {
    // The result of this wait is ignored on purpose: on a timeout the checks below name each point
    // that is still wrong.
    const auto p = picture_of(host, 1024, 640);
    for (auto pt : points)
      if (at(p, pt) != colour) return false;
    return true;
  }, 10s);
  const auto p = picture_of(host, 1024, 640);
  for (auto pt : points) EXPECT_EQ(at(p, pt), colour) << pt.first << "," << pt.second;
  host.emit("mouse-event", {{"offset_x", 200}, {"offset_y", 150}, {"buttons", 0}});
  host.emit("mouse-event", {{"offset_x", 200}, {"offset_y", 150}, {"buttons", 1}});
  host.emit("mouse-event", {{"offset_x", 200}, {"offset_y", 150}, {"buttons", 0}});
  // Polled, because the pointer events travel through the client and x11vnc before the X server
  // moves its pointer.
  EXPECT_TRUE(wait_for([&] {
    return run("DISPLAY=" + x.name() + " xdotool getmouselocation --shell").find("X=200\nY=150\n") != std::string::npos;
  }));
  end_session(host);
}

INSTANTIATE_TEST_SUITE_P(versions, X11vnc, ::testing::Values("3.3", "3.7", "3.8"),
                         [](const auto& param_info) {
                           // gtest allows no dot in a test name, so just the digit after it is
                           // used: "3.7" becomes "v37".
                           return std::string("v3") + std::string(1, param_info.param[2]);
                         });

}  // namespace
}  // namespace qvl::app
