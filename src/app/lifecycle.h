#pragma once
// What the application does on its way out, whichever way it leaves (window closed, tray quit, end of
// the headless driver's input).
#include <functional>

#include "core/app_handle.h"

namespace zaltrin::app {

// Stops the queue and the job in progress so that nothing new starts while the process ends, then runs
// the exit steps.
void prepare_exit(core::AppHandle& app);

// Adds a step to the exit path for a module that lies above this one (the dispatcher writes what its
// refusal log still holds). Steps run in the order added, after the queue has stopped, at every
// prepare_exit: a step must leave nothing to do a second time. Called from any thread.
void add_exit_step(std::function<void()> step);

}  // namespace zaltrin::app
