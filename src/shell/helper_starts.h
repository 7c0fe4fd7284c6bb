#pragma once
// A WebKit helper process (the page's web process) that ends before it has started.
//
// WebKit learns the process id of each helper it starts from the helper itself: the helper sends it
// through a socket of its own as its first act, and WebKit watches that socket on the main loop. A helper
// that ends before that (killed, or crashed in its first moments) leaves the socket closed with nothing in
// it, and WebKitGTK 2.50 then ends the whole program from its launcher (a GLib error), worker and jobs
// with it. The main loop's poll is wrapped so that such a socket is taken out of the loop before WebKit
// reads it: the helper's launch then never ends by itself, and the shell is told, so that it can end the
// page's process through WebKit's own API and load the page again as after any other loss.
#include <functional>

namespace zaltrin::shell {

// Whether fd is the socket of such a helper: a local packet socket that passes credentials (as WebKit's
// process-id socket does), whose other end is closed, with nothing left to read in it.
bool is_dead_helper_start(int fd);

// Wraps the default main context's poll (once in a process). From then on, each such socket that the
// main loop waits on is made one that never becomes ready, and `on_dead_start` runs on the main thread
// for it, from the main loop. Main thread only.
void watch_helper_starts(std::function<void()> on_dead_start);

}  // namespace zaltrin::shell
