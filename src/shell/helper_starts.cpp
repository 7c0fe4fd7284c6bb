#include "shell/helper_starts.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include "shell/main_thread.h"
#include "util/log.h"

namespace zaltrin::shell {
namespace {

constexpr const char* LOG_TARGET = "shell";

struct Watch {
  GPollFunc inner_poll = nullptr;
  // Never ready: put under the number of each dead socket.
  int quiet_fd = -1;
  std::function<void()> on_dead_start;
};

Watch& watch() {
  static auto& the_watch = *new Watch();  // never destroyed: the main loop may poll at exit
  return the_watch;
}

int socket_option(int fd, int name) {
  int value = 0;
  socklen_t size = sizeof(value);
  return ::getsockopt(fd, SOL_SOCKET, name, &value, &size) == 0 ? value : -1;
}

gint poll_watching_helper_starts(GPollFD* fds, guint count, gint timeout) {
  Watch& w = watch();
  const gint ready = w.inner_poll(fds, count, timeout);
  if (ready <= 0) return ready;
  for (guint i = 0; i < count; ++i) {
    if (!(fds[i].revents & G_IO_HUP) || !is_dead_helper_start(fds[i].fd)) continue;
    // The source that watches the socket keeps its number, which now names a file that never becomes
    // ready; WebKit closes it when it lets the launch go.
    if (::dup3(w.quiet_fd, fds[i].fd, O_CLOEXEC) < 0) {
      ZLOG_ERROR(LOG_TARGET, "a helper's start socket cannot be taken out of the main loop (os error {})",
                 errno);
      continue;
    }
    fds[i].revents = 0;
    post_to_main(w.on_dead_start);
  }
  return ready;
}

}  // namespace

bool is_dead_helper_start(int fd) {
  if (socket_option(fd, SO_DOMAIN) != AF_UNIX || socket_option(fd, SO_TYPE) != SOCK_SEQPACKET ||
      socket_option(fd, SO_PASSCRED) != 1) {
    return false;
  }
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

void watch_helper_starts(std::function<void()> on_dead_start) {
  Watch& w = watch();
  w.on_dead_start = std::move(on_dead_start);
  if (w.inner_poll) return;
  w.quiet_fd = ::eventfd(0, EFD_CLOEXEC);
  if (w.quiet_fd < 0) {
    ZLOG_ERROR(LOG_TARGET, "no watch on WebKit's helper starts: no event counter (os error {})", errno);
    return;
  }
  w.inner_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, poll_watching_helper_starts);
}

}  // namespace zaltrin::shell
