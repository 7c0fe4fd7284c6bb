#pragma once
// Files given to the program on its command line, at its first start or by a later launch that hands
// over to the running one (the desktop's "Open with": Exec=zaltrin %F). They reach the page as a drop on
// the window does, so the page's add routine imports them under the same rules (copy, limits, the
// skipped list).
#include <string>
#include <vector>

#include "core/app_handle.h"

namespace zaltrin::shell {

// The files among a launch's arguments (the program path first, then switches and files), as absolute,
// lexically normal paths: every argument that does not start with "-" ("--minimized", "--automation"),
// and every one after a lone "--". A relative path is taken from cwd, the folder of the launching
// process; a file: URI becomes its path, one of another host is dropped.
std::vector<std::string> command_line_files(const std::vector<std::string>& args, const std::string& cwd);

// Hands files to the page as a drop of them on the window (nothing for none). Any thread.
void open_files(core::AppHandle& app, const std::vector<std::string>& files);

}  // namespace zaltrin::shell
