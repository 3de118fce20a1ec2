#pragma once
// The application builder.
//
//   qvl::shell::Builder()
//       .plugin(qvl::shell::opener_plugin())
//       .plugin(tosk_plugin())
//       ...
//       .invoke_handler(invoke_handler)
//       .setup(setup)
//       .run(std::move(context));

#include "shell/app.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"
#include "shell/invoke.hpp"
#include "shell/plugin.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace qvl::shell {

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plug-ins in registration order; their setup steps run in that order.
  Builder& plugin(Plugin p) &;
  Builder&& plugin(Plugin p) && { return std::move(plugin(std::move(p))); }
  // The dispatcher of the application's own commands (names without a
  // "plugin:" or "shell:" prefix). Called on the main thread; returns false
  // for a name it does not know. `takes_packed_bytes` as for a plug-in
  // (Plugin::takes_packed_bytes): its argument readers take binary values.
  Builder& invoke_handler(std::function<bool(App&, InvokeRequest&)> handler, bool takes_packed_bytes = false) &;
  Builder&& invoke_handler(std::function<bool(App&, InvokeRequest&)> handler, bool takes_packed_bytes = false) && {
    return std::move(invoke_handler(std::move(handler), takes_packed_bytes));
  }
  // The application's setup step: runs once on the main thread when the
  // event loop is ready, before anything else is handled.
  Builder& setup(std::function<void(App&)> fn) &;
  Builder&& setup(std::function<void(App&)> fn) && { return std::move(setup(std::move(fn))); }

  // Builds the application over `host`: runs the plug-ins' setup steps on
  // this thread. The host calls App::impl().start() when its loop is ready,
  // which runs the setup step. Needs the shell's async runtime.
  std::shared_ptr<App> build(Context context, std::shared_ptr<Host> host);

  // Builds the application over the wxWidgets window system and runs its
  // event loop on this (the main) thread. Does not return: the process exits
  // with the loop's exit code. Defined in qvl_shell_wx.
  [[noreturn]] void run(Context context);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace qvl::shell
