/*
 * Holds a mutex-guarded set of absolute paths, normalised alike when added and when looked up, so
 * "/a/./x.wav" finds the entry "/a/x.wav". Normalising works on the text alone and does not read
 * links.
 */
#include "shell/asset_scope.h"

#include "util/paths.h"

namespace zaltrin::shell {

void AssetScope::allow(const std::filesystem::path& file) {
  if (!file.is_absolute()) return;
  auto normal = file.lexically_normal();
  std::lock_guard lock(mutex_);
  files_.insert(std::move(normal));
}

std::optional<std::filesystem::path> AssetScope::resolve(std::string_view text) const {
  const std::filesystem::path file = util::path_of_text(text);
  if (!file.is_absolute()) return std::nullopt;
  auto normal = file.lexically_normal();
  std::lock_guard lock(mutex_);
  if (files_.contains(normal)) return normal;
  return std::nullopt;
}

}  // namespace zaltrin::shell
