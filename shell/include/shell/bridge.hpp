#pragma once
// The shell's end of one window's page: command intake (origin check, grants,
// dispatch), answers, events with their back-pressure window, progress
// channels and the one-time payload store, and the asset protocol.
//
// Wire protocol with the page (web/src/lib/ipc.ts):
//   page -> host, one JSON text per message:
//     {"kind":"invoke","id":N,"cmd":"...","args":{...}}
//     {"kind":"emit","event":"...","payload":...}
//     {"kind":"ack","seq":N}
//   host -> page, window.__QVL__.dispatch(<JSON literal>):
//     {"kind":"answer","id":N,"ok":true,"data":...} / {..."ok":false,"error":"text"}
//     {"kind":"answer","id":N,"ok":true|false,"fetch":"/__payload/<token>"}   (data or error over 32 KiB)
//     {"kind":"event","seq":N,"event":"...","payload":...}
//     {"kind":"event","seq":N,"event":"...","fetch":"/__payload/<token>"}   (payload over 32 KiB)
//     {"kind":"channel","id":N,"message":...}
// Event seq numbers start at 1 for every new document. A fetched payload is
// served once and forgotten; an event's also when it is acknowledged, and
// every one when its page goes.

#include "shell/host.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::shell {

class App;

// The origin the front end is served from.
inline constexpr std::string_view app_scheme = "qvl";
inline constexpr std::string_view app_origin = "qvl://app";
// Answers and events whose JSON text is longer than this go by fetch.
inline constexpr std::size_t inline_payload_limit = 32 * 1024;
// Unacknowledged events a window keeps in flight.
inline constexpr std::size_t event_window = 4;
// Events that emit() (which never waits) may queue for a page that is not
// taking them; beyond that emit() refuses.
inline constexpr std::size_t event_backlog_limit = 4096;

// True for "qvl://app" and "qvl://app/..." (scheme and host compared
// case-insensitively), false for every other origin.
bool is_app_url(std::string_view url);

// The URL a window opens for its content path: the entry page
// ("index.html") opens at the origin's root, so the page's router starts at
// "/"; any other path below the origin.
std::string start_url(std::string_view content_path);

// window.__QVL__.dispatch(<text>) with U+2028 and U+2029 escaped.
std::string dispatch_script(std::string_view json_text);

struct SchemeResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class WindowBridge : public std::enable_shared_from_this<WindowBridge> {
 public:
  WindowBridge(App& app, std::string label);
  ~WindowBridge();
  WindowBridge(const WindowBridge&) = delete;
  WindowBridge& operator=(const WindowBridge&) = delete;

  const std::string& label() const;

  // ---- called by the window layer, on the main thread ----
  // Set once, when the native window exists.
  void attach(std::shared_ptr<Window> window);
  // One message posted by the page whose main-frame URL is `source_url`.
  // Messages from any other origin are dropped.
  void on_page_message(std::string_view text, std::string_view source_url);
  // A new document starts loading: in-flight events and unfetched payloads of
  // the old one are dropped; nothing is sent until on_page_ready().
  void on_page_loading();
  // The document is ready to take dispatches (also implied by its first message).
  void on_page_ready();
  // A request of the web view for qvl://app/<path>: an embedded asset, or a
  // payload of this window (served once), or 404.
  SchemeResponse on_scheme_request(std::string_view url);
  void on_closed();

  // ---- called by the shell core, any thread ----
  // Queues the event; never waits. An error text when the backlog is full.
  std::optional<std::string> send_event(std::string_view event, std::string payload_json);
  // Waits while event_window events are in flight or queued, then queues
  // this one (the slot is taken atomically, so concurrent streams never
  // overfill the window).
  asio::awaitable<std::optional<std::string>> send_stream_event(std::string_view event, std::string payload_json);
  std::size_t in_flight() const;
  std::size_t stored_payloads() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::shell
