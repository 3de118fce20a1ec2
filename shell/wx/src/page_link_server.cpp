// The application's end of the page link: a listening socket, one thread
// that accepts, and one reader a connected web process.
#include "page_link.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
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

struct Server::State {
  Handlers handlers;
  std::string secret;
  int listener = -1;
  int stop = -1;
  std::mutex mu;
  std::list<std::thread> threads;
  std::list<std::shared_ptr<Link>> links;

  // 1: `fd` is readable; 0: time is up; -1: stopping or an error.
  int wait(int fd, int timeout_ms) const {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    for (;;) {
      const int r = ::poll(p, 2, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return -1;
      if (r == 0) return 0;
      return 1;
    }
  }

  void accept_loop() {
    for (;;) {
      if (wait(listener, -1) != 1) return;
      const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (s < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard g(mu);
      threads.emplace_back([this, s] { serve(s); });
    }
  }

  static bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
  }

  // "hello <secret> <page id>": the page, or nothing.
  std::optional<std::uint64_t> hello(int s) {
    if (wait(s, static_cast<int>(hello_timeout.count())) != 1) return std::nullopt;
    auto m = receive_message(s, std::chrono::milliseconds(-1));
    if (!m) return std::nullopt;
    if (m->fd >= 0) ::close(m->fd);
    std::string_view t = m->text;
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

  void serve(int s) {
    auto page = hello(s);
    if (!page) {
      ::close(s);
      return;
    }
    auto link = std::make_shared<Link>(s);
    {
      std::lock_guard g(mu);
      links.push_back(link);
    }
    if (handlers.linked) handlers.linked(*page, link);
    while (wait(s, -1) == 1) {
      auto m = receive_message(s, std::chrono::milliseconds(-1));
      if (!m) break;
      if (m->text == "invoke" && m->fd >= 0) {
        if (handlers.invoke) handlers.invoke(*page, m->fd);
      }
      if (m->fd >= 0) ::close(m->fd);
    }
    {
      std::lock_guard g(link->mu_);
      ::close(link->socket_);
      link->socket_ = -1;
    }
    if (handlers.gone) handlers.gone(*page, link);
    std::lock_guard g(mu);
    links.remove(link);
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

std::unique_ptr<Server> Server::start(Handlers handlers) {
  std::unique_ptr<Server> server(new Server());
  auto st = std::make_shared<State>();
  st->handlers = std::move(handlers);
  st->secret = random_hex(32);
  const std::string id = random_hex(16);
  if (st->secret.empty() || id.empty()) return nullptr;
  server->address_ = address_text(id);
  server->secret_ = st->secret;
  st->listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  st->stop = ::eventfd(0, EFD_CLOEXEC);
  if (st->listener < 0 || st->stop < 0) {
    if (st->listener >= 0) ::close(st->listener);
    if (st->stop >= 0) ::close(st->stop);
    return nullptr;
  }
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path + 1, server->address_.data(), server->address_.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + server->address_.size());
  if (::bind(st->listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(st->listener, 8) != 0) {
    ::close(st->listener);
    ::close(st->stop);
    return nullptr;
  }
  {
    std::lock_guard g(st->mu);
    st->threads.emplace_back([raw = st.get()] { raw->accept_loop(); });
  }
  server->state_ = std::move(st);
  return server;
}

std::string Server::start_text() const { return address_ + " " + secret_; }

Server::~Server() {
  if (!state_) return;
  const std::uint64_t one = 1;
  (void)::write(state_->stop, &one, sizeof one);
  std::list<std::thread> threads;
  {
    std::lock_guard g(state_->mu);
    for (auto& l : state_->links) l->close();
  }
  // Threads started while stopping see the stop too; take them until none is left.
  for (;;) {
    {
      std::lock_guard g(state_->mu);
      if (state_->threads.empty()) break;
      threads.splice(threads.end(), state_->threads);
    }
    for (auto& t : threads) t.join();
    threads.clear();
  }
  ::close(state_->listener);
  ::close(state_->stop);
}

}  // namespace qvl::shell::page_link
