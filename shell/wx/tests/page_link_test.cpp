// The page link's two ends without WebKit: a client plays the web process.
#include "page_link.hpp"
#include "page_link_invoke.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace pl = qvl::shell::page_link;
using namespace std::chrono_literals;

namespace {

// A memory file's whole contents, or nothing.
std::optional<std::string> contents(int fd) {
  const auto size = pl::body_size(fd);
  if (!size) return std::nullopt;
  std::string out(*size, '\0');
  if (!pl::read_body(fd, 0, out)) return std::nullopt;
  return out;
}

// What the server's handlers saw, waited for from the test's thread.
struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::uint64_t> linked, gone;
  std::shared_ptr<pl::Link> last;

  pl::Server::Handlers handlers() {
    return {
        .linked =
            [this](std::uint64_t page, std::shared_ptr<pl::Link> l) {
              std::lock_guard g(mu);
              linked.push_back(page);
              last = std::move(l);
              cv.notify_all();
            },
        .gone =
            [this](std::uint64_t page, const std::shared_ptr<pl::Link>&) {
              std::lock_guard g(mu);
              gone.push_back(page);
              cv.notify_all();
            },
    };
  }
  template <class F>
  bool wait(F done) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 5s, done);
  }
};

int hello(const pl::Server& server, const std::string& text) {
  const int s = pl::connect_to(server.address());
  EXPECT_GE(s, 0);
  EXPECT_TRUE(pl::send_message(s, text, -1, true));
  return s;
}

// A web process that proved itself for `page`: its socket, once the server has linked it.
int linked_page(Seen& seen, const pl::Server& server, std::uint64_t page) {
  const int s = hello(server, "hello " + server.secret() + " " + std::to_string(page));
  EXPECT_TRUE(seen.wait([&] { return !seen.linked.empty(); }));
  return s;
}

long open_descriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True once `done` holds, checked every few milliseconds for up to a minute.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 6000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

}  // namespace

TEST(PageLink, BodiesGoOverWholeAndNothingElseIsTaken) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers());
  ASSERT_TRUE(server);
  EXPECT_EQ(server->start_text(), server->address() + " " + server->secret());
  const int s = linked_page(seen, *server, 42);
  EXPECT_EQ(seen.linked, std::vector<std::uint64_t>{42});

  // Application to page: the pieces, one after the other, in a file.
  std::string every;
  for (int i = 0; i < 256; ++i) every.push_back(static_cast<char>(i));
  ASSERT_TRUE(seen.last->hand_over("tok1", {"head:", every, "", ":tail"}));
  auto m = pl::receive_message(s, 5000ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "body tok1");
  ASSERT_GE(m->fd, 0);
  EXPECT_EQ(contents(m->fd), "head:" + every + ":tail");
  std::string tail(5, '\0');
  EXPECT_TRUE(pl::read_body(m->fd, 5 + 256, tail));
  EXPECT_EQ(tail, ":tail");
  EXPECT_FALSE(pl::read_body(m->fd, 5 + 256 + 1, tail));  // past the end
  ::close(m->fd);

  // A linked page sends nothing (its invokes go to the view): whatever it
  // does send is dropped with its descriptor, and the link lives on.
  const long fds_before = open_descriptors();
  const int fd = pl::body_file({every});
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(pl::send_message(s, "invoke", fd, true));
  ::close(fd);
  EXPECT_TRUE(eventually([&] { return open_descriptors() == fds_before; }));
  ASSERT_TRUE(seen.last->hand_over("tok2", {"still"}));
  m = pl::receive_message(s, 5000ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "body tok2");
  EXPECT_EQ(contents(m->fd), "still");
  ::close(m->fd);

  // The web process goes: the link ends and hands nothing over any more.
  ::close(s);
  ASSERT_TRUE(seen.wait([&] { return !seen.gone.empty(); }));
  EXPECT_EQ(seen.gone, std::vector<std::uint64_t>{42});
  EXPECT_FALSE(seen.last->hand_over("tok3", {"x"}));
}

