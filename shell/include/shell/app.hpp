#pragma once
// The running application as commands, plug-ins and listeners see it.

#include "shell/context.hpp"
#include "shell/dialogs.hpp"
#include "shell/host.hpp"
#include "toolkit/payload.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace qvl::shell {

class WindowBridge;

using ListenerId = std::uint64_t;

class App {
 public:
  class Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- managed state: one value per type, kept until the process ends ----
  // A second value of a type that is already managed is dropped; the first
  // stays. Any thread; the table's lock is held only for the insert.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  // nullptr when no value of T is installed.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  // ---- the shell's async runtime ----
  asio::any_io_executor executor();
  asio::thread_pool& blocking();

  // ---- events ----
  // Sends the event to every window's page and calls every back-end listener
  // of that name (on the calling thread). `payload_json` is JSON text written
  // by our own writers. Never waits; returns an error text when the event
  // cannot be sent (text that is not JSON, a page that has stopped taking
  // events for long), nullopt otherwise.
  std::optional<std::string> emit(std::string_view event, std::string payload_json);
  // The same with byte arrays aside (toolkit/payload.hpp): they reach the
  // page as bytes; back-end listeners get the text with the arrays as numbers.
  std::optional<std::string> emit(std::string_view event, toolkit::Payload payload);
  // The same, back-pressured: waits while the page has not yet taken the
  // previous events of the window, so a slow page slows the stream. Await it
  // from a task on the runtime.
  asio::awaitable<std::optional<std::string>> emit_stream(std::string_view event, std::string payload_json);
  asio::awaitable<std::optional<std::string>> emit_stream(std::string_view event, toolkit::Payload payload);
  // A back-end listener, called with the payload JSON text of every event of
  // that name: from the page (on the main thread) and from emit (on the
  // emitter's thread). Must not wait.
  ListenerId listen(std::string event, std::function<void(std::string_view payload_json)> handler);
  void unlisten(ListenerId id);

  // ---- windows, dialogs, process ----
  // Main thread (the setup step). An error text when the window cannot be built.
  std::optional<std::string> create_window(WindowConfig config);
  Dialogs& dialogs();
  // Ends the event loop; the process exits with `code`. Any thread.
  void exit(int code);
  // Starts a new instance of the executable with the same arguments, then
  // exits with code 0. An error text when the new instance cannot be started
  // (the application then keeps running).
  std::optional<std::string> restart();

  const Context& context() const;
  const AppConfig& config() const { return context().config; }
  Host& host();
  // The bridge of the window labelled `label`, or nullptr.
  std::shared_ptr<WindowBridge> window_bridge(std::string_view label) const;

  Impl& impl() { return *impl_; }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;

  std::unique_ptr<Impl> impl_;
};

}  // namespace qvl::shell
