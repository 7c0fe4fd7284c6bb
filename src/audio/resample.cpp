#include "audio/resample.h"

#include <algorithm>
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

void drop_consumed(ResampleState& state, uint64_t next_m) {
  uint64_t drop = next_m > state.input_base ? next_m - state.input_base : 0;
  drop = std::min<uint64_t>(drop, state.input.size());
  state.input.erase(state.input.begin(), state.input.begin() + static_cast<std::ptrdiff_t>(drop));
  state.input_base += drop;
}

}  // namespace

void resample_linear(ResampleState& state, std::vector<float>& out, bool flush) {
  if (!(state.ratio > 0.0)) return;
  const uint64_t total = state.input_total;
  const uint64_t base = state.input_base;
  const float* held = state.input.data();
  uint64_t k = state.out_index;
  double x = static_cast<double>(k) * state.ratio;
  uint64_t m = index_at(x);
  while (flush ? x < static_cast<double>(total) : total > 0 && m < total - 1) {
    const float current = held[m - base];
    const float next = m + 1 < total ? held[m + 1 - base] : current;
    const float f = static_cast<float>(x - static_cast<double>(m));
    out.push_back(current + (next - current) * f);
    ++k;
    x = static_cast<double>(k) * state.ratio;
    m = index_at(x);
  }
  state.out_index = k;
  drop_consumed(state, m);
}

size_t mix_to_mono(std::span<const float> interleaved, uint32_t channels, std::vector<float>& out) {
  if (channels == 0) return 0;
  const size_t frames = interleaved.size() / channels;
  const float count = static_cast<float>(channels);
  const size_t start = out.size();
  out.resize(start + frames);
  const float* in = interleaved.data();
  for (size_t i = 0; i < frames; ++i, in += channels) {
    float sum = -0.0f;
    for (uint32_t c = 0; c < channels; ++c) sum += in[c];
    out[start + i] = sum / count;
  }
  return frames;
}

}  // namespace zaltrin::audio
