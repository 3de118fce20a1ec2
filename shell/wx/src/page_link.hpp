#pragma once
// The page link: a Unix socket between the application and the part of it
// loaded into WebKit's web process (webext/page_link_extension.cpp), so that
// a payload body crosses as a memory file handed over whole instead of being
// read back 8 KiB at a time through the custom scheme. Both ends use these
// helpers; the extension links nothing of ours beyond this file.
//
// Messages (SOCK_SEQPACKET, one text each, at most one descriptor):
//   web process -> application, first:  "hello <secret> <page id>"
//   application -> web process:          "body <token>"   + memory file
// The secret reaches the web process in WebKit's own start-up message, so
// only the web processes the application started can speak for a page.
// The page's invoke bodies go the other way as a WebKit user message
// `invoke_message` with a memory file, not over this socket: that way they
// arrive in order with the page's navigation, so each belongs to the
// document in the view then.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::shell::page_link {

// The largest text of a message.
inline constexpr std::size_t text_max = 256;

// The name of the user message that carries an invoke body.
inline constexpr const char* invoke_message = "qvl-invoke";

// The socket address of a listening application (abstract, Linux): the
// text after the leading NUL.
std::string address_text(std::string_view id);

// A connected socket to `address_text`, or -1.
int connect_to(std::string_view address);

// Sends `text` with `fd` (-1: none). False when it cannot go now (`wait`
// false and the socket full) or the peer is gone.
bool send_message(int socket, std::string_view text, int fd, bool wait);

struct Message {
  std::string text;
  int fd = -1;  // owned by the receiver
};
// The next message; nothing on a closed peer, an error, or when none came
// within `timeout` (negative: wait as long as it takes).
std::optional<Message> receive_message(int socket, std::chrono::milliseconds timeout);

// A sealed memory file holding `pieces` one after the other, or -1.
int body_file(const std::vector<std::string_view>& pieces);

// The size of a memory file, or nothing.
std::optional<std::size_t> body_size(int fd);
// Fills `out` from a memory file at `offset`, false when it cannot. Read into
// a buffer of the caller's: reads through a map of it ran at a fifth of the
// speed (its pages are small).
bool read_body(int fd, std::size_t offset, std::span<char> out);

// How long a connecting web process has to say hello, and how many may wait
// for theirs at once.
inline constexpr std::chrono::milliseconds hello_timeout{2000};
inline constexpr std::size_t hello_waiting_max = 8;

// The application's end of one page's link: hands payload bodies over.
class Link {
 public:
  explicit Link(int socket) : socket_(socket) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  // Sends `body` as a memory file the page takes by `token`. False when it
  // cannot go now (the web process is not reading, or gone): the page then
  // fetches it as before.
  bool hand_over(std::string_view token, const std::vector<std::string_view>& pieces);
  // No more sends; a blocked reader of this link returns.
  void close();

 private:
  friend class Server;
  std::mutex mu_;
  int socket_;
};

// The listening socket and the one thread that serves it and every
// connection. Only processes of our own user are heard; at most
// hello_waiting_max connections wait for their hello at a time (more are
// closed at once), each for at most the hello limit. Handlers run on the
// server's thread; whatever they throw is logged.
class Server {
 public:
  struct Handlers {
    // A web process proved itself with the secret and speaks for `page`.
    std::function<void(std::uint64_t page, std::shared_ptr<Link>)> linked;
    // That link ended (the web process went).
    std::function<void(std::uint64_t page, const std::shared_ptr<Link>&)> gone;
  };
  // Nothing when no socket can be made (the page then fetches as before).
  static std::unique_ptr<Server> start(Handlers handlers, std::chrono::milliseconds hello_limit = hello_timeout);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // What a web process needs to connect: "<address> <secret>".
  std::string start_text() const;
  const std::string& address() const { return address_; }
  const std::string& secret() const { return secret_; }

  struct State;

 private:
  Server() = default;
  std::shared_ptr<State> state_;
  std::string address_, secret_;
};

}  // namespace qvl::shell::page_link
