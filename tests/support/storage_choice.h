#pragma once
// The storage folder chosen in the settings as the user chooses it: what confirm_storage_dir does.
#include <filesystem>

#include "core/app_state.h"

namespace zaltrin::test {

// Stores the folder as the storage_dir setting, makes it when missing, gives it its mark (or keeps the one
// it holds) and remembers the mark's text in the database.
void choose_storage_folder(core::AppState& state, const std::filesystem::path& folder);

}  // namespace zaltrin::test
