// Loaded by WebKit into the web process: gives the application's page
//   window.__QVL_SHM__.take(token) -> ArrayBuffer | null
//   window.__QVL_SHM__.send(...bytes)  -> boolean  (Uint8Arrays, one body)
// over the page link (../src/page_link.hpp). A payload body arrives as a
// memory file and is read into one ArrayBuffer; an invoke body leaves as one
// too, in a user message to the view. Only the application's own origin
// gets the object. Functions are looked up in the WebKit, JavaScriptCore and
// GLib libraries the web process already has loaded.

#include "page_link.hpp"
#include "shell/app_origin.hpp"
#include "platform/memory.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace link = qvl::shell::page_link;

struct JSCValue;
struct JSCContext;
struct GVariant;
struct GUnixFDList;
using GType = std::size_t;
constexpr GType g_type_none = 1 << 2;
constexpr GType g_type_boolean = 5 << 2;
constexpr GType g_type_double = 15 << 2;
constexpr GType g_type_string = 16 << 2;

struct Api {
  unsigned long (*signal_connect_data)(void*, const char*, void*, void*, void*, int);
  const char* (*variant_get_string)(GVariant*, std::size_t*);
  std::uint64_t (*page_get_id)(void*);
  void* (*script_world_get_default)();
  int (*frame_is_main_frame)(void*);
  const char* (*frame_get_uri)(void*);
  void* (*web_page_get_main_frame)(void*);
  JSCContext* (*frame_get_js_context_for_script_world)(void*, void*);
  JSCContext* (*context_get_current)();
  void (*context_set_value)(JSCContext*, const char*, JSCValue*);
  JSCValue* (*value_new_object)(JSCContext*, void*, void*);
  JSCValue* (*value_new_null)(JSCContext*);
  void (*value_object_set_property)(JSCValue*, const char*, JSCValue*);
  JSCValue* (*value_new_function)(JSCContext*, const char*, void*, void*, void*, GType, unsigned, ...);
  JSCValue* (*value_new_function_variadic)(JSCContext*, const char*, void*, void*, void*, GType);
  JSCValue* (*context_get_value)(JSCContext*, const char*);
  JSCValue* (*value_constructor_call)(JSCValue*, GType, ...);
  void* (*value_array_buffer_get_data)(JSCValue*, std::size_t*);
  GType (*value_get_type)();
  int (*value_is_typed_array)(JSCValue*);
  void* (*value_typed_array_get_data)(JSCValue*, std::size_t*);
  std::size_t (*value_typed_array_get_size)(JSCValue*);
  void (*object_unref)(void*);
  GUnixFDList* (*fd_list_new_from_array)(const int*, int);
  void* (*user_message_new_with_fd_list)(const char*, GVariant*, GUnixFDList*);
  void (*page_send_message_to_view)(void*, void*, void*, void*, void*);
};

Api g{};
bool g_ready = false;

template <class F>
bool bind(F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  return fn != nullptr;
}

