// WebKitGTK under wxWebView. wx 3.2 creates its views on WebKit's default
// context and offers no secure-scheme registration, so the few calls needed
// are made here directly, on functions looked up in the already loaded
// WebKit, GLib and libsoup libraries (no development headers needed).

#include "engine.hpp"
#include "page_link.hpp"
#include "page_link_invoke.hpp"

#include "runtime/runtime.hpp"
#include "runtime/text.hpp"
#include "shell/async_runtime.hpp"
#include "shell/plugins.hpp"

#include <asio/post.hpp>

#include <wx/webview.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qvl::shell::wx {

namespace {

// Opaque engine types.
struct WebKitWebContext;
struct WebKitWebView;
struct WebKitURISchemeRequest;
struct WebKitURISchemeResponse;
struct WebKitSecurityManager;
struct WebKitWebsiteDataManager;
struct WebKitPolicyDecision;
struct WebKitNavigationAction;
struct WebKitURIRequest;
struct SoupMessageHeaders;
struct GBytes;
struct GInputStream;
struct GCancellable;
struct GError;
struct GVariant;
struct WebKitUserMessage;
struct GUnixFDList;

// GTypeQuery of GObject.
struct TypeQuery {
  std::size_t type;
  const char* type_name;
  unsigned class_size;
  unsigned instance_size;
};

using DestroyNotify = void (*)(void*);
using SchemeCallback = void (*)(WebKitURISchemeRequest*, void*);

// Values of the engine's enumerations that we use.
constexpr int policy_navigation_action = 0;
constexpr int policy_new_window_action = 1;
constexpr int soup_headers_response = 1;
constexpr unsigned modifier_shift = 1u << 0;
constexpr unsigned modifier_control = 1u << 2;

struct Api {
  WebKitWebContext* (*context_get_default)();
  void (*register_uri_scheme)(WebKitWebContext*, const char*, SchemeCallback, void*, DestroyNotify);
  WebKitSecurityManager* (*get_security_manager)(WebKitWebContext*);
  void (*register_secure)(WebKitSecurityManager*, const char*);
  void (*register_cors_enabled)(WebKitSecurityManager*, const char*);
  const char* (*request_get_uri)(WebKitURISchemeRequest*);
  WebKitWebView* (*request_get_web_view)(WebKitURISchemeRequest*);
  void (*request_finish_with_response)(WebKitURISchemeRequest*, WebKitURISchemeResponse*);
  WebKitURISchemeResponse* (*response_new)(GInputStream*, std::int64_t);
  void (*response_set_status)(WebKitURISchemeResponse*, unsigned, const char*);
  void (*response_set_content_type)(WebKitURISchemeResponse*, const char*);
  void (*response_set_http_headers)(WebKitURISchemeResponse*, SoupMessageHeaders*);
  SoupMessageHeaders* (*soup_headers_new)(int);
  void (*soup_headers_append)(SoupMessageHeaders*, const char*, const char*);
  GBytes* (*bytes_new_with_free_func)(const void*, std::size_t, DestroyNotify, void*);
  GInputStream* (*memory_input_stream_new_from_bytes)(GBytes*);
  std::size_t (*memory_input_stream_get_type)();
  std::size_t (*input_stream_get_type)();
  void (*memory_input_stream_add_bytes)(GInputStream*, GBytes*);
  void* (*type_class_ref)(std::size_t);
  void (*type_query)(std::size_t, TypeQuery*);
  std::size_t (*type_register_static_simple)(std::size_t, const char*, unsigned, void (*)(void*, void*), unsigned,
                                             void (*)(void*, void*), int);
  void* (*object_new)(std::size_t, const char*, ...);
  void (*bytes_unref)(GBytes*);
  void (*object_unref)(void*);
  void (*evaluate_javascript)(WebKitWebView*, const char*, long, const char*, const char*, void*, void*, void*);
  const char* (*web_view_get_uri)(WebKitWebView*);
  unsigned long (*signal_connect_data)(void*, const char*, void*, void*, void*, int);
  void (*policy_ignore)(WebKitPolicyDecision*);
  WebKitNavigationAction* (*policy_get_navigation_action)(WebKitPolicyDecision*);
  WebKitURIRequest* (*action_get_request)(WebKitNavigationAction*);
  unsigned (*action_get_modifiers)(WebKitNavigationAction*);
  const char* (*uri_request_get_uri)(WebKitURIRequest*);
  WebKitWebsiteDataManager* (*context_get_data_manager)(WebKitWebContext*);
  const char* (*data_manager_get_local_storage_directory)(WebKitWebsiteDataManager*);
  unsigned (*idle_add_full)(int priority, int (*fn)(void*), void* data, DestroyNotify notify);
  // WebKitGTK 2.36 and later: the method and body of a scheme request.
  const char* (*request_get_http_method)(WebKitURISchemeRequest*);
  GInputStream* (*request_get_http_body)(WebKitURISchemeRequest*);
  int (*input_stream_read_all)(GInputStream*, void*, std::size_t, std::size_t*, GCancellable*, GError**);
  void (*error_free)(GError*);
  // The page link: our part of the web process and how it finds us.
  std::uint64_t (*web_view_get_page_id)(WebKitWebView*);
  void (*set_web_extensions_directory)(WebKitWebContext*, const char*);
  void (*set_web_extensions_initialization_user_data)(WebKitWebContext*, GVariant*);
  GVariant* (*variant_new_string)(const char*);
  // Invokes with byte arrays: a user message of our part of the web process
  // carrying the body's memory file.
  const char* (*user_message_get_name)(WebKitUserMessage*);
  GUnixFDList* (*user_message_get_fd_list)(WebKitUserMessage*);
  int (*fd_list_get_length)(GUnixFDList*);
  int (*fd_list_get)(GUnixFDList*, int, GError**);
};

template <class F>
void bind_if_there(F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

template <class F>
void bind(F& fn, const char* name) {
  void* sym = dlsym(RTLD_DEFAULT, name);
  if (!sym) throw std::runtime_error(runtime::fmt_text("the web engine lacks {}", name));
  fn = reinterpret_cast<F>(sym);
}

const Api& api() {
  static const Api a = [] {
    Api x{};
    bind(x.context_get_default, "webkit_web_context_get_default");
    bind(x.register_uri_scheme, "webkit_web_context_register_uri_scheme");
    bind(x.get_security_manager, "webkit_web_context_get_security_manager");
    bind(x.register_secure, "webkit_security_manager_register_uri_scheme_as_secure");
    bind(x.register_cors_enabled, "webkit_security_manager_register_uri_scheme_as_cors_enabled");
    bind(x.request_get_uri, "webkit_uri_scheme_request_get_uri");
    bind(x.request_get_web_view, "webkit_uri_scheme_request_get_web_view");
    bind(x.request_finish_with_response, "webkit_uri_scheme_request_finish_with_response");
    bind(x.response_new, "webkit_uri_scheme_response_new");
    bind(x.response_set_status, "webkit_uri_scheme_response_set_status");
    bind(x.response_set_content_type, "webkit_uri_scheme_response_set_content_type");
    bind(x.response_set_http_headers, "webkit_uri_scheme_response_set_http_headers");
    bind(x.soup_headers_new, "soup_message_headers_new");
    bind(x.soup_headers_append, "soup_message_headers_append");
    bind(x.bytes_new_with_free_func, "g_bytes_new_with_free_func");
    bind(x.memory_input_stream_new_from_bytes, "g_memory_input_stream_new_from_bytes");
    bind(x.memory_input_stream_get_type, "g_memory_input_stream_get_type");
    bind(x.input_stream_get_type, "g_input_stream_get_type");
    bind(x.memory_input_stream_add_bytes, "g_memory_input_stream_add_bytes");
    bind(x.type_class_ref, "g_type_class_ref");
    bind(x.type_query, "g_type_query");
    bind(x.type_register_static_simple, "g_type_register_static_simple");
    bind(x.object_new, "g_object_new");
    bind(x.bytes_unref, "g_bytes_unref");
    bind(x.object_unref, "g_object_unref");
    bind(x.evaluate_javascript, "webkit_web_view_evaluate_javascript");
    bind(x.web_view_get_uri, "webkit_web_view_get_uri");
    bind(x.signal_connect_data, "g_signal_connect_data");
    bind(x.policy_ignore, "webkit_policy_decision_ignore");
    bind(x.policy_get_navigation_action, "webkit_navigation_policy_decision_get_navigation_action");
    bind(x.action_get_request, "webkit_navigation_action_get_request");
    bind(x.action_get_modifiers, "webkit_navigation_action_get_modifiers");
    bind(x.uri_request_get_uri, "webkit_uri_request_get_uri");
    bind(x.context_get_data_manager, "webkit_web_context_get_website_data_manager");
    bind(x.data_manager_get_local_storage_directory, "webkit_website_data_manager_get_local_storage_directory");
    bind(x.idle_add_full, "g_idle_add_full");
    bind_if_there(x.request_get_http_method, "webkit_uri_scheme_request_get_http_method");
    bind_if_there(x.request_get_http_body, "webkit_uri_scheme_request_get_http_body");
    bind(x.input_stream_read_all, "g_input_stream_read_all");
    bind(x.error_free, "g_error_free");
    bind(x.web_view_get_page_id, "webkit_web_view_get_page_id");
    bind(x.set_web_extensions_directory, "webkit_web_context_set_web_extensions_directory");
    bind(x.set_web_extensions_initialization_user_data,
         "webkit_web_context_set_web_extensions_initialization_user_data");
    bind(x.variant_new_string, "g_variant_new_string");
    bind(x.user_message_get_name, "webkit_user_message_get_name");
    bind(x.user_message_get_fd_list, "webkit_user_message_get_fd_list");
    bind(x.fd_list_get_length, "g_unix_fd_list_get_length");
    bind(x.fd_list_get, "g_unix_fd_list_get");
    return x;
  }();
  return a;
}

struct ViewLink {
  std::weak_ptr<WindowBridge> bridge;
  std::function<void(const std::string&)> open_external;
  ProcessEnded ended;
  std::shared_ptr<page_link::Link> page;  // main thread
};

// Views and their bridges; scheme callbacks and policy signals look them up.
std::mutex g_mu;
std::map<WebKitWebView*, ViewLink> g_views;

// The page's Content-Security-Policy: nothing outside the embedded origin.
constexpr const char* page_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; media-src 'self' blob: data:; worker-src 'self' blob:; "
    "object-src 'none'; frame-src 'none'; base-uri 'self'; form-action 'none'";

// Bytes of response bodies handed to the engine and not yet released by it.
std::atomic<std::size_t> g_bodies_held{0};

void free_body(void* p) {
  auto* body = static_cast<std::string*>(p);
  g_bodies_held -= body->size();
  delete body;
}

// WebKit reads a scheme response 8 KiB at a time and sends each piece to the
// web process as one message. A message over 4 KiB travels in a shared
// memory segment of its own, mapped and unmapped on both sides, and every
// unmap is a TLB shoot-down across the CPUs the process runs on: on a busy
// machine that costs far more than the bytes (1 MB payloads went at 10 MB/s).
// A stream that hands out at most this much per read keeps each piece, with
// the message's own 80 bytes, inside the socket message (60 MB/s and more).
constexpr std::size_t scheme_read_chunk = 3968;

using ReadFn = std::ptrdiff_t (*)(GInputStream*, void*, std::size_t, GCancellable*, GError**);
ReadFn g_memory_read = nullptr;

// GInputStreamClass starts after GObjectClass (136 bytes on LP64): read_fn,
// skip, close_fn, read_async, ...
constexpr std::size_t input_stream_vfuncs = 136;

void** input_stream_vfunc(void* klass, std::size_t index) {
  return reinterpret_cast<void**>(static_cast<char*>(klass) + input_stream_vfuncs) + index;
}

std::ptrdiff_t chunked_read(GInputStream* stream, void* buffer, std::size_t count, GCancellable* cancel,
                            GError** error) {
  return g_memory_read(stream, buffer, std::min(count, scheme_read_chunk), cancel, error);
}

void chunked_class_init(void* klass, void*) {
  g_memory_read = reinterpret_cast<ReadFn>(*input_stream_vfunc(klass, 0));
  *input_stream_vfunc(klass, 0) = reinterpret_cast<void*>(&chunked_read);
}

// A GMemoryInputStream whose reads are at most scheme_read_chunk bytes; 0
// when GLib's classes are not laid out as expected (plain memory streams then).
std::size_t chunked_stream_type() {
  static const std::size_t type = []() -> std::size_t {
    const Api& a = api();
    void* base = a.type_class_ref(a.input_stream_get_type());
    void* memory = a.type_class_ref(a.memory_input_stream_get_type());
    // GInputStream leaves read_fn and close_fn to its subclasses and brings
    // read_async; GMemoryInputStream sets both and inherits read_async, which
    // reads through read_fn.
    const bool layout = !*input_stream_vfunc(base, 0) && !*input_stream_vfunc(base, 2) &&
                        *input_stream_vfunc(base, 3) && *input_stream_vfunc(memory, 0) &&
                        *input_stream_vfunc(memory, 2) && *input_stream_vfunc(memory, 3) == *input_stream_vfunc(base, 3);
    TypeQuery q{};
    a.type_query(a.memory_input_stream_get_type(), &q);
    if (!layout || q.class_size < input_stream_vfuncs + 4 * sizeof(void*)) {
      runtime::log_error("shell", "unexpected GLib stream classes: scheme responses go in 8 KiB pieces");
      return 0;
    }
    return a.type_register_static_simple(a.memory_input_stream_get_type(), "QvlChunkedInputStream", q.class_size,
                                         chunked_class_init, q.instance_size, nullptr, 0);
  }();
  return type;
}

GInputStream* body_stream(GBytes* bytes) {
  const Api& a = api();
  if (std::size_t type = chunked_stream_type()) {
    auto* stream = static_cast<GInputStream*>(a.object_new(type, nullptr));
    a.memory_input_stream_add_bytes(stream, bytes);
    return stream;
  }
  return a.memory_input_stream_new_from_bytes(bytes);
}

// The body of a POST, or nothing when the engine gives none or it cannot be
// read. Read up to one byte past the limit, which the bridge then refuses,
// never more.
std::optional<std::string> request_body(WebKitURISchemeRequest* request) {
  const Api& a = api();
  if (!a.request_get_http_body) return std::nullopt;
  GInputStream* stream = a.request_get_http_body(request);
  if (!stream) return std::nullopt;
  struct Unref {
    GInputStream* s;
    ~Unref() { api().object_unref(s); }
  } unref{stream};
  std::string body;
  std::size_t got = 0;
  constexpr std::size_t step = 1 << 20;
  while (body.size() <= invoke_body_max) {
    const std::size_t at = body.size();
    const std::size_t want = std::min(step, invoke_body_max + 1 - at);
    body.resize(at + want);
    GError* error = nullptr;
    const int ok = a.input_stream_read_all(stream, body.data() + at, want, &got, nullptr, &error);
    body.resize(at + got);
    if (!ok) {
      if (error) a.error_free(error);
      return std::nullopt;
    }
    if (got < want) break;
  }
  return body;
}

SchemeResponse scheme_response(WebKitURISchemeRequest* request) {
  const Api& a = api();
  const char* uri = a.request_get_uri(request);
  std::shared_ptr<WindowBridge> bridge;
  WebKitWebView* view = a.request_get_web_view(request);
  {
    std::lock_guard g(g_mu);
    auto it = g_views.find(view);
    if (it != g_views.end()) bridge = it->second.bridge.lock();
  }
  // Only a view of ours reaches a bridge; the bridge checks the page's origin.
  if (!bridge || !uri) return SchemeResponse{404, "text/plain; charset=utf-8", "Not found", {}};
  // WebKitGTK before 2.36 tells neither the method nor the body: the bridge
  // then answers an invoke as not taken.
  std::optional<std::string_view> method;
  if (const char* m = a.request_get_http_method ? a.request_get_http_method(request) : nullptr) method = m;
  std::optional<std::string> body;
  if (method == "POST") body = request_body(request);
  const char* page = a.web_view_get_uri(view);
  return bridge->on_scheme(uri, method, body ? std::optional<std::string_view>(*body) : std::nullopt, page ? page : "");
}

void on_scheme_request(WebKitURISchemeRequest* request, void*) {
  const Api& a = api();
  SchemeResponse r;
  // Nothing may leave this callback of the engine's: a body too large for
  // memory is answered, never thrown.
  try {
    r = scheme_response(request);
  } catch (const std::bad_alloc&) {
    r = SchemeResponse{503, "text/plain; charset=utf-8", "not enough memory for the request", {}};
  } catch (const std::exception& e) {
    r = SchemeResponse{500, "text/plain; charset=utf-8", e.what(), {}};
  }
  // The body moves into the engine's buffer and is freed as soon as the
  // engine has read it: nothing of a served payload stays with us.
  auto* body = new std::string(std::move(r.body));
  const auto size = body->size();
  g_bodies_held += size;
  GBytes* bytes = a.bytes_new_with_free_func(body->data(), size, free_body, body);
  GInputStream* stream = body_stream(bytes);
  a.bytes_unref(bytes);
  WebKitURISchemeResponse* response = a.response_new(stream, static_cast<std::int64_t>(size));
  a.object_unref(stream);
  a.response_set_status(response, static_cast<unsigned>(r.status), nullptr);
  a.response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = a.soup_headers_new(soup_headers_response);
  for (const auto& [k, v] : r.headers) a.soup_headers_append(headers, k.c_str(), v.c_str());
  if (r.mime.starts_with("text/html")) a.soup_headers_append(headers, "Content-Security-Policy", page_policy);
  a.soup_headers_append(headers, "Content-Type", r.mime.c_str());
  a.response_set_http_headers(response, headers);  // takes the headers
  a.request_finish_with_response(request, response);
  a.object_unref(response);
}

// Runs after wx's own policy handler, which has already turned a new-window
// request into wxEVT_WEBVIEW_NEWWINDOW. Returns true when it decided.
int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, void*) {
  if (type != policy_navigation_action && type != policy_new_window_action) return 0;
  const Api& a = api();
  WebKitNavigationAction* action = a.policy_get_navigation_action(decision);
  if (!action) return 0;
  const char* raw = a.uri_request_get_uri(a.action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == policy_navigation_action && (page_origin().holds(uri) || uri == "about:blank")) return 0;
  a.policy_ignore(decision);
  const unsigned mods = a.action_get_modifiers(action);
  if (type == policy_new_window_action || (mods & (modifier_shift | modifier_control))) {
    std::function<void(const std::string&)> open;
    {
      std::lock_guard g(g_mu);
      auto it = g_views.find(view);
      if (it != g_views.end()) open = it->second.open_external;
    }
    if (open && opener_allows(uri)) open(uri);
  }
  return 1;
}

// Rendering mode. WebKit composites the page with OpenGL; without a GPU that
// GL is Mesa's software rasteriser, and compositing through it throttled the
// page to about 18 animation frames a second here (the dashboard painted 16
// of 30 video frames, the start page took 2.2 cores). Painting without
// compositing, on the CPU, gave 60 frames a second and 28 of 30 on the same
// machine. So: a machine with a GPU keeps WebKit's accelerated default, a
// machine without one (no DRM render node, or only a virtual one without
// 3D, or software GL asked for) paints without compositing. The setting
// QVL_RENDERING ("auto", "gpu" or "software") overrides the choice; its
// default is QVL_RENDERING_DEFAULT, set when the application is built.
#ifndef QVL_RENDERING_DEFAULT
#define QVL_RENDERING_DEFAULT "auto"
#endif

bool machine_has_gpu() {
  if (const char* sw = std::getenv("LIBGL_ALWAYS_SOFTWARE"); sw && *sw && std::string(sw) != "0") return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("renderD")) continue;
    // vgem is a memory-only device for software rendering, not a GPU.
    const auto driver = std::filesystem::read_symlink("/sys/class/drm/" + name + "/device/driver", ec);
    if (ec || driver.filename() != "vgem") return true;
  }
  return false;
}

