#pragma once
// The shell's end of one window's page: command intake (origin check, grants,
// dispatch), answers, events with their back-pressure window, progress
// channels and the one-time payload store, and the asset protocol.
//
// Wire protocol with the page (web/src/lib/ipc.ts):
//   page -> host, one JSON text per message:
//     {"kind":"invoke","id":N,"cmd":"...","args":{...}}
//     {"kind":"emit","event":"...","payload":...}
//     {"kind":"ack","seq":N}            (every event up to seq N has arrived)
//     {"kind":"ready"}                  (the document takes dispatches now)
//   or an invoke with byte arrays, POSTed to qvl://app/__invoke: the body is
//   invoke_body() below, its args holding {"__bytes":K} where the K-th
//   array goes (the array reaches the command as a binary value). Where the
//   engine has our part in its web process (WebKitGTK's page link,
//   shell/wx/src/page_link.hpp) the same body goes over it instead.
//   host -> page, window.__QVL__.dispatch(<JSON literal>), one batch of
//   everything waiting for the page, in order:
//     {"kind":"batch","messages":[...],"fetch":"/__payload/<token>"}   (fetch only when a part is in it)
//   or, where the window took the body before the script (Window::hand_over),
//     {"kind":"batch","messages":[...],"take":"<token>"}
//   with messages
//     {"kind":"answer","id":N,"ok":true,"data":...} / {..."ok":false,"error":"text"}
//     {"kind":"answer","id":N,"ok":true|false,"part":P}   (over 32 KiB, or with byte arrays)
//     {"kind":"event","seq":N,"event":"...","payload":...}
//     {"kind":"event","seq":N,"event":"...","part":P}     (over 32 KiB, or with byte arrays)
//     {"kind":"channel","id":N,"message":...}
//   The fetched (or taken) body holds every part of the batch (payload_body() below).
//   The page acknowledges a batch's events as soon as it has them (the body
//   fetched), before its listeners run; the next batch of events goes when
//   the previous one is acknowledged, so whatever came meanwhile goes
//   together. Answers and channel messages do not wait for that.
// Event seq numbers start at 1 for every new document. A fetched body is
// served once and forgotten; also when its events are acknowledged, and
// every one when its page goes.

#include "shell/app_origin.hpp"
#include "shell/host.hpp"
#include "toolkit/payload.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvl::shell {

class App;

// Answers and events whose JSON text is longer than this go by fetch.
inline constexpr std::size_t inline_payload_limit = 32 * 1024;
// Bodies at least this large are handed over where the window can
// (Window::hand_over); smaller ones are fetched. A handed-over body lets
// the page acknowledge at once, so a 60 fps stream of small frames went in
// more, smaller batches and painted later (p50 +19 to +24 ms against +8 to
// +13 ms over the floor); its speed only counts for large bodies.
inline constexpr std::size_t hand_over_min = 512 * 1024;
// Events a window keeps delivered but unacknowledged or queued for a
// stream: send_stream_event waits beyond either bound (one event larger
// than the bytes bound still goes, alone).
inline constexpr std::size_t event_window = 64;
inline constexpr std::size_t event_bytes_window = 16 * 1024 * 1024;
// Events that emit() (which never waits) may queue for a page that is not
// taking them; beyond that emit() refuses.
inline constexpr std::size_t event_backlog_limit = 4096;

// window.__QVL__.dispatch(<text>) with U+2028 and U+2029 escaped.
std::string dispatch_script(std::string_view json_text);

// The fetched body of a batch: every part's JSON text (placeholders
// {"__bytes":K} for its K-th byte array) and byte arrays, 8-byte aligned,
// then an index, then its length and a mark:
//   <data> <index JSON> <u32 LE index length> "QVL1"
//   index: {"parts":[{"text":[offset,length],"blobs":[[offset,length],...]},...]}
// Offsets count from the start of the body.
std::string payload_body(const std::vector<toolkit::Payload>& parts);
// The same body as the pieces it is made of, without copying the parts:
// views of `parts` in order, then `tail` (the index and what follows it).
// `parts` must outlive the views.
struct BodyPieces {
  std::vector<std::string_view> pieces;
  std::string tail;
  std::size_t size = 0;  // of the whole body, tail included
};
BodyPieces payload_pieces(const std::vector<toolkit::Payload>& parts);
std::string payload_body(const BodyPieces& pieces);
// The parts of such a body; nothing when it is not one, or when its texts
// and arrays together would hold more bytes than the body.
std::optional<std::vector<toolkit::Payload>> read_payload_body(std::string_view body);
// An invoke body of `message` whose binary values directly under "args" go
// as byte arrays (what the page sends; for tests and benchmarks).
std::string invoke_body(const nlohmann::json& message);
// An invoke with byte arrays, as the page POSTs it:
//   <u32 LE header length> <header JSON> <byte arrays>
//   header: {"kind":"invoke","id":N,"cmd":"...","args":{...},"blobs":[[offset,length],...]}
// Offsets count from the end of the header. Gives the invoke message with
// each {"__bytes":K} directly under "args" replaced by a binary value, or
// the reason it is not one. A body above invoke_body_max bytes, an array
// named twice, arrays whose spans overlap and a failed allocation are
// refused: each array is read once, and no byte of the body twice.
// A refusal keeps the header in `message` when it could be read (its "id"
// names the invoke to answer with the error), else `message` is null.
struct InvokeBody {
  nlohmann::json message;
  std::string error;
  // The header's "id" when it names one: the invoke to answer, also with
  // the error of a refused body.
  std::optional<std::int64_t> id() const;
};
// Above the largest package and file the application moves.
inline constexpr std::size_t invoke_body_max = std::size_t{256} << 20;
// The refusal of a body of `size` bytes above invoke_body_max.
std::string invoke_body_too_large(std::size_t size);
InvokeBody read_invoke_body(std::string_view body);
// The same, from a body of `size` bytes read piece by piece: `read(offset,
// out)` fills `out` from there, false when it cannot. Each byte array is
// read straight into its own buffer, so a large body is never held twice.
using BodyRead = std::function<bool(std::size_t offset, std::span<char> out)>;
InvokeBody read_invoke_body(std::size_t size, const BodyRead& read);