TEST(PageLink, OnlyAProcessWithTheSecretSpeaksForAPage) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers());
  ASSERT_TRUE(server);
  std::string wrong = server->secret();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  for (const std::string& text :
       {"hello " + wrong + " 1", "hello " + server->secret() + " 1x", "hello " + server->secret() + " ",
        "hello " + server->secret(), "body " + server->secret() + " 1", "hello  " + server->secret() + " 1"}) {
    SCOPED_TRACE(text);
    const int s = hello(*server, text);
    // Refused: the server hangs up without a word.
    EXPECT_FALSE(pl::receive_message(s, 5000ms));
    ::close(s);
  }
  // A message of ours is never that long: read as nothing, and refused too.
  const int s = pl::connect_to(server->address());
  const std::string text(pl::text_max + 10, 'h');
  ::send(s, text.data(), text.size(), MSG_NOSIGNAL);
  EXPECT_FALSE(pl::receive_message(s, 5000ms));
  ::close(s);
  std::lock_guard g(seen.mu);
  EXPECT_TRUE(seen.linked.empty());
}

TEST(PageLink, AStuckPageNeverHoldsTheSender) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers());
  ASSERT_TRUE(server);
  const int s = linked_page(seen, *server, 7);
  // The page reads nothing: once its socket is full, hand_over says no at
  // once (the bridge then serves the body by fetch) instead of waiting.
  int sent = 0;
  while (sent < 100000 && seen.last->hand_over("t" + std::to_string(sent), {"x"})) ++sent;
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, 100000);
  // What went is there, in order.
  auto m = pl::receive_message(s, 5000ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "body t0");
  ::close(m->fd);
  ::close(s);
}

TEST(PageLink, StoppingWithLinksOpenEndsThem) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers());
  ASSERT_TRUE(server);
  const int s = linked_page(seen, *server, 3);
  // A connection that never says hello does not hold the stop either.
  const int silent = pl::connect_to(server->address());
  ASSERT_GE(silent, 0);
  server.reset();
  EXPECT_EQ(seen.gone, std::vector<std::uint64_t>{3});
  EXPECT_FALSE(pl::receive_message(s, 5000ms));
  ::close(s);
  ::close(silent);
}

namespace {

// A figure of /proc/self/status ("Threads", "VmRSS" in KiB).
long status_figure(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(name + ":")) return std::stol(line.substr(name.size() + 1));
  return -1;
}

// True when the server hangs up on `s` (within 30 s), false when it stays open.
bool hung_up(int s) {
  pollfd p{s, POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1) return false;
  char c;
  const auto n = ::recv(s, &c, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);  // reset: it closed with our message unread
}

}  // namespace

TEST(PageLink, OnlyOurOwnUserIsHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Seen seen;
  auto server = pl::Server::start(seen.handlers());
  ASSERT_TRUE(server);
  // Another user who even knows the secret: hung up on, never linked.
  const std::string address = server->address();
  const std::string text = "hello " + server->secret() + " 5";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has other threads.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const int s = pl::connect_to(address);
    if (s < 0) ::_exit(3);
    (void)::send(s, text.data(), text.size(), MSG_NOSIGNAL);
    char buf[16];
    const auto n = ::recv(s, buf, sizeof buf, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 4);  // hung up
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The same hello from our own user links.
  const int s = linked_page(seen, *server, 5);
  std::lock_guard g(seen.mu);
  EXPECT_EQ(seen.linked, std::vector<std::uint64_t>{5});
  ::close(s);
}

TEST(PageLink, AtMostEightWaitForTheirHello) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers(), 60s);
  ASSERT_TRUE(server);
  std::vector<int> silent;
  for (std::size_t i = 0; i < pl::hello_waiting_max; ++i) silent.push_back(pl::connect_to(server->address()));
  // One more is hung up on at once, while the eight still wait.
  const int extra = pl::connect_to(server->address());
  ASSERT_GE(extra, 0);
  EXPECT_TRUE(hung_up(extra));
  ::close(extra);
  ASSERT_TRUE(pl::send_message(silent.front(), "hello " + server->secret() + " 11", -1, true));
  EXPECT_TRUE(seen.wait([&] { return !seen.linked.empty(); }));
  for (int s : silent) ::close(s);
}

