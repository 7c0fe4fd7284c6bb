#include "audio/resample.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Output numbers and input indices below this are exact doubles, and so are their sums with small steps.
constexpr uint64_t EXACT_DOUBLE_RANGE = uint64_t{1} << 52;

// interpolate_run's outputs four at a time in SSE2 registers, for positions below EXACT_DOUBLE_RANGE and
// at most INT32_MAX samples held; answers how many it wrote (a multiple of four). Each lane computes what
// the scalar loop does: the position x = k × ratio from the exact double of k; x − base, exact because
// base is a whole number not above x; its integer part, the held sample's index; the offset x − m, taken
// as (x − base) − (m − base), exact as well, then rounded to a float; the rest in floats.
uint64_t interpolate_fours(const float* held, uint64_t base, uint64_t k, double ratio, uint64_t count,
                           float* out) {
  const __m128d scale = _mm_set1_pd(ratio);
  const __m128d origin = _mm_set1_pd(static_cast<double>(base));
  const __m128d four = _mm_set1_pd(4.0);
  // Outputs k, k+1 in one register and k+2, k+3 in the other; each register steps on by four.
  __m128d low = _mm_set_pd(static_cast<double>(k + 1), static_cast<double>(k));
  __m128d high = _mm_set_pd(static_cast<double>(k + 3), static_cast<double>(k + 2));
  // Two outputs' offsets as floats in the low lanes, their held indices in `at`.
  const auto offsets = [&](__m128d numbers, __m128i& at) {
    const __m128d from_base = _mm_sub_pd(_mm_mul_pd(numbers, scale), origin);
    at = _mm_cvttpd_epi32(from_base);
    return _mm_cvtpd_ps(_mm_sub_pd(from_base, _mm_cvtepi32_pd(at)));
  };
  // The samples at an index and the one after it, in the low two lanes.
  const auto pair_at = [held](int32_t at) {
    double pair;
    std::memcpy(&pair, held + at, sizeof pair);
    return _mm_castpd_ps(_mm_set_sd(pair));
  };
  uint64_t done = 0;
  for (; done + 4 <= count; done += 4) {
    __m128i at_low, at_high;
    const __m128 f = _mm_movelh_ps(offsets(low, at_low), offsets(high, at_high));
    // {p[m0], p[m1], p[m0+1], p[m1+1]} and the same for outputs 2 and 3.
    const __m128 first = _mm_unpacklo_ps(pair_at(_mm_cvtsi128_si32(at_low)),
                                         pair_at(_mm_cvtsi128_si32(_mm_shuffle_epi32(at_low, 1))));
    const __m128 second = _mm_unpacklo_ps(pair_at(_mm_cvtsi128_si32(at_high)),
                                          pair_at(_mm_cvtsi128_si32(_mm_shuffle_epi32(at_high, 1))));
    const __m128 current = _mm_movelh_ps(first, second);
    const __m128 next = _mm_movehl_ps(second, first);
    _mm_storeu_ps(out + done, _mm_add_ps(current, _mm_mul_ps(_mm_sub_ps(next, current), f)));
    low = _mm_add_pd(low, four);
    high = _mm_add_pd(high, four);
  }
  return done;
}
#endif

// Writes the `count` outputs from number k on, each of which lies before input index `end`, so that both
// of its samples are held.
void interpolate_run(const float* held, uint64_t base, uint64_t k, double ratio, uint64_t end, uint64_t count,
                     float* out) {
  if (std::isfinite(ratio) && end <= SIGNED_RANGE && k + count <= SIGNED_RANGE) {
    uint64_t i = 0;
#if defined(__SSE2__)
    if (end <= EXACT_DOUBLE_RANGE && k + count <= EXACT_DOUBLE_RANGE && end - base <= INT32_MAX) {
      i = interpolate_fours(held, base, k, ratio, count, out);
    }
#endif
    // Every position here lies in [0, end), so each conversion is exact.
    for (; i < count; ++i) {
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
  if (planes.size() == 2) {
    // Stereo, the usual case, in one pass; halving is multiplying by the exact inverse of two.
    const float* left = planes[0];
    const float* right = planes[1];
    for (size_t i = 0; i < frames; ++i) mono[i] = (-0.0f + left[i] + right[i]) * 0.5f;
    return frames;
  }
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

void samples_to_pcm16le(std::span<const float> samples, uint8_t* out) {
  static_assert(std::endian::native == std::endian::little,
                "the samples are copied out as they lie in memory");
  // A run at a time in two loops the vectorizer takes (one that holds both the test for NaN and the
  // conversion is not taken): the samples clamped, NaN made 0, then scaled and truncated.
  constexpr size_t RUN = 256;
  float clamped[RUN];
  int16_t pcm[RUN];
  while (!samples.empty()) {
    const size_t count = std::min(samples.size(), RUN);
    for (size_t i = 0; i < count; ++i) {
      const float sample = samples[i];
      clamped[i] = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
    }
    for (size_t i = 0; i < count; ++i) pcm[i] = static_cast<int16_t>(clamped[i] * 32767.0f);
    std::memcpy(out, pcm, count * sizeof(int16_t));
    out += count * sizeof(int16_t);
    samples = samples.subspan(count);
  }
}

}  // namespace zaltrin::audio
