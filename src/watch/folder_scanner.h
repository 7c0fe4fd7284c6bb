#pragma once
// The watched folders' scanners: each watched folder path has a thread of its own, "watch-folder", that
// runs that folder's scans one at a time as the watched-folders thread asks, so that a scan waiting on a
// share whose server went away holds up that folder alone. The asking thread never waits on a scanner:
// one whose scan still runs is not asked again until that scan has ended, and nothing is queued.
//
// The scanners are scoped threads: their owner (the watched-folders thread's memory) ends and joins them
// when it goes, each after its current scan.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zaltrin::watch {

// When a folder's scan ended, and under which configuration (the number the watched-folders thread gave
// it).
struct ScanEnded {
  uint64_t configuration = 0;
  int64_t monotonic_ms = 0;
};

class FolderScanner {
 public:
  // One scan of the folder. It logs its own faults; an exception that still comes out of it is logged
  // and counts as no scan.
  using Scan = std::function<ScanEnded()>;

  // Starts the thread; std::system_error when it cannot.
  FolderScanner();
  // Ends the thread after its current scan, and waits for it.
  ~FolderScanner();
  FolderScanner(const FolderScanner&) = delete;
  FolderScanner& operator=(const FolderScanner&) = delete;

  struct Status {
    bool busy = false;              // a scan asked for has not ended yet
    std::optional<ScanEnded> last;  // how the last scan ended; none before the first
  };
  Status status() const;

  // Hands the thread a scan; false, and nothing is kept, while the one asked before has not ended or
  // once the thread is leaving.
  bool ask(Scan scan);
  // Waits until the scan asked for has ended.
  void wait() const;

  // The thread ends once its current scan has ended.
  void leave();
  // Takes leave() back; false when the thread has ended already.
  [[nodiscard]] bool stay();
  bool ended() const;

 private:
  void run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Scan> asked_;
  bool busy_ = false;
  std::optional<ScanEnded> last_;
  bool leaving_ = false;
  bool ended_ = false;
  std::thread thread_;  // last: started once everything above is made
};

// The scanners of the watched folder paths.
class FolderScanners {
 public:
  // Keeps a scanner for each of these paths, started where there is none (a scanner that was leaving
  // stays instead), and lets the others leave: each ends after its current scan. A scanner that cannot
  // be started is said once in the log, and tried again at the next call.
  void keep(const std::vector<std::string>& paths);

  // The scanner of a path; none when the path is not kept or its thread could not start.
  FolderScanner* find(const std::string& path) const;

 private:
  std::set<std::string> unstarted_;  // said in the log
  std::vector<std::pair<std::string, std::unique_ptr<FolderScanner>>> leaving_;
  std::map<std::string, std::unique_ptr<FolderScanner>> scanners_;  // by path
};

}  // namespace zaltrin::watch
