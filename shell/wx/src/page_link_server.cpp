// The application's end of the page link: a listening socket and one thread
// that serves it and every connection with poll, so that no number of
// connections costs a thread, and nothing a connection does can end the
// process.
#include "page_link.hpp"

#include "runtime/text.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace qvl::shell::page_link {

Link::~Link() { close(); }

bool Link::hand_over(std::string_view token, const std::vector<std::string_view>& pieces) {
  std::lock_guard g(mu_);
  if (socket_ < 0) return false;
  const int fd = body_file(pieces);
  if (fd < 0) return false;
  // Never waits: a web process that stopped reading costs a fetch, not the
  // main thread.
  const bool sent = send_message(socket_, "body " + std::string(token), fd, false);
  ::close(fd);
  return sent;
}

void Link::close() {
  std::lock_guard g(mu_);
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

namespace {

using Clock = std::chrono::steady_clock;

// The abstract name is open to every local user: only a process of ours
// (the web processes run as we do) gets as far as its hello.
bool from_our_user(int s) {
  ucred c{};
  socklen_t len = sizeof c;
  return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0 && len == sizeof c && c.uid == ::geteuid();
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// "hello <secret> <page id>": the page, or nothing.
std::optional<std::uint64_t> read_hello(std::string_view t, std::string_view secret) {
  if (!t.starts_with("hello ")) return std::nullopt;
  t.remove_prefix(6);
  const auto space = t.find(' ');
  if (space == std::string_view::npos || !same_secret(t.substr(0, space), secret)) return std::nullopt;
  const auto digits = t.substr(space + 1);
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t page = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    page = page * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return page;
}

// A handler's failure (an allocation, a closed queue) is logged, never
// thrown into the loop.
template <class F>
bool guarded(const char* what, F&& fn) {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    runtime::log_error("shell", runtime::fmt_text("page link: {} failed: {}", what, e.what()));
  } catch (...) {
    runtime::log_error("shell", runtime::fmt_text("page link: {} failed", what));
  }
  return false;
}

}  // namespace

struct Server::State {
  Handlers handlers;
  std::string secret;
  std::chrono::milliseconds hello_limit{hello_timeout};
  int listener = -1;
  int stop = -1;
  std::thread thread;

  // A connection that has not said hello yet.
  struct Waiting {
    int socket;
    Clock::time_point deadline;
  };
  struct Linked {
    std::uint64_t page;
    std::shared_ptr<Link> link;
  };
  std::vector<Waiting> waiting;  // at most hello_waiting_max
  std::vector<Linked> linked;
  // Accepting again from then, after the process ran out of descriptors.
  Clock::time_point accept_paused_until{};

  void accept_all(Clock::time_point now) {
    for (;;) {
      const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        // Out of descriptors or memory: the queued connections wait a while
        // (the listener would only wake us again at once).
        accept_paused_until = now + std::chrono::milliseconds(100);
        return;
      }
      if (!from_our_user(s) || waiting.size() >= hello_waiting_max) {
        ::close(s);
        continue;
      }
      waiting.push_back(Waiting{s, now + hello_limit});
    }
  }

  // The waiting connection at `i` has a message: its hello, or it goes.
  void take_hello(std::size_t i) {
    const int s = waiting[i].socket;
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    std::optional<std::uint64_t> page;
    guarded("a hello", [&] {
      if (auto m = receive_message(s, std::chrono::milliseconds(0))) {
        if (m->fd >= 0) ::close(m->fd);
        page = read_hello(m->text, secret);
      }
    });
    if (!page) {
      ::close(s);
      return;
    }
    std::shared_ptr<Link> link;
    guarded("a new link", [&] {
      link = std::make_shared<Link>(s);
      linked.push_back(Linked{*page, link});
    });
    if (linked.empty() || linked.back().link != link) {
      if (link) close_socket(*link);
      else ::close(s);
      return;
    }
    if (handlers.linked) guarded("linking a page", [&] { handlers.linked(*page, link); });
  }

  // The linked connection at `i` is readable: its end, or a message, which
  // a linked page has no reason to send and is dropped.
  void serve(std::size_t i) {
    const auto page = linked[i].page;
    const auto link = linked[i].link;
    std::optional<Message> m;
    guarded("a message", [&] { m = receive_message(link->socket_, std::chrono::milliseconds(0)); });
    if (!m) {
      linked.erase(linked.begin() + static_cast<std::ptrdiff_t>(i));
      end(page, link);
      return;
    }
    if (m->fd >= 0) ::close(m->fd);
  }

  static void close_socket(Link& link) {
    std::lock_guard g(link.mu_);
    ::close(link.socket_);
    link.socket_ = -1;
  }

  void end(std::uint64_t page, const std::shared_ptr<Link>& link) {
    close_socket(*link);
    if (handlers.gone) guarded("ending a link", [&] { handlers.gone(page, link); });
  }

  // One turn: waits for any socket or deadline and serves what is due.
  // False once the server stops.
  bool turn(std::vector<pollfd>& fds) {
    auto now = Clock::now();
    const bool accepting = now >= accept_paused_until;
    fds.clear();
    fds.push_back({stop, POLLIN, 0});
    fds.push_back({accepting ? listener : -1, POLLIN, 0});  // poll skips a negative descriptor
    for (const auto& w : waiting) fds.push_back({w.socket, POLLIN, 0});
    for (const auto& l : linked) fds.push_back({l.link->socket_, POLLIN, 0});
    auto next = accepting ? Clock::time_point::max() : accept_paused_until;
    for (const auto& w : waiting) next = std::min(next, w.deadline);
    int timeout = -1;
    if (next != Clock::time_point::max())
      timeout = static_cast<int>(
          std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero())).count());
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0) {
      if (errno != EINTR) ::poll(nullptr, 0, 10);  // not expected: wait a little rather than spin
      return true;
    }
    if (fds[0].revents != 0) return false;
    now = Clock::now();
    // From the back, so that the indices still to visit stay valid.
    const std::size_t w0 = 2, l0 = 2 + waiting.size();
    for (std::size_t i = linked.size(); i-- > 0;)
      if (fds[l0 + i].revents != 0) serve(i);
    for (std::size_t i = waiting.size(); i-- > 0;) {
      if (fds[w0 + i].revents != 0) {
        take_hello(i);
      } else if (now >= waiting[i].deadline) {
        ::close(waiting[i].socket);
        waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (fds[1].revents != 0) accept_all(now);
    return true;
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      bool more = true;
      if (!guarded("serving", [&] { more = turn(fds); })) ::poll(nullptr, 0, 10);  // out of memory: not a spin
      if (!more) break;
    }
    for (const auto& w : waiting) ::close(w.socket);
    waiting.clear();
    for (const auto& l : linked) end(l.page, l.link);
    linked.clear();
  }
};

