#pragma once
// The files that the asset protocol may serve. Empty at start; the back end adds one file at a time
// (the audio file of a job the player opens). Thread-safe.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace zaltrin::shell {

class AssetScope {
 public:
  // Lets this file be served. Relative paths are ignored.
  void allow(const std::filesystem::path& file);
  // The allowed file that `file` names (after removing "." and ".." lexically): exactly that file, or the
  // one whose path is not UTF-8 and reads so when shown as text (what is not UTF-8 replaced), since the
  // page knows a path only as its text. None for any other.
  std::optional<std::filesystem::path> resolve(const std::filesystem::path& file) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::map<std::string, std::filesystem::path> shown_;  // the files whose paths are not UTF-8, by their text
};

}  // namespace zaltrin::shell
