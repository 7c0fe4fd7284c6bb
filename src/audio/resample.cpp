#include "audio/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Note: the arithmetic below relies on each float operation being rounded on its own (no fused
// multiply-add), which is what ISO C++ mode (-std=c++23, -ffp-contract=off) gives.

namespace zaltrin::audio {
namespace {

// Output numbers and input indices of any real recording lie far below this: there they go to and from
// doubles through the signed conversions, single instructions.
constexpr uint64_t SIGNED_RANGE = uint64_t{1} << 62;

// The integer part of a position as an unsigned 64-bit index: 0 below zero (and for NaN), the
// largest value beyond the range.
uint64_t index_at(double position) {
  if (!(position > 0.0)) return 0;
  if (position >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(position);
}

// The output sample between p[m] (`current`) and the sample after it (`next`) at `offset` = x − m, taken
// in doubles and rounded to a float; the rest is done in floats.
float interpolate(float current, float next, double offset) {
  const float f = static_cast<float>(offset);
  return current + (next - current) * f;
}

// How many outputs from number k on lie before input index `end` (their m below it). Positions only grow
// with k, so an estimate from the distance left is corrected by looking at the positions themselves.
uint64_t outputs_before(uint64_t k, double ratio, uint64_t end) {
  const auto index_of = [ratio](uint64_t output) { return index_at(static_cast<double>(output) * ratio); };
  const double x = static_cast<double>(k) * ratio;
  if (index_at(x) >= end) return 0;
  uint64_t count = index_at((static_cast<double>(end) - x) / ratio);
  while (count > 0 && index_of(k + count - 1) >= end) --count;
  while (index_of(k + count) < end) ++count;
  return count;
}

// Writes the `count` outputs from number k on, each of which lies before input index `end`, so that both
// of its samples are held.
void interpolate_run(const float* held, uint64_t base, uint64_t k, double ratio, uint64_t end, uint64_t count,
                     float* out) {
  if (std::isfinite(ratio) && end <= SIGNED_RANGE && k + count <= SIGNED_RANGE) {
    // Every position here lies in [0, end), so each conversion is exact.
    for (uint64_t i = 0; i < count; ++i) {
      const double x = static_cast<double>(static_cast<int64_t>(k + i)) * ratio;
      const auto m = static_cast<int64_t>(x);
      const uint64_t at = static_cast<uint64_t>(m) - base;
      out[i] = interpolate(held[at], held[at + 1], x - static_cast<double>(m));
    }
    return;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(k + i) * ratio;
    const uint64_t m = index_at(x);
    out[i] = interpolate(held[m - base], held[m + 1 - base], x - static_cast<double>(m));
  }
}

void drop_consumed(ResampleState& state, uint64_t next_m) {
  uint64_t drop = next_m > state.input_base ? next_m - state.input_base : 0;
  drop = std::min<uint64_t>(drop, state.input.size());
  state.input.erase(state.input.begin(), state.input.begin() + static_cast<std::ptrdiff_t>(drop));
  state.input_base += drop;
}

}  // namespace

void resample_linear(ResampleState& state, std::vector<float>& out, bool flush) {
  const double ratio = state.ratio;
  if (!(ratio > 0.0)) return;
  const uint64_t total = state.input_total;
  const uint64_t base = state.input_base;
  const float* held = state.input.data();
  uint64_t k = state.out_index;
  // The positions whose next sample is there, counted first so that the loop only computes.
  if (total > 0) {
    const uint64_t count = outputs_before(k, ratio, total - 1);
    const size_t start = out.size();
    out.resize(start + count);
    interpolate_run(held, base, k, ratio, total - 1, count, out.data() + start);
    k += count;
  }
  double x = static_cast<double>(k) * ratio;
  uint64_t m = index_at(x);
  // With flush, the positions before the end whose next sample is missing: the last sample is held.
  while (flush && x < static_cast<double>(total)) {
    const float last = held[m - base];
    out.push_back(interpolate(last, last, x - static_cast<double>(m)));
    x = static_cast<double>(++k) * ratio;
    m = index_at(x);
  }
  state.out_index = k;
  drop_consumed(state, m);
}

size_t mix_to_mono(std::span<const float* const> planes, size_t frames, std::vector<float>& out) {
  if (planes.empty()) return 0;
  const size_t start = out.size();
  out.resize(start + frames);
  float* mono = out.data() + start;
  // One pass per channel, so each frame's sum still runs in channel order: -0.0 + p0 + p1 + ...
  const float* first = planes.front();
  for (size_t i = 0; i < frames; ++i) mono[i] = -0.0f + first[i];
  for (const float* plane : planes.subspan(1)) {
    for (size_t i = 0; i < frames; ++i) mono[i] += plane[i];
  }
  const float count = static_cast<float>(planes.size());
  if (std::has_single_bit(planes.size())) {
    // Dividing by a power of two gives exactly what multiplying by its inverse gives, at a fraction of
    // the cost.
    const float inverse = 1.0f / count;
    for (size_t i = 0; i < frames; ++i) mono[i] *= inverse;
  } else {
    for (size_t i = 0; i < frames; ++i) mono[i] /= count;
  }
  return frames;
}

}  // namespace zaltrin::audio
