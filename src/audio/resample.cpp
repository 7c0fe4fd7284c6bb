#include "audio/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Note: the arithmetic below relies on each float operation being rounded on its own (no fused
// multiply-add), which is what ISO C++ mode (-std=c++23, -ffp-contract=off) gives.

namespace zaltrin::audio {
namespace {

// The integer part of a position as an unsigned 64-bit index: 0 below zero (and for NaN), the
// largest value beyond the range.
uint64_t index_at(double position) {
  if (!(position > 0.0)) return 0;
  if (position >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(position);
}

// The output sample at position x, between p[m] (`current`) and the sample after it (`next`): the
// fraction is taken in doubles and rounded to a float, the rest is done in floats.
float interpolate(float current, float next, double x, uint64_t m) {
  const float f = static_cast<float>(x - static_cast<double>(m));
  return current + (next - current) * f;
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
  double x = static_cast<double>(k) * ratio;
  uint64_t m = index_at(x);
  // The positions whose next sample is there.
  while (total > 0 && m < total - 1) {
    out.push_back(interpolate(held[m - base], held[m + 1 - base], x, m));
    x = static_cast<double>(++k) * ratio;
    m = index_at(x);
  }
  // With flush, the positions before the end whose next sample is missing: the last sample is held.
  while (flush && x < static_cast<double>(total)) {
    const float last = held[m - base];
    out.push_back(interpolate(last, last, x, m));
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
