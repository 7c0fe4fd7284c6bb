#pragma once
// What was said of each thing lately (a file, by its path), so that a line is said once for as long as it
// and what it is said of stay the same: a folder that keeps refusing the same files does not push the rest
// of the log out. The repeats not said are counted. At most MAX_REMEMBERED things are remembered; past that
// all are forgotten, which costs one more line each. Safe from several threads.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace zaltrin::util {

// `What` is what is said with what it is said of (its line, its file's size and time...); two are the same
// news when they compare equal.
template <class What>
class SaidOnce {
 public:
  struct Said {
    What what;
    uint64_t repeats = 0;  // the times it came again and was not said
  };

  // Whether `what` is news of key: nothing was said of it, or something else. News replaces what was said,
  // which comes back in `before` when asked for; the same again is counted and is no news.
  bool news(const std::string& key, What what, std::optional<Said>* before = nullptr) {
    std::lock_guard lock(mutex_);
    if (said_.size() >= MAX_REMEMBERED && !said_.contains(key)) said_.clear();
    auto [at, first] = said_.try_emplace(key, Said{what, 0});
    if (first) return true;
    if (at->second.what == what) {
      ++at->second.repeats;
      return false;
    }
    if (before != nullptr) *before = std::move(at->second);
    at->second = Said{std::move(what), 0};
    return true;
  }

  // What was said of key ends: it comes back, if anything was.
  std::optional<Said> forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto at = said_.find(key);
    if (at == said_.end()) return std::nullopt;
    Said said = std::move(at->second);
    said_.erase(at);
    return said;
  }

  static constexpr size_t MAX_REMEMBERED = 4096;

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, Said> said_;
};

}  // namespace zaltrin::util
