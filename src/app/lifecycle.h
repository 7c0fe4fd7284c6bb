#pragma once
// What the application does on its way out, whichever way it leaves (window closed, tray quit, end of
// the headless driver's input).
#include "core/app_handle.h"

namespace zaltrin::app {

// Stops the queue and the job in progress so that nothing new starts while the process ends.
void prepare_exit(core::AppHandle& app);

}  // namespace zaltrin::app
