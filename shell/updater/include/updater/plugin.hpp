#pragma once
// The shell's updater, reached as "shell:updater|<command>":
//
//   check {}  -> null, or {"handle", "version", "notes", "date"} of a release
//                newer than the running version with a package for this
//                platform. The shell keeps the package's address, size and
//                signature under the handle; the page only passes it back.
//   download {handle, onEvent}   fetch and verify the package (kept in memory)
//   install {handle}             put a downloaded package in place
//   download_and_install {handle, onEvent}   both -> null
//
// On the channel `onEvent`, in order and before the answer:
//   {"event":"started","contentLength":n|null}, {"event":"progress","chunkLength":n}...,
//   {"event":"finished"} (the download ended; verification follows).
// One download or install at a time; a handle is used up by its install.
// On Windows the application exits once the installer has started.

#include "shell/plugin.hpp"
#include "updater/install.hpp"
#include "updater/transport.hpp"

#include <memory>
#include <string>

namespace qvl::updater {

struct UpdaterParts {
  std::shared_ptr<Transport> transport;  // null: the platform's, with the system's trust store
  std::shared_ptr<Installer> installer;  // null: the platform's, for the executable recorded at start-up
  std::string platform;                  // empty: platform_name()
};

shell::Plugin updater_plugin(UpdaterParts parts = {});

}  // namespace qvl::updater