// "software" or "gpu", and why.
std::pair<std::string, std::string> choose_rendering() {
  const char* env = std::getenv("QVL_RENDERING");
  std::string setting = env && *env ? env : QVL_RENDERING_DEFAULT;
  if (setting == "gpu" || setting == "software") return {setting, "QVL_RENDERING=" + setting};
  if (setting != "auto") runtime::log_error("shell", runtime::fmt_text("unknown rendering setting {}: auto", setting));
  if (machine_has_gpu()) return {"gpu", "a GPU render node is present"};
  return {"software", "no GPU (software GL would composite at a fraction of the frame rate)"};
}

}  // namespace

namespace {
bool g_without_compositing = false;
}  // namespace

bool paints_without_compositing() { return g_without_compositing; }

void prepare_process() {
  const auto [mode, why] = choose_rendering();
  g_without_compositing = mode == "software";
  runtime::log_line("shell", runtime::fmt_text("rendering: {} ({})", mode, why));
  // Read by the engine when it starts its web process. Switching the view's
  // acceleration policy once the view exists instead left the page stuck on
  // about:blank with this engine (2.50).
  if (mode == "software")
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  else if (why.starts_with("QVL_RENDERING"))
    ::unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");
}

namespace {

// ---- the page link (page_link.hpp) ----

// Links of pages whose view is not attached yet; main thread.
std::map<std::uint64_t, std::shared_ptr<page_link::Link>> g_unclaimed;

// Under g_mu.
WebKitWebView* view_of_page(std::uint64_t page) {
  for (auto& [view, link] : g_views)
    if (api().web_view_get_page_id(view) == page) return view;
  return nullptr;
}

// Lives as long as the process: its threads post to the main queue, which
// must outlive them.
page_link::Server* page_links() {
  static page_link::Server* server =
      page_link::Server::start(
          {
              .linked =
                  [](std::uint64_t page, std::shared_ptr<page_link::Link> link) {
                    post_to_main([page, link] {
                      std::lock_guard g(g_mu);
                      if (auto* v = view_of_page(page))
                        g_views[v].page = link;
                      else
                        g_unclaimed[page] = link;
                    });
                  },
              .gone =
                  [](std::uint64_t page, const std::shared_ptr<page_link::Link>& link) {
                    post_to_main([page, link] {
                      std::lock_guard g(g_mu);
                      if (auto* v = view_of_page(page); v && g_views[v].page == link) g_views[v].page.reset();
                      if (auto it = g_unclaimed.find(page); it != g_unclaimed.end() && it->second == link)
                        g_unclaimed.erase(it);
                    });
                  },
          })
          .release();
  return server;
}

// Our part of the web process: next to the executable, else where the build
// put it.
std::string web_extensions_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string name = "libqvl_page_link.so";
  if (!ec) {
    const auto here = exe.parent_path() / "web-extensions";
    if (std::filesystem::exists(here / name, ec)) return here.string();
  }
#ifdef QVL_WEB_EXTENSIONS_DIR
  if (std::filesystem::exists(std::filesystem::path(QVL_WEB_EXTENSIONS_DIR) / name, ec)) return QVL_WEB_EXTENSIONS_DIR;
#endif
  return {};
}

