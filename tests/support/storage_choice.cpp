/*
 * Prepares a folder on disk, then records it and its mark in the state's database.
 */
#include "support/storage_choice.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "platform/unique_fd.h"

#include "storage/mark/storage_mark.h"
#include "storage/settings/settings_store.h"

namespace zaltrin::test {

void choose_storage_folder(core::AppState& state, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto mark = storage::ensure_storage_marker_at(folder.string());
  // A failed ASSERT returns from this function only; the caller's test goes on.
  ASSERT_TRUE(mark.has_value()) << storage::mark_error_text(mark.error());
  // O_PATH is enough to identify the file system and needs no read permission on the folder.
  platform::UniqueFd at(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto file_system = storage::file_system_of(at.get());
  auto db = state.db.lock();
  ASSERT_TRUE(storage::set_setting(**db, "storage_dir", folder.string()).has_value());
  ASSERT_TRUE(storage::remember_storage_mark(**db, folder.string(), *mark, file_system).has_value());
}

}  // namespace zaltrin::test
