#pragma once
// A watched folder holding the storage folder's mark while the storage folder is not at its path (its
// drive unplugged, its mark gone) is the archive moved there: the storage folder copied to another drive,
// or its drive mounted at another path. The storage setting follows it, and so do the jobs
// (worker/upkeep/archive_follow.h), as when the user chooses the folder in the settings. While the storage
// folder stands with its mark, a watched folder showing that mark is only a copy of it, or it seen through
// another mount, and nothing follows; a folder holding another archive's mark is never taken.
#include <string>

#include "core/app_handle.h"

namespace zaltrin::watch {

// Sent to the window when the storage setting changed under it.
inline constexpr const char* SETTINGS_CHANGED_EVENT = "settings:changed";

// When `folder` is the archive moved (see above) and the storage setting still names `storage_dir`: the
// setting names `folder` now, the mark is remembered with it, the jobs follow, and the window is told
// (SETTINGS_CHANGED_EVENT). Logged under "storage". Answers whether the setting followed. Run on the
// folder's scanner thread.
bool follow_moved_archive_into(core::AppHandle& app, const std::string& storage_dir,
                               const std::string& folder);

}  // namespace zaltrin::watch