// After wx's own handler, which points the engine at wx's extension (used
// only for text selection, which we do not use).
void on_initialize_web_extensions(WebKitWebContext* ctx, void* data) {
  const auto* dir = static_cast<const std::string*>(data);
  const Api& a = api();
  a.set_web_extensions_directory(ctx, dir->c_str());
  a.set_web_extensions_initialization_user_data(ctx, a.variant_new_string(page_links()->start_text().c_str()));
}

void prepare_page_link(WebKitWebContext* ctx) {
  static const std::string dir = web_extensions_directory();
  if (dir.empty()) {
    runtime::log_error("shell", "the page link's web extension is missing: payloads go by fetch");
    return;
  }
  if (!page_links()) {
    runtime::log_error("shell", "the page link has no socket: payloads go by fetch");
    return;
  }
  constexpr int connect_after = 1;
  api().signal_connect_data(ctx, "initialize-web-extensions", reinterpret_cast<void*>(&on_initialize_web_extensions),
                            const_cast<std::string*>(&dir), nullptr, connect_after);
}

}  // namespace

void prepare_engine() {
  const Api& a = api();
  WebKitWebContext* ctx = a.context_get_default();
  WebKitSecurityManager* sec = a.get_security_manager(ctx);
  a.register_secure(sec, std::string(app_scheme).c_str());
  a.register_cors_enabled(sec, std::string(app_scheme).c_str());
  a.register_uri_scheme(ctx, std::string(app_scheme).c_str(), on_scheme_request, nullptr, nullptr);
  (void)chunked_stream_type();
  prepare_page_link(ctx);
  // The default context keeps website data, local storage included, in
  // $XDG_DATA_HOME/<program name>/ (here "quelt-vantrel-laser"): persistent
  // and our own. Refuse to run on one that forgets it.
  const char* dir = a.data_manager_get_local_storage_directory(a.context_get_data_manager(ctx));
  if (!dir) throw std::runtime_error("the web engine keeps no local storage");
}

