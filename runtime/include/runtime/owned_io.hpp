#pragma once
// An io_context for an object that runs it on a thread of its own and
// stops it from outside. stop() leaves suspended coroutines and queued
// handlers in place until the io_context itself is destroyed; when those
// frames hold their owner (a shared_ptr captured at spawn) and the owner
// holds the io_context, neither is ever freed. The owner calls
// destroy_pending() once the last run() has returned.

#include <asio/io_context.hpp>

namespace qvl::runtime {

class OwnedIoContext : public asio::io_context {
 public:
  using asio::io_context::io_context;

  // Destroys every queued handler and every coroutine frame still waiting
  // on a timer or an I/O object of this context, and with them what they
  // hold. Only after run() has returned on every thread; nothing runs on
  // the context afterwards. The io objects themselves may still be
  // destroyed later (the io_context's own destructor does the same).
  void destroy_pending() { shutdown(); }
};

}  // namespace qvl::runtime
