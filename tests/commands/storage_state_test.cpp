#include <sys/fsuid.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "commands/system_commands.h"
#include "storage/mark/storage_mark.h"
#include "support/other_account.h"
#include "support/temp_dir.h"

namespace zaltrin::commands {
namespace {
namespace fs = std::filesystem;

// A mark that cannot be read (its rights, a disk error) is a state of its own, not an error: here the
// folder is looked at by an account that may not read the mark.
TEST(StorageState, AMarkThatCannotBeReadIsUnreadable) {
  test::TempDir dir;
  const fs::path store = dir / "store";
  fs::create_directories(store);
  const auto searchable = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                          fs::perms::group_read | fs::perms::others_read;
  for (fs::path folder = store; folder != folder.root_path(); folder = folder.parent_path()) {
    if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none)
      fs::permissions(folder, searchable);
  }
  const auto mark = storage::ensure_storage_marker_at(store.string());
  ASSERT_TRUE(mark.has_value());
  fs::permissions(store / storage::STORAGE_MARKER, fs::perms::none);
  const storage::KnownStorageFolder known{*mark, false, std::nullopt};
  EXPECT_EQ(storage_state_of(store.string(), known), CommandResult(std::string(STORAGE_READY)));

  auto looked = std::async(std::launch::async, [&]() -> std::optional<CommandResult> {
    ::setfsuid(test::OTHER_ACCOUNT);  // this thread's file system account alone
    if (static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != test::OTHER_ACCOUNT) return std::nullopt;
    return storage_state_of(store.string(), known);
  });
  const auto state = looked.get();
  if (!state) GTEST_SKIP() << "this account cannot look as another";
  EXPECT_EQ(*state, CommandResult(std::string(STORAGE_UNREADABLE)));
}

}  // namespace
}  // namespace zaltrin::commands