const char* engine_backend() { return wxWebViewBackendWebKit; }

std::size_t bodies_held() { return g_bodies_held.load(); }

namespace {

std::shared_ptr<WindowBridge> bridge_of(WebKitWebView* view) {
  std::lock_guard g(g_mu);
  auto it = g_views.find(view);
  return it != g_views.end() ? it->second.bridge.lock() : nullptr;
}

// WebKitWebProcessTerminationReason.
std::string termination_text(int reason) {
  switch (reason) {
    case 0: return "crashed";
    case 1: return "exceeded memory limit";
    case 2: return "terminated by API";
  }
  return runtime::fmt_text("ended ({})", reason);
}

void on_web_process_terminated(WebKitWebView* view, int reason, void*) {
  ProcessEnded ended;
  {
    std::lock_guard g(g_mu);
    auto it = g_views.find(view);
    if (it == g_views.end()) return;
    // Its page link went with it (the link's own end may come later).
    it->second.page.reset();
    ended = it->second.ended;
  }
  if (ended) ended(termination_text(reason), true);
}

// An invoke with byte arrays from our part of the web process. It comes as
// a user message, in order with the page's other messages and its
// navigation, so the document it belongs to is the one in the view now; its
// body is read off the main thread and dropped when that document has gone
// meanwhile.
int on_user_message(WebKitWebView* view, WebKitUserMessage* message, void*) {
  const Api& a = api();
  const char* name = a.user_message_get_name(message);
  if (!name || std::string_view(name) != page_link::invoke_message) return 0;
  GUnixFDList* fds = a.user_message_get_fd_list(message);
  const int fd = fds && a.fd_list_get_length(fds) == 1 ? a.fd_list_get(fds, 0, nullptr) : -1;  // a copy, ours
  auto bridge = bridge_of(view);
  if (!bridge) {
    if (fd >= 0) ::close(fd);
    return 1;
  }
  const std::uint64_t generation = bridge->page_generation();
  const char* uri = a.web_view_get_uri(view);
  std::weak_ptr<WindowBridge> weak = bridge;
  asio::post(async_runtime().blocking(), [fd, weak, generation, source = std::string(uri ? uri : "")] {
    auto invoke = std::make_shared<InvokeBody>(page_link::read_invoke_file(fd));
    if (fd >= 0) ::close(fd);
    post_to_main([weak, generation, source, invoke] {
      if (auto b = weak.lock()) b->on_link_invoke(std::move(*invoke), source, generation);
    });
  });
  return 1;
}

}  // namespace

