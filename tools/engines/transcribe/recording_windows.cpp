/*
 * Finds a window's cut by measuring the energy of short frames in its tail and sliding a run of
 * fixed length over them.
 */
#include "transcribe/recording_windows.h"

#include <limits>
#include <vector>

namespace zaltrin::engines::transcribe {

size_t window_end(std::span<const float> samples, size_t start) {
  // The first test keeps the unsigned subtraction from wrapping when `start` lies past the end.
  if (start >= samples.size() || samples.size() - start <= WINDOW_SAMPLES) return samples.size();
  const size_t search_from = start + WINDOW_SAMPLES - SEARCH_SAMPLES;
  const size_t frames = SEARCH_SAMPLES / FRAME_SAMPLES;
  std::vector<double> energy(frames, 0.0);
  for (size_t f = 0; f < frames; ++f) {
    for (const float sample : samples.subspan(search_from + f * FRAME_SAMPLES, FRAME_SAMPLES))
      energy[f] += static_cast<double>(sample) * sample;
  }
  // The quietest run of QUIET_FRAMES frames (each run summed afresh, so equal runs compare equal).
  double quietest = std::numeric_limits<double>::infinity();
  size_t quietest_first = 0;
  for (size_t first = 0; first + QUIET_FRAMES <= frames; ++first) {
    double run = 0.0;
    for (size_t f = first; f < first + QUIET_FRAMES; ++f) run += energy[f];
    if (run < quietest) {
      quietest = run;
      quietest_first = first;
    }
  }
  // With start 0 and the first run quietest, the cut is 720000 + 10 * 160 = 721600, or 45.1 s.
  return search_from + (quietest_first + QUIET_FRAMES / 2) * FRAME_SAMPLES;
}

}  // namespace zaltrin::engines::transcribe