bool bind_all() {
  return bind(g.signal_connect_data, "g_signal_connect_data") && bind(g.variant_get_string, "g_variant_get_string") &&
         bind(g.page_get_id, "webkit_web_page_get_id") &&
         bind(g.script_world_get_default, "webkit_script_world_get_default") &&
         bind(g.frame_is_main_frame, "webkit_frame_is_main_frame") && bind(g.frame_get_uri, "webkit_frame_get_uri") &&
         bind(g.web_page_get_main_frame, "webkit_web_page_get_main_frame") &&
         bind(g.frame_get_js_context_for_script_world, "webkit_frame_get_js_context_for_script_world") &&
         bind(g.context_get_current, "jsc_context_get_current") && bind(g.context_set_value, "jsc_context_set_value") &&
         bind(g.value_new_object, "jsc_value_new_object") && bind(g.value_new_null, "jsc_value_new_null") &&
         bind(g.value_object_set_property, "jsc_value_object_set_property") &&
         bind(g.value_new_function, "jsc_value_new_function") &&
         bind(g.value_new_function_variadic, "jsc_value_new_function_variadic") &&
         bind(g.context_get_value, "jsc_context_get_value") &&
         bind(g.value_constructor_call, "jsc_value_constructor_call") &&
         bind(g.value_array_buffer_get_data, "jsc_value_array_buffer_get_data") &&
         bind(g.value_get_type, "jsc_value_get_type") && bind(g.value_is_typed_array, "jsc_value_is_typed_array") &&
         bind(g.value_typed_array_get_data, "jsc_value_typed_array_get_data") &&
         bind(g.value_typed_array_get_size, "jsc_value_typed_array_get_size") && bind(g.object_unref, "g_object_unref") &&
         bind(g.fd_list_new_from_array, "g_unix_fd_list_new_from_array") &&
         bind(g.user_message_new_with_fd_list, "webkit_user_message_new_with_fd_list") &&
         bind(g.page_send_message_to_view, "webkit_web_page_send_message_to_view");
}

std::string g_address, g_secret;

// One page's link; bodies that came ahead of the one asked for wait by token.
struct PageLink {
  void* page = nullptr;  // the WebKitWebPage
  int socket = -1;
  std::map<std::string, int> waiting;
  void forget_waiting() {
    for (auto& [token, fd] : waiting) ::close(fd);
    waiting.clear();
  }
};
std::map<std::uint64_t, PageLink> g_pages;

// A body the page never took (it went on without it) is not kept forever.
constexpr std::size_t waiting_max = 16;
// The application has sent a body before the script that names it, so it
// is already in the socket; a token with no body does not stall the page.
constexpr auto take_timeout = std::chrono::milliseconds(100);

JSCValue* null_value() { return g.value_new_null(g.context_get_current()); }

int take_fd(PageLink& p, const std::string& token) {
  if (auto it = p.waiting.find(token); it != p.waiting.end()) {
    const int fd = it->second;
    p.waiting.erase(it);
    return fd;
  }
  const auto until = std::chrono::steady_clock::now() + take_timeout;
  while (p.socket >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    auto m = link::receive_message(p.socket, left);
    if (!m) {
      // Gone or silent: a closed link serves no more (fetches take over).
      return -1;
    }
    if (!m->text.starts_with("body ") || m->fd < 0) {
      if (m->fd >= 0) ::close(m->fd);
      continue;
    }
    auto got = m->text.substr(5);
    if (got == token) return m->fd;
    if (p.waiting.size() >= waiting_max) {
      ::close(p.waiting.begin()->second);
      p.waiting.erase(p.waiting.begin());
    }
    p.waiting.emplace(std::move(got), m->fd);
  }
  return -1;
}

JSCValue* on_take(const char* token, void* page) {
  auto it = g_pages.find(reinterpret_cast<std::uintptr_t>(page));
  if (!token || it == g_pages.end()) return null_value();
  const int fd = take_fd(it->second, token);
  if (fd < 0) return null_value();
  // A buffer of the page's own engine, read straight from the file: the
  // engine refuses buffers over memory it did not allocate (its cage).
  const auto size = link::body_size(fd).value_or(0);
  if (size == 0) {
    ::close(fd);
    return null_value();
  }
  JSCContext* ctx = g.context_get_current();
  JSCValue* ctor = g.context_get_value(ctx, "ArrayBuffer");
  JSCValue* buffer = g.value_constructor_call(ctor, g_type_double, static_cast<double>(size), g_type_none);
  g.object_unref(ctor);
  std::size_t got = 0;
  auto* data = buffer ? static_cast<char*>(g.value_array_buffer_get_data(buffer, &got)) : nullptr;
  bool ok = data && got == size;
  if (ok) {
    qvl::platform::prepare_large_buffer(data, size);
    ok = link::read_body(fd, 0, std::span(data, size));
  }
  ::close(fd);
  if (!ok) {
    if (buffer) g.object_unref(buffer);
    return null_value();
  }
  return buffer;
}