// How often a window's page is loaded again after its web process ended:
// the third end within a minute is not followed by a load (the engine or the
// machine cannot keep the page alive, and loading it again would only loop).
class PageEnds {
 public:
  static constexpr std::size_t limit = 3;
  static constexpr std::chrono::seconds within{60};
  // Notes an end at `now`; false when the page is not to be loaded again.
  bool reload_after(std::chrono::steady_clock::time_point now);

 private:
  std::deque<std::chrono::steady_clock::time_point> ends_;
};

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
  // The origin the engine serves the page from (app_origin.hpp; WebKit's
  // by default): every origin check and asset path is taken against it.
  // Set before the window loads anything.
  void use_origin(PageOrigin origin);
  const PageOrigin& origin() const;
  // Set once, when the native window exists.
  void attach(std::shared_ptr<Window> window);
  // One message posted by the page whose main-frame URL is `source_url`.
  // Messages from any other origin are dropped.
  void on_page_message(std::string_view text, std::string_view source_url);
  // A new document starts loading: in-flight events and unfetched payloads of
  // the old one are dropped; nothing is sent until on_page_ready().
  void on_page_loading();
  // The document is ready to take dispatches: its first message (the page
  // posts "ready" as soon as it can take them).
  void on_page_ready();
  // The view's web process ended: its document is gone as on a reload
  // (answers still owed to it dropped, its unacknowledged events released,
  // its payloads forgotten), and nothing is sent until a new one is ready.
  void on_page_gone();
  // Which document the view holds: counted up whenever one goes (a new
  // document loading, the web process ending). Any thread.
  std::uint64_t page_generation() const;
  // A request of the web view for a URL at the page's origin, as far as the
  // engine can tell it: its `method` where the engine reports one, its
  // `body` where the engine could read it (a POST's). A POST of a readable,
  // non-empty body to "/__invoke" is on_scheme_post; "/__invoke" answers
  // everything else with 404 (the page then sends the invoke as JSON), any
  // other POST too; the rest is on_scheme_request.
  SchemeResponse on_scheme(std::string_view url, std::optional<std::string_view> method,
                           std::optional<std::string_view> body, std::string_view source_url);
  // A request of the web view for <origin>/<path>: an embedded asset, or a
  // payload of this window (served once), or 404 (also for "/__invoke").
  SchemeResponse on_scheme_request(std::string_view url);
  // A POST of the page to <origin>/<path> with `body`, from a view whose
  // main frame is at `source_url`: an invoke with byte arrays at
  // "/__invoke" (204, its answer comes as every answer does), 400 with the
  // reason for a body that is not one, 404 for an empty body or another path.
  SchemeResponse on_scheme_post(std::string_view url, std::string_view body, std::string_view source_url);
  // An invoke body the page link read (read_invoke_body's result), with the
  // same checks and answers as the POST it stands for.
  SchemeResponse on_page_invoke(InvokeBody invoke, std::string_view source_url);
  // An invoke the page link took from the document of `generation`
  // (page_generation() when it arrived, in the order of the page's other
  // messages) at `source_url`, read since: dropped when that document has
  // gone; a refused body is answered with its error text, since nothing else
  // settles the page's call.
  void on_link_invoke(InvokeBody invoke, std::string_view source_url, std::uint64_t generation);
  void on_closed();

  // ---- called by the shell core, any thread ----
  // Queues the event; never waits. An error text when the backlog is full.
  std::optional<std::string> send_event(std::string_view event, toolkit::Payload payload);
  // Waits while event_window events or event_bytes_window bytes are
  // delivered unacknowledged or queued, then queues this one (the slot is
  // taken atomically, so concurrent streams never overfill the window).
  asio::awaitable<std::optional<std::string>> send_stream_event(std::string_view event, toolkit::Payload payload);
  // Events delivered and not yet acknowledged.
  std::size_t in_flight() const;
  // Events delivered unacknowledged plus queued, and their bytes.
  std::size_t held_events() const;
  std::size_t held_bytes() const;
  std::size_t stored_payloads() const;

  class Impl;

 private:
  void dispatch_invoke(nlohmann::json message);

  std::shared_ptr<Impl> impl_;
};

}  // namespace qvl::shell
