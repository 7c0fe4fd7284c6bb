#include "shell/asset_scope.h"

namespace zaltrin::shell {

void AssetScope::allow(const std::filesystem::path& file) {
  if (!file.is_absolute()) return;
  std::lock_guard lock(mutex_);
  files_.insert(file.lexically_normal());
}

bool AssetScope::allows(const std::filesystem::path& file) const {
  if (!file.is_absolute()) return false;
  auto normal = file.lexically_normal();
  std::lock_guard lock(mutex_);
  return files_.contains(normal);
}

}  // namespace zaltrin::shell
