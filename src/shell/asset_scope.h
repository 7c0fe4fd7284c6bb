#pragma once
// The files that the asset protocol may serve. Empty at start; the back end adds one file at a time
// (the audio file of a job the player opens). Thread-safe.
#include <filesystem>
#include <mutex>
#include <set>

namespace zaltrin::shell {

class AssetScope {
 public:
  // Lets this file be served. Relative paths are ignored.
  void allow(const std::filesystem::path& file);
  // True when exactly this file (after removing "." and ".." lexically) was allowed.
  bool allows(const std::filesystem::path& file) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> files_;
};

}  // namespace zaltrin::shell
