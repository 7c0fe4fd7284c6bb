#pragma once
// The files that the asset protocol may serve. Empty at start; the back end adds one file at a time
// (the audio file of a job the player opens). Thread-safe.
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace zaltrin::shell {

class AssetScope {
 public:
  // Lets this file be served. Relative paths are ignored.
  void allow(const std::filesystem::path& file);
  // The allowed file that the page's text of a path names (util::path_of_text; after removing "." and
  // ".." lexically): exactly that file. None for any other.
  std::optional<std::filesystem::path> resolve(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
};

}  // namespace zaltrin::shell
