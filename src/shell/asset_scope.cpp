#include "shell/asset_scope.h"

#include "util/unicode_text.h"

namespace zaltrin::shell {

void AssetScope::allow(const std::filesystem::path& file) {
  if (!file.is_absolute()) return;
  auto normal = file.lexically_normal();
  std::lock_guard lock(mutex_);
  if (!util::is_valid_utf8(normal.native()))
    shown_.insert_or_assign(util::utf8_lossy(normal.native()), normal);
  files_.insert(std::move(normal));
}

std::optional<std::filesystem::path> AssetScope::resolve(const std::filesystem::path& file) const {
  if (!file.is_absolute()) return std::nullopt;
  auto normal = file.lexically_normal();
  std::lock_guard lock(mutex_);
  if (files_.contains(normal)) return normal;
  if (const auto shown = shown_.find(normal.native()); shown != shown_.end()) return shown->second;
  return std::nullopt;
}

}  // namespace zaltrin::shell
