#pragma once
// Where transcribe-cli cuts a long recording. The library recognises one stretch of samples per call and
// reports nothing until the call ends, so the program recognises the recording window by window and
// prints each window's words as soon as it has them; a run from an offset starts its first window there.
// A window ends at the quietest stretch of its last part (most likely a pause between words), so that a
// cut seldom splits a word.
#include <cstddef>
#include <span>

namespace zaltrin::engines::transcribe {

inline constexpr size_t SAMPLES_PER_MS = 16;  // 16 kHz
inline constexpr size_t WINDOW_SAMPLES = 60 * 1000 * SAMPLES_PER_MS;
// The part of a window searched for its end, and the quiet stretch looked for.
inline constexpr size_t SEARCH_SAMPLES = 15 * 1000 * SAMPLES_PER_MS;
inline constexpr size_t FRAME_SAMPLES = 10 * SAMPLES_PER_MS;
inline constexpr size_t QUIET_FRAMES = 20;

// The end of the window that starts at `start`: the recording's end when at most WINDOW_SAMPLES are
// left, otherwise the middle of the quietest QUIET_FRAMES frames in the window's last SEARCH_SAMPLES (the
// earliest of equals), on a frame's edge counted from `start`. Always past `start` when start < size.
[[nodiscard]] size_t window_end(std::span<const float> samples, size_t start);

}  // namespace zaltrin::engines::transcribe
