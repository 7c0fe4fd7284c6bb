#pragma once
// The one way to start a thread that nobody joins (see "Threads" in docs/ARCHITECTURE.md): it gets a
// name, a failure to start it is an error value, and an exception thrown by its body is logged and ends
// only that thread, never the program.
#include <pthread.h>

#include <exception>
#include <expected>
#include <system_error>
#include <thread>
#include <utility>

#include "util/log.h"

namespace zaltrin::util {

// Starts `body` on a detached thread named `name` (at most 15 bytes). The body owns what it captured;
// anything it reaches by reference must live until the process ends (the `AppHandle`, the
// `AppState`, a process-wide registry). The error is the reason the thread could not start.
template <class Body>
[[nodiscard]] std::expected<void, std::error_code> start_detached(const char* name, Body&& body) {
  try {
    std::thread([name, body = std::forward<Body>(body)]() mutable {
      pthread_setname_np(pthread_self(), name);
      try {
        body();
      } catch (const std::exception& error) {
        logger("thread").error("thread {} ended by an exception: {}", name, error.what());
      } catch (...) {
        logger("thread").error("thread {} ended by an exception", name);
      }
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    return std::unexpected(error.code());
  }
}

}  // namespace zaltrin::util