void attach_engine(wxWebView* view, std::shared_ptr<WindowBridge> bridge,
                   std::function<void(const std::string& url)> open_external, ProcessEnded ended) {
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  {
    std::lock_guard g(g_mu);
    g_views[native] = ViewLink{bridge, std::move(open_external), std::move(ended), nullptr};
  }
  const Api& a = api();
  a.signal_connect_data(native, "decide-policy", reinterpret_cast<void*>(on_decide_policy), nullptr, nullptr, 0);
  a.signal_connect_data(native, "web-process-terminated", reinterpret_cast<void*>(on_web_process_terminated), nullptr,
                        nullptr, 0);
  a.signal_connect_data(native, "user-message-received", reinterpret_cast<void*>(on_user_message), nullptr, nullptr,
                        0);
}

const PageOrigin& page_origin() { return webkit_page_origin; }

bool hand_over(wxWebView* view, std::string_view token, const std::vector<std::string_view>& pieces) {
  auto* native = static_cast<WebKitWebView*>(view->GetNativeBackend());
  std::shared_ptr<page_link::Link> link;
  {
    std::lock_guard g(g_mu);
    auto it = g_views.find(native);
    if (it == g_views.end()) return false;
    if (!it->second.page) {
      if (auto u = g_unclaimed.find(api().web_view_get_page_id(native)); u != g_unclaimed.end()) {
        it->second.page = u->second;
        g_unclaimed.erase(u);
      }
    }
    link = it->second.page;
  }
  return link && link->hand_over(token, pieces);
}

