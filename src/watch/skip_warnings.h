#pragma once
// The warnings of the files that a watched folder's import skips again and again (a read-only storage
// folder, a recording too long to take): the copy's failure and "skipped" are said once for as long as the
// reason, the failure and the file stay the same, and the repeats are counted and said once that ends.
#include <cstdint>
#include <optional>
#include <string>

#include "util/said_once.h"
#include "watch/file_decision.h"
#include "worker/import/import.h"

namespace zaltrin::watch {

class SkipWarnings {
 public:
  void skipped(const std::string& path, const std::string& text, const FileInfo& info,
               const worker::SkippedFile& skip);
  // The file was taken, or waits for another reason: what was said of it ends.
  void ended(const std::string& path);

 private:
  struct Skip {
    std::string name;
    std::string reason;
    std::optional<std::string> detail;
    int64_t size = 0;
    int64_t mtime = 0;
    bool operator==(const Skip& other) const {
      return reason == other.reason && detail == other.detail && size == other.size && mtime == other.mtime;
    }
  };
  static void say_repeats(const util::SaidOnce<Skip>::Said& said);
  util::SaidOnce<Skip> said_;
};

// The process's one.
SkipWarnings& skip_warnings();

}  // namespace zaltrin::watch
