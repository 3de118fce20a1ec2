#pragma once
// The four typed events, the event name registry and the typed-bindings
// builder that `run` fills and `setup` turns into the registry.

#include "app/contract/describe.hpp"
#include "app/contract/records.hpp"

#include "shell/app.hpp"

#include <asio/awaitable.hpp>

#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace qvl::app {

// A start-up failure: `run` prints its text and ends the process with 101.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ImageEvent;
struct MouseEvent;
struct VNCErrorEvent;
struct UploadProgressEvent;

// Sending a typed event: the name comes from the registry, the payload is
// the record's JSON. An error text when the name is refused or the shell
// cannot send; nullopt when sent (also when nobody listens). Never waits.
// A missing registry or an unregistered event type is a programming error
// and throws std::logic_error.
template <class E>
std::optional<std::string> emit_event(shell::App& app, const E& event);
// The same through the shell's back-pressured path, for streams of large
// events: waits while the page has not taken the previous ones.
template <class E>
asio::awaitable<std::optional<std::string>> emit_event_stream(shell::App& app, E event);

struct ImageEvent {
  static constexpr std::string_view name = "image-event";
  ImageData data;
  static std::optional<std::string> emit(shell::App& app, const ImageEvent& e) { return emit_event(app, e); }
  static asio::awaitable<std::optional<std::string>> emit_stream(shell::App& app, ImageEvent e) {
    return emit_event_stream(app, std::move(e));
  }
};

struct MouseEvent {
  static constexpr std::string_view name = "mouse-event";
  MouseData data;
};

struct VNCErrorEvent {
  static constexpr std::string_view name = "vnc-error-event";
  static std::optional<std::string> emit(shell::App& app, const VNCErrorEvent& e = {}) { return emit_event(app, e); }
};

struct UploadProgressEvent {
  static constexpr std::string_view name = "upload-progress-event";
  UploadProgress data;
  static std::optional<std::string> emit(shell::App& app, const UploadProgressEvent& e) { return emit_event(app, e); }
};

template <>
struct RecordInfo<ImageEvent> {
  static constexpr std::string_view name = "ImageEvent";
  static constexpr std::string_view identity = "qvl::app::ImageEvent (app/core/events.hpp)";
  static constexpr auto payload = &ImageEvent::data;
};
template <>
struct RecordInfo<MouseEvent> {
  static constexpr std::string_view name = "MouseEvent";
  static constexpr std::string_view identity = "qvl::app::MouseEvent (app/core/events.hpp)";
  static constexpr auto payload = &MouseEvent::data;
};
template <>
struct RecordInfo<VNCErrorEvent> {
  static constexpr std::string_view name = "VNCErrorEvent";
  static constexpr std::string_view identity = "qvl::app::VNCErrorEvent (app/core/events.hpp)";
  static constexpr bool null_payload = true;
};
template <>
struct RecordInfo<UploadProgressEvent> {
  static constexpr std::string_view name = "UploadProgressEvent";
  static constexpr std::string_view identity = "qvl::app::UploadProgressEvent (app/core/events.hpp)";
  static constexpr auto payload = &UploadProgressEvent::data;
};

// Letters and digits of any script, "-", "/", ":" and "_"; not empty.
bool valid_event_name(std::string_view name);

struct EventRegistration {
  std::string name;
  std::optional<std::string> plugin;  // none for the application's events
};

// Event record type -> registration. One per application (managed state);
// filled by `setup`, read by every emit under the read lock.
class EventRegistry {
 public:
  void insert(std::type_index type, EventRegistration registration);
  // The name to send: the event's name, or "plugin:<plugin>:<name>".
  // Throws std::logic_error "Event {} not found in registry!".
  std::string wire_name(std::type_index type, std::string_view event_name) const;

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, EventRegistration> map_;
};

// The typed contract as `run` registers it: the command descriptions and the
// events, in registration order. `setup` installs the registry from it; the
// bindings generator renders the front end's bindings from it.
class BindingsBuilder {
 public:
  void commands(std::vector<CommandDesc> descriptions) { commands_ = std::move(descriptions); }

  // Throws FatalError "Another event with name {} is already registered!".
  template <class E>
  void event() {
    add_event(std::type_index(typeid(E)), std::string(E::name), describe_record<E>());
  }

  // Installs an empty registry unless the application has one, then enters
  // every registered event type under its write lock.
  void install_registry(shell::App& app) const;

  const std::vector<CommandDesc>& command_list() const { return commands_; }
  std::vector<EventDesc> event_list() const;
  const std::vector<RecordDesc>& event_records() const { return event_records_; }

 private:
  void add_event(std::type_index type, std::string name, RecordDesc record);

  std::vector<CommandDesc> commands_;
  struct Entry {
    std::type_index type;
    std::string name;
  };
  std::vector<Entry> events_;
  std::vector<RecordDesc> event_records_;
};

// The typed-bindings builder that start-up makes before the application is
// built: the command descriptions and the four events, in this order
// ("image-event", "mouse-event", "vnc-error-event", "upload-progress-event");
// the order is the registry's and the generated bindings'.
BindingsBuilder make_bindings_builder();

namespace detail {
std::optional<std::string> event_send_name(shell::App& app, std::type_index type, std::string_view event_name,
                                           std::string& out_name);
}  // namespace detail

template <class E>
std::optional<std::string> emit_event(shell::App& app, const E& event) {
  std::string name;
  if (auto err = detail::event_send_name(app, std::type_index(typeid(E)), E::name, name)) return err;
  return app.emit(name, to_payload(event));
}

template <class E>
asio::awaitable<std::optional<std::string>> emit_event_stream(shell::App& app, E event) {
  std::string name;
  if (auto err = detail::event_send_name(app, std::type_index(typeid(E)), E::name, name)) co_return err;
  co_return co_await app.emit_stream(name, to_payload(event));
}

}  // namespace qvl::app
