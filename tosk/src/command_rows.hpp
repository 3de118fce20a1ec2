// Row starters defined beside their commands' bodies (serial channel, file
// transfers); the plug-in's one command table lists them with the others.
#pragma once

#include <memory>

#include "command_table.hpp"

namespace qvl::tosk {

void start_serial_open(shell::App& app, std::shared_ptr<ToskState> state, const Args& args, Reply& reply);
void start_serial_write(shell::App& app, std::shared_ptr<ToskState> state, const Args& args, Reply& reply);
void start_serial_close(shell::App& app, std::shared_ptr<ToskState> state, const Args& args, Reply& reply);
void start_push_file(shell::App& app, std::shared_ptr<ToskState> state, const Args& args, Reply& reply);
void start_pull_file(shell::App& app, std::shared_ptr<ToskState> state, const Args& args, Reply& reply);

}  // namespace qvl::tosk
