#include "shell/helper_starts.h"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace zaltrin::shell {
namespace {

// A socket pair of the given type; the first end passes credentials when asked to, as WebKit's
// process-id socket does.
struct Pair {
  std::array<int, 2> fd{-1, -1};
  Pair(int type, bool passes_credentials) {
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fd.data()), 0);
    const int on = passes_credentials ? 1 : 0;
    EXPECT_EQ(::setsockopt(fd[0], SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)), 0);
  }
  ~Pair() {
    for (int end : fd)
      if (end >= 0) ::close(end);
  }
  void close_peer() {
    ::close(fd[1]);
    fd[1] = -1;
  }
};

TEST(HelperStarts, OnlyACredentialSocketWhosePeerEndedWithoutAWordIsADeadStart) {
  struct Case {
    const char* what;
    int type;
    bool passes_credentials;
    bool peer_wrote;
    bool peer_ended;
    bool dead;
  };
  const Case cases[] = {
      {"the peer ended before it said anything", SOCK_SEQPACKET, true, false, true, true},
      {"the peer said its id, then ended", SOCK_SEQPACKET, true, true, true, false},
      {"the peer is still starting", SOCK_SEQPACKET, true, false, false, false},
      {"a socket that passes no credentials", SOCK_SEQPACKET, false, false, true, false},
      {"a stream socket", SOCK_STREAM, true, false, true, false},
  };
  for (const Case& c : cases) {
    Pair pair(c.type, c.passes_credentials);
    if (c.peer_wrote) {
      ASSERT_EQ(::write(pair.fd[1], "", 1), 1);
    }
    if (c.peer_ended) pair.close_peer();
    EXPECT_EQ(is_dead_helper_start(pair.fd[0]), c.dead) << c.what;
  }
  EXPECT_FALSE(is_dead_helper_start(-1));
}

// Iterates the default main context until `done` holds, at most until a generous guard has passed.
template <class Done>
void iterate_until(Done done) {
  bool guard_passed = false;
  const guint guard = g_timeout_add_seconds(
      30, +[](gpointer passed) -> gboolean { return *static_cast<bool*>(passed) = true, G_SOURCE_REMOVE; },
      &guard_passed);
  while (!done() && !guard_passed) g_main_context_iteration(nullptr, TRUE);
  if (!guard_passed) g_source_remove(guard);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

gboolean note_read(int, GIOCondition, gpointer read) {
  *static_cast<int*>(read) += 1;
  return G_SOURCE_REMOVE;
}

// WebKit reads a dead start's socket and ends the program: the main loop must never hand it to the
// source that watches it, and the shell must hear of it instead.
TEST(HelperStarts, ADeadStartNeverReachesItsWatchAndIsReportedOnce) {
  int reported = 0;
  watch_helper_starts([&] { ++reported; });
  Pair dead(SOCK_SEQPACKET, true);
  Pair said(SOCK_SEQPACKET, true);
  int dead_read = 0;
  int said_read = 0;
  const guint dead_watch = g_unix_fd_add(dead.fd[0], G_IO_IN, note_read, &dead_read);
  g_unix_fd_add(said.fd[0], G_IO_IN, note_read, &said_read);
  ASSERT_EQ(::write(said.fd[1], "", 1), 1);
  said.close_peer();
  dead.close_peer();

  iterate_until([&] { return reported > 0 && said_read > 0; });
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(said_read, 1);
  EXPECT_EQ(dead_read, 0);
  // The socket's number now names a file that never becomes ready: the loop goes on without it.
  EXPECT_FALSE(g_main_context_iteration(nullptr, FALSE));
  EXPECT_EQ(dead_read, 0);
  g_source_remove(dead_watch);
}

}  // namespace
}  // namespace zaltrin::shell