struct PtrArray {
  void** pdata;
  unsigned len;
};

int on_send(PtrArray* args, void* page) {
  auto it = g_pages.find(reinterpret_cast<std::uintptr_t>(page));
  if (!args || it == g_pages.end() || !it->second.page) return 0;
  std::vector<std::string_view> pieces;
  for (unsigned i = 0; i < args->len; ++i) {
    auto* v = static_cast<JSCValue*>(args->pdata[i]);
    if (!v || !g.value_is_typed_array(v)) return 0;
    const std::size_t size = g.value_typed_array_get_size(v);
    const void* data = size ? g.value_typed_array_get_data(v, nullptr) : nullptr;
    pieces.emplace_back(static_cast<const char*>(data), size);
  }
  const int fd = link::body_file(pieces);
  if (fd < 0) return 0;
  // To the view, in order with this document's other messages and its
  // navigation: the application tells by that which document sent it.
  GUnixFDList* fds = g.fd_list_new_from_array(&fd, 1);  // owns fd from here
  void* message = g.user_message_new_with_fd_list(link::invoke_message, nullptr, fds);
  g.object_unref(fds);
  if (!message) return 0;
  g.page_send_message_to_view(it->second.page, message, nullptr, nullptr, nullptr);  // takes the message
  return 1;
}

void on_window_object_cleared(void* world, void* page, void* frame, void*) {
  if (!g.frame_is_main_frame(frame)) return;
  const std::uint64_t id = g.page_get_id(page);
  auto it = g_pages.find(id);
  if (it == g_pages.end()) return;
  // A new document: what was handed to the old one is not its.
  it->second.forget_waiting();
  const char* uri = g.frame_get_uri(frame);
  if (!uri || !qvl::shell::webkit_page_origin.holds(uri) || it->second.socket < 0) return;
  JSCContext* ctx = g.frame_get_js_context_for_script_world(frame, world);
  if (!ctx) return;
  void* key = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
  JSCValue* take = g.value_new_function(ctx, "take", reinterpret_cast<void*>(&on_take), key, nullptr,
                                        g.value_get_type(), 1, g_type_string);
  JSCValue* send =
      g.value_new_function_variadic(ctx, "send", reinterpret_cast<void*>(&on_send), key, nullptr, g_type_boolean);
  JSCValue* object = g.value_new_object(ctx, nullptr, nullptr);
  g.value_object_set_property(object, "take", take);
  g.value_object_set_property(object, "send", send);
  g.context_set_value(ctx, "__QVL_SHM__", object);
  g.object_unref(take);
  g.object_unref(send);
  g.object_unref(object);
  g.object_unref(ctx);
}

void on_page_created(void*, void* page, void*) {
  const std::uint64_t id = g.page_get_id(page);
  const int s = link::connect_to(g_address);
  if (s < 0) return;
  if (!link::send_message(s, "hello " + g_secret + " " + std::to_string(id), -1, true)) {
    ::close(s);
    return;
  }
  auto& p = g_pages[id];
  p.page = page;
  if (p.socket >= 0) ::close(p.socket);
  p.forget_waiting();
  p.socket = s;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize_with_user_data(
    void* extension, GVariant* user_data) {
  if (g_ready || !user_data || !bind_all()) return;
  const char* text = g.variant_get_string(user_data, nullptr);
  const std::string_view t = text ? text : "";
  const auto space = t.find(' ');
  if (space == std::string_view::npos) return;
  g_address = std::string(t.substr(0, space));
  g_secret = std::string(t.substr(space + 1));
  g_ready = true;
  g.signal_connect_data(extension, "page-created", reinterpret_cast<void*>(&on_page_created), nullptr, nullptr, 0);
  g.signal_connect_data(g.script_world_get_default(), "window-object-cleared",
                        reinterpret_cast<void*>(&on_window_object_cleared), nullptr, nullptr, 0);
}
