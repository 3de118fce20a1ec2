// The page link's two ends without WebKit: a client plays the web process.
#include "page_link.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  std::vector<std::pair<std::uint64_t, std::string>> invokes;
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
        .invoke =
            [this](std::uint64_t page, int fd) {
              auto body = contents(fd);
              std::lock_guard g(mu);
              invokes.emplace_back(page, body.value_or("(unreadable)"));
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

}  // namespace

TEST(PageLink, BodiesGoOverWholeBothWays) {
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

  // Page to application; an empty body too.
  for (const std::string& body : {every, std::string()}) {
    const int fd = pl::body_file({body});
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(pl::send_message(s, "invoke", fd, true));
    ::close(fd);
  }
  ASSERT_TRUE(seen.wait([&] { return seen.invokes.size() == 2; }));
  EXPECT_EQ(seen.invokes[0], std::make_pair(std::uint64_t{42}, every));
  EXPECT_EQ(seen.invokes[1], std::make_pair(std::uint64_t{42}, std::string()));

  // The web process goes: the link ends and hands nothing over any more.
  ::close(s);
  ASSERT_TRUE(seen.wait([&] { return !seen.gone.empty(); }));
  EXPECT_EQ(seen.gone, std::vector<std::uint64_t>{42});
  EXPECT_FALSE(seen.last->hand_over("tok2", {"x"}));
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
