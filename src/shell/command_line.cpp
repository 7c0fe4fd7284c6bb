/*
 * Turns a launch's arguments into absolute file paths and emits them to the page under the event
 * name of a drop on the window, with a null position.
 */
#include "shell/command_line.h"

#include <filesystem>

#include "shell/bridge.h"
#include "util/paths.h"

namespace zaltrin::shell {

namespace {

constexpr std::string_view FILE_URI_START = "file://";

}  // namespace

std::vector<std::string> command_line_files(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> files;
  bool switches_end = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Only the first lone "--" is swallowed; after it a second "--" or a "-x" counts as a file
    // name.
    if (!switches_end && arg == "--") {
      switches_end = true;
      continue;
    }
    if (arg.empty() || (!switches_end && arg.front() == '-')) continue;
    if (arg.starts_with(FILE_URI_START)) {
      if (auto path = path_of_file_uri(arg)) files.push_back(util::normal_absolute_path(*path).string());
      continue;
    }
    // An absolute argument replaces cwd in the join: with cwd "/home", "a.wav" gives
    // "/home/a.wav", while "/tmp/a.wav" stays as it is.
    files.push_back(util::normal_absolute_path(std::filesystem::path(cwd) / arg).string());
  }
  return files;
}

void open_files(core::AppHandle& app, const std::vector<std::string>& files) {
  if (files.empty()) return;
  // A drop carries where it landed; files from a command line landed nowhere in particular.
  app.emit(DRAG_DROP_EVENT, util::Json{{"paths", files}, {"position", nullptr}});
}

}  // namespace zaltrin::shell