namespace {

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

}  // namespace

std::unique_ptr<Server> Server::start(Handlers handlers, std::chrono::milliseconds hello_limit) {
  std::unique_ptr<Server> server(new Server());
  auto st = std::make_shared<State>();
  st->handlers = std::move(handlers);
  st->hello_limit = hello_limit;
  st->secret = random_hex(32);
  const std::string id = random_hex(16);
  if (st->secret.empty() || id.empty()) return nullptr;
  server->address_ = address_text(id);
  server->secret_ = st->secret;
  st->listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  st->stop = ::eventfd(0, EFD_CLOEXEC);
  auto fail = [&st] {
    if (st->listener >= 0) ::close(st->listener);
    if (st->stop >= 0) ::close(st->stop);
    return nullptr;
  };
  if (st->listener < 0 || st->stop < 0) return fail();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, server->address_.data(), server->address_.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server->address_.size());
  if (::bind(st->listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(st->listener, 64) != 0)
    return fail();
  try {
    st->thread = std::thread([raw = st.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return fail();  // no thread: the page fetches as before
  }
  server->state_ = std::move(st);
  return server;
}

std::string Server::start_text() const { return address_ + " " + secret_; }

Server::~Server() {
  if (!state_) return;
  const std::uint64_t one = 1;
  (void)::write(state_->stop, &one, sizeof one);
  // The thread ends every link (their gone handlers run) before it returns.
  state_->thread.join();
  ::close(state_->listener);
  ::close(state_->stop);
}

}  // namespace qvl::shell::page_link
