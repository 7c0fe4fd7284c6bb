/*
 * Puts a file, links, a pipe, a device and a folder into a temporary directory and checks that
 * open_regular_file opens the file directly or through a link, and answers every other kind with
 * an error instead of blocking.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

namespace fs = std::filesystem;

// A regular file, also through a link, opens as an ordinary descriptor; what is none is refused by kind
// without being waited on, and a missing file gives the system's text.
TEST(OpenRegularFile, OpensOnlyARegularFileAndNeverWaits) {
  test::TempDir dir;
  test::write_file(dir / "rec.wav", "RIFF");
  fs::create_symlink("rec.wav", dir / "link.wav");
  for (const char* name : {"rec.wav", "link.wav"}) {
    auto file = open_regular_file(dir / name);
    ASSERT_TRUE(file.has_value()) << name << ": " << file.error().text;
    EXPECT_EQ(file->info.st_size, 4);
    // Opened without O_NONBLOCK left on, so that later reads behave as on any plain file.
    EXPECT_EQ(::fcntl(file->fd.get(), F_GETFL) & O_NONBLOCK, 0) << name;
    char bytes[8] = {};
    EXPECT_EQ(::read(file->fd.get(), bytes, sizeof bytes), 4);
  }

  // Opening a pipe for reading blocks until a writer opens it, and none does here.
  const fs::path pipe = dir / "pipe.wav";
  test::make_named_pipe(pipe);
  fs::create_symlink(pipe, dir / "pipe-link.wav");
  fs::create_symlink("/dev/zero", dir / "device.wav");
  fs::create_directory(dir / "folder.wav");
  for (const char* name : {"pipe.wav", "pipe-link.wav", "device.wav", "folder.wav"}) {
    auto refused = test::unless_waiting_on(pipe, [&] { return open_regular_file(dir / name); });
    // The outer result is empty when the call waited on the pipe; the inner one holds the refusal.
    ASSERT_TRUE(refused.has_value()) << name << " waits on the pipe";
    ASSERT_FALSE(refused->has_value()) << name;
    EXPECT_EQ(refused->error().kind, OpenFailure::NotRegular) << name;
    EXPECT_EQ(refused->error().text, "not a regular file") << name;
  }

  auto missing = open_regular_file(dir / "gone.wav");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, OpenFailure::Os);
  EXPECT_EQ(missing.error().error_number, ENOENT);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zaltrin::platform