namespace {

// Just after GDK's redraw (G_PRIORITY_HIGH_IDLE + 20): a pending redraw of
// the window goes first, so a stream of events never starves it; after
// input and the engine's messages, and before wx's idle queue (300). The
// bridge delivers in batches, so a busy stream takes one such turn for
// everything that waited.
constexpr int main_queue_priority = 100 + 20 + 1;

struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> jobs;
};

MainQueue& main_queue() {
  static MainQueue q;
  return q;
}

// One source per job, each running the oldest job left: the jobs keep their
// order, and while one runs a nested loop (a modal dialog) the next still run.
int run_oldest_job(void*) {
  auto& q = main_queue();
  std::function<void()> job;
  {
    std::lock_guard g(q.mu);
    if (q.jobs.empty()) return 0;
    job = std::move(q.jobs.front());
    q.jobs.pop_front();
  }
  try {
    job();
  } catch (const std::exception& e) {
    runtime::log_error("shell", runtime::fmt_text("a main-thread job failed: {}", e.what()));
  } catch (...) {
    runtime::log_error("shell", "a main-thread job failed");
  }
  return 0;  // G_SOURCE_REMOVE
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  auto& q = main_queue();
  {
    std::lock_guard g(q.mu);
    q.jobs.push_back(std::move(fn));
  }
  api().idle_add_full(main_queue_priority, run_oldest_job, nullptr, nullptr);
}

void run_script(wxWebView* view, const std::string& script) {
  api().evaluate_javascript(static_cast<WebKitWebView*>(view->GetNativeBackend()), script.data(),
                            static_cast<long>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string current_url(wxWebView* view) {
  const char* u = api().web_view_get_uri(static_cast<WebKitWebView*>(view->GetNativeBackend()));
  return u ? u : "";
}

}  // namespace qvl::shell::wx
