/*
 * Draws waveforms on detached threads and counts those still at work. The count rises on the
 * calling thread, falls when the body ends or the start fails, and wakes the waiters at zero.
 */
#include "worker/import/waveform_threads.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "audio/waveform.h"
#include "util/log.h"
#include "util/threads.h"

namespace zaltrin::worker {
namespace {

struct WaveformThreads {
  std::mutex mutex;
  std::condition_variable idle;
  size_t running = 0;
};

WaveformThreads& waveform_threads() {
  static WaveformThreads threads;
  return threads;
}

}  // namespace

void start_waveform_thread(core::AppHandle& app, std::vector<audio::WaveformJob> jobs) {
  auto& threads = waveform_threads();
  {
    std::lock_guard lock(threads.mutex);
    // Counted before the start, so a wait that follows this call cannot see zero while the thread
    // is still coming up.
    ++threads.running;
  }
  auto finished = [&threads] {
    std::lock_guard lock(threads.mutex);
    if (--threads.running == 0) threads.idle.notify_all();
  };
  auto started = util::start_detached("waveform", [&app, jobs = std::move(jobs), finished]() mutable {
    struct Done {
      decltype(finished) done;
      ~Done() { done(); }
    } counted{finished};  // also when the body throws
    audio::backfill_waveforms(app, std::move(jobs));
  });
  if (!started) {
    // The jobs are committed; they get their waveform when the worker decodes them.
    util::logger("zaltrin_lib::commands")
        .warn("cannot start the waveform thread: {}", started.error().message());
    // The body never ran, so no Done in it took back the count.
    finished();
  }
}

void wait_for_waveform_threads() {
  auto& threads = waveform_threads();
  std::unique_lock lock(threads.mutex);
  threads.idle.wait(lock, [&] { return threads.running == 0; });
}

}  // namespace zaltrin::worker
