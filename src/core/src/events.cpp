/*
 * Keeps the link between C++ event types and the names they travel under. make_bindings_builder
 * gathers the commands and events, install_registry copies the events into the registry held as
 * application state, and event_send_name looks a type up there and checks the resulting name. The
 * registry therefore has to be installed before the first event is sent.
 */
#include "app/core/events.hpp"

#include "app/core/dispatch.hpp"
#include "platform/text.hpp"
#include "runtime/text.hpp"
#include "runtime/utf8.hpp"

#include <mutex>

namespace qvl::app {

// Accepts ASCII letters, digits and - / : _ plus Unicode letters and digits. "mouse-event" passes,
// "mouse event" fails at the space, and an empty name or malformed UTF-8 fails too.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size();) {
    const auto c = runtime::decode_utf8(name.substr(i));
    if (!c.valid) return false;
    i += c.length;
    const char32_t cp = c.cp;
    if (cp < 0x80) {
      bool ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '-' ||
                cp == '/' || cp == ':' || cp == '_';
      if (!ok) return false;
    } else if (!platform::is_unicode_alnum(cp)) {
      return false;
    }
  }
  return true;
}

void EventRegistry::insert(std::type_index type, EventRegistration registration) {
  std::unique_lock lock(mu_);
  // Registering a type again replaces its earlier entry.
  map_.insert_or_assign(type, std::move(registration));
}

std::string EventRegistry::wire_name(std::type_index type, std::string_view event_name) const {
  std::shared_lock lock(mu_);
  auto it = map_.find(type);
  if (it == map_.end()) throw std::logic_error(runtime::fmt_text("Event {} not found in registry!", event_name));
  // Plug-in events carry their owner: plugin "tosk" and name "video-frame" give
  // "plugin:tosk:video-frame".
  if (it->second.plugin) return "plugin:" + *it->second.plugin + ":" + it->second.name;
  return it->second.name;
}

void BindingsBuilder::add_event(std::type_index type, std::string name, RecordDesc record) {
  // Duplicates are judged by name, not by type.
  for (const auto& e : events_) {
    if (e.name == name) throw FatalError(runtime::fmt_text("Another event with name {} is already registered!", name));
  }
  // events_ and event_records_ run in parallel and event_list pairs them by index, so both must
  // grow together.
  events_.push_back(Entry{type, std::move(name)});
  event_records_.push_back(std::move(record));
}

std::vector<EventDesc> BindingsBuilder::event_list() const {
  std::vector<EventDesc> out;
  for (std::size_t i = 0; i < events_.size(); ++i) out.push_back(EventDesc{events_[i].name, event_records_[i].name});
  return out;
}

void BindingsBuilder::install_registry(shell::App& app) const {
  // A registry that is already managed is kept, along with entries for other types.
  if (!app.state<EventRegistry>()) app.manage(std::make_shared<EventRegistry>());
  auto registry = app.state<EventRegistry>();
  for (const auto& e : events_) registry->insert(e.type, EventRegistration{e.name, std::nullopt});
}

BindingsBuilder make_bindings_builder() {
  BindingsBuilder b;
  b.commands(command_descriptions());
  b.event<ImageEvent>();
  b.event<MouseEvent>();
  b.event<VNCErrorEvent>();
  b.event<UploadProgressEvent>();
  return b;
}

namespace detail {

// Returns nullopt when the name may be sent, otherwise the error text; out_name is filled either
// way. A missing registry or an unregistered type throws std::logic_error instead.
std::optional<std::string> event_send_name(shell::App& app, std::type_index type, std::string_view event_name,
                                           std::string& out_name) {
  auto registry = app.state<EventRegistry>();
  if (!registry) throw std::logic_error("the event registry is missing: it must be installed by the setup step");
  out_name = registry->wire_name(type, event_name);
  if (!valid_event_name(out_name)) return runtime::fmt_text("invalid event name `{}`", out_name);
  return std::nullopt;
}

}  // namespace detail

}  // namespace qvl::app