// Connections that never say hello and connections that send garbage cost
// no thread and no memory that stays, and the link still works after them.
TEST(PageLink, AFloodOfConnectionsLeavesThreadsAndMemoryAsTheyWere) {
  Seen seen;
  auto server = pl::Server::start(seen.handlers(), 200ms);
  ASSERT_TRUE(server);
  const long threads0 = status_figure("Threads"), rss0 = status_figure("VmRSS"), fds0 = open_descriptors();

  // 5,000 that never say hello, held open 100 at a time.
  for (int round = 0; round < 50; ++round) {
    std::vector<int> held;
    for (int i = 0; i < 100; ++i) {
      const int s = pl::connect_to(server->address());
      ASSERT_GE(s, 0);
      held.push_back(s);
    }
    for (int s : held) ::close(s);
  }
  // 200 that send garbage: each is hung up on.
  const int spare = pl::body_file({"x"});
  for (int i = 0; i < 200; ++i) {
    const int s = pl::connect_to(server->address());
    ASSERT_GE(s, 0);
    std::string junk;
    switch (i % 4) {
      case 0: junk = "hello " + std::string(64, 'f') + " 1"; break;
      case 1: junk = "invoke"; break;
      case 2: junk = std::string(pl::text_max + 100, static_cast<char>(i)); break;
      default: for (int k = 0; k < 40; ++k) junk.push_back(static_cast<char>((i * 31 + k * 7) & 0xFF));
    }
    if (junk.size() <= pl::text_max)
      ASSERT_TRUE(pl::send_message(s, junk, i % 2 ? spare : -1, true));
    else
      ::send(s, junk.data(), junk.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(hung_up(s)) << i;
    ::close(s);
  }
  ::close(spare);
  // Every connection of the flood is closed on the server's side too.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == fds0; })) << open_descriptors() << " against " << fds0;
  const long threads1 = status_figure("Threads"), rss1 = status_figure("VmRSS");
  std::printf("[page link flood] threads %ld -> %ld, resident %ld KiB -> %ld KiB, descriptors %ld -> %ld\n",
              threads0, threads1, rss0, rss1, fds0, open_descriptors());
  EXPECT_EQ(threads1, threads0);
  EXPECT_LT(rss1 - rss0, 4 * 1024);  // KiB: what a few thousand connections would leave is far more
  {
    std::lock_guard g(seen.mu);
    EXPECT_TRUE(seen.linked.empty());
  }
  // The link still works.
  const int s = linked_page(seen, *server, 77);
  ASSERT_TRUE(seen.last->hand_over("after", {"still here"}));
  auto m = pl::receive_message(s, 5000ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "body after");
  EXPECT_EQ(contents(m->fd), "still here");
  ::close(m->fd);
  ::close(s);
}

// An invoke body the page sent as a memory file is read as a POSTed one:
// its arrays whole, and a file above the limit refused by its size before
// any array is read (the file here is sparse: it holds no memory), the
// header kept so the call can be answered.
TEST(PageLink, AnInvokeFileIsReadWithTheBodyLimit) {
  using json = nlohmann::json;
  const auto body = qvl::shell::invoke_body(
      json{{"kind", "invoke"}, {"id", 9}, {"cmd", "write_bytes"}, {"args", {{"bytes", json::binary({1, 2, 3})}}}});
  // As the page's file, but growable (the page's is sealed).
  const int fd = ::memfd_create("invoke", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  const auto read = pl::read_invoke_file(fd);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.message["args"]["bytes"], json::binary({1, 2, 3}));

  const auto large = static_cast<off_t>(qvl::shell::invoke_body_max + 1);
  ASSERT_EQ(::ftruncate(fd, large), 0);
  const long rss0 = status_figure("VmRSS");
  const auto refused = pl::read_invoke_file(fd);
  EXPECT_EQ(refused.error, qvl::shell::invoke_body_too_large(qvl::shell::invoke_body_max + 1));
  EXPECT_EQ(refused.id(), 9);
  EXPECT_LT(status_figure("VmRSS") - rss0, 16 * 1024);  // KiB
  ::close(fd);

  EXPECT_EQ(pl::read_invoke_file(-1).error, "the invoke body cannot be read");
}
