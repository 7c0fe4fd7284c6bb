#include "audio/resample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

namespace zaltrin::audio {
namespace {

constexpr double RATIO_44K = 44100.0 / 16000.0;

// resample_linear over `input` fed in pieces, from output `first` on, with `base` samples dropped before;
// it never holds more than the sample of the next position.
std::vector<float> resample_from(double ratio, const std::vector<float>& input, uint64_t base, uint64_t first,
                                 size_t piece) {
  ResampleState state;
  state.ratio = ratio;
  state.input_base = base;
  state.input_total = base;
  state.out_index = first;
  std::vector<float> out;
  for (size_t at = 0; at < input.size(); at += piece) {
    const size_t end = std::min(input.size(), at + piece);
    state.input.insert(state.input.end(), input.begin() + at, input.begin() + end);
    state.input_total += end - at;
    resample_linear(state, out, false);
    EXPECT_LE(state.input.size(), 1u) << "more than the next position's sample is held";
  }
  resample_linear(state, out, true);
  return out;
}

std::vector<float> resample_all(double ratio, const std::vector<float>& input, size_t piece) {
  return resample_from(ratio, input, 0, 0, piece);
}

TEST(SampleToPcm16, ClampsScalesAndTruncates) {
  const std::pair<float, int16_t> cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {1.5f, 32767},
      {-1.0f, -32767},
      {-1.5f, -32767},  // not -32768
      {0.99999f, 32766},
      {0.5f, 16383},  // 16383.5
      {-0.5f, -16383},
      {1.0f / 32768, 0},
      {-1.0f / 32768, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32767},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& [sample, expected] : cases) EXPECT_EQ(sample_to_pcm16(sample), expected) << sample;
}

TEST(SamplesToPcm16le, ConvertsEverySampleAsTheRuleDoes) {
  // Every sign and exponent, NaNs and infinities among them: one float bit pattern in 65537.
  std::vector<float> samples;
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += 65537) {
    samples.push_back(std::bit_cast<float>(static_cast<uint32_t>(bits)));
  }
  for (float edge :
       {0.99999f, 1.0f, 1.5f, -1.0f, -1.5f, 0.5f, -0.5f, 1.0f / 32767, -1.0f / 32767, 0.0f, -0.0f})
    samples.push_back(edge);
  ASSERT_NE(samples.size() % 256, 0u);  // a last run shorter than the others
  std::vector<uint8_t> bytes(2 * samples.size());
  samples_to_pcm16le(samples, bytes.data());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto written = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    ASSERT_EQ(written, sample_to_pcm16(samples[i])) << std::bit_cast<uint32_t>(samples[i]);
  }
}

// Mixes interleaved frames, given as planes the way the decoder hands them over.
size_t mix_interleaved(const std::vector<float>& interleaved, size_t channels, std::vector<float>& out) {
  const size_t frames = channels ? interleaved.size() / channels : 0;
  std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
  std::vector<const float*> pointers;
  for (size_t c = 0; c < channels; ++c) {
    for (size_t i = 0; i < frames; ++i) planes[c][i] = interleaved[i * channels + c];
    pointers.push_back(planes[c].data());
  }
  return mix_to_mono(pointers, frames, out);
}

TEST(MixToMono, AddsInOrderFromNegativeZeroThenDivides) {
  std::vector<float> out;
  // 1 + 2^-24 rounds back to 1, so the sum in this order is 0 (another order would give 2^-24).
  EXPECT_EQ(mix_interleaved({1.0f, 0x1p-24f, -1.0f, 0.25f, -0.75f, 0.5f}, 3, out), 2u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);

  out.clear();
  mix_interleaved({-0.0f, 0.0f, 0.0f, -0.0f, -0.0f}, 1, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(std::signbit(out[0]));  // mono passes through, signs included
  EXPECT_FALSE(std::signbit(out[1]));

  out.clear();
  mix_interleaved({0.5f, 0.125f, 0.0f}, 3, out);
  EXPECT_EQ(out, std::vector<float>{0x1.aaaaaap-3f});  // 0.625f / 3 (0.625f × (1.0f / 3) gives …acp-3)

  out.clear();
  mix_interleaved({0.25f, -0.75f, 0.1f, 0.3f}, 2, out);
  EXPECT_EQ(out, (std::vector<float>{-0.25f, 0x1.99999ap-3f}));  // (0.1f + 0.3f) / 2 in floats

  out.clear();
  mix_interleaved({-0.0f, -0.0f, -0.0f, 0.0f, 0x1p-149f, 0.0f}, 2, out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(std::signbit(out[0]));  // -0.0 + -0.0 + -0.0
  EXPECT_FALSE(std::signbit(out[1]));
  EXPECT_EQ(out[2], 0.0f);  // half the smallest float rounds to even: 0

  out.clear();
  EXPECT_EQ(mix_interleaved({0.5f, 0.5f}, 0, out), 0u);  // a block without channels
  EXPECT_TRUE(out.empty());
}

TEST(ResampleLinear, SixteenKilohertzPassesThrough) {
  const std::vector<float> input{0.1f, -0.2f, 0.3f, 0.4f, -0.5f};
  EXPECT_EQ(resample_all(1.0, input, 2), input);
  EXPECT_EQ(resample_all(1.0, input, 1), input);
}

TEST(ResampleLinear, EightKilohertzGivesMidpointsAndHoldsTheLastSample) {
  EXPECT_EQ(resample_all(0.5, {0.0f, 1.0f, 2.0f, 3.0f}, 4),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.0f}));
}

TEST(ResampleLinear, FractionIsTakenInDoubleThenRoundedToFloat) {
  // Output 1 lies at 2.75625: f = float(2.75625 - 2) = 0x1.833334p-1 (a float subtraction would give
  // 0x1.83333p-1), and the result is p[2] + (p[3] - p[2]) * f.
  const std::vector<float> input{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
  const auto out = resample_all(RATIO_44K, input, input.size());
  ASSERT_EQ(out.size(), 3u);  // positions 0, 2.75625, 5.5125 lie before 6
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0x1.833334p-1f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST(ResampleLinear, PositionsAreComputedFromTheAbsoluteOutputIndex) {
  // Output 3000000007 lies at 3000000007 × 2.75625 = 8268750019.29375 in doubles, whose fraction as a
  // double is 0.2937498..., i.e. 0x1.2cccc0p-2 as a float.
  ResampleState state;
  state.ratio = RATIO_44K;
  state.out_index = 3000000007;
  state.input_base = 8268750019;
  state.input = {0.0f, 1.0f};
  state.input_total = 8268750021;
  std::vector<float> out;
  resample_linear(state, out, false);
  EXPECT_EQ(out, std::vector<float>{0x1.2cccc0p-2f});
  EXPECT_EQ(state.out_index, 3000000008u);
  EXPECT_TRUE(state.input.empty());  // the next position (…022.05) lies past the input
  EXPECT_EQ(state.input_base, 8268750021u);
}

TEST(ResampleLinear, IndicesBeyondTwoToTheSixtySecondFollowTheRoundedPositions) {
  // Near 2^62 doubles are 1024 apart: outputs k … k+512 all lie at k (ties go to even), k+513 at k+1024.
  const uint64_t k = (uint64_t{1} << 62) + 4096;
  ResampleState state;
  state.ratio = 1.0;
  state.out_index = k;
  state.input_base = k;
  state.input = {0.25f, 0.5f};
  state.input_total = k + 2;
  std::vector<float> out;
  resample_linear(state, out, false);
  EXPECT_EQ(out, std::vector<float>(513, 0.25f));
  EXPECT_EQ(state.out_index, k + 513);
  EXPECT_TRUE(state.input.empty());
}

TEST(ResampleLinear, PiecesGiveTheSameOutputAsOneCall) {
  std::vector<float> input(5000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = std::sin(static_cast<float>(i) * 0.01f);
  const auto whole = resample_all(RATIO_44K, input, input.size());
  // Every k with k × 2.75625 < 5000: k = 0 … 1814.
  EXPECT_EQ(whole.size(), 1815u);
  for (size_t piece : {1u, 2u, 3u, 441u, 1024u})
    EXPECT_EQ(resample_all(RATIO_44K, input, piece), whole) << piece;
  const auto up = resample_all(0.5, input, input.size());
  EXPECT_EQ(up.size(), 10000u);
  EXPECT_EQ(resample_all(0.5, input, 7), up);
}

// The rule itself, output by output: the outputs from number `first` on whose position lies before the end
// of `input`, whose first sample has the absolute index `base`; the last sample is held.
std::vector<float> resample_by_the_rule(double ratio, const std::vector<float>& input, uint64_t base,
                                        uint64_t first) {
  std::vector<float> out;
  const uint64_t end = base + input.size();
  for (uint64_t k = first;; ++k) {
    const double x = static_cast<double>(k) * ratio;
    if (!(x < static_cast<double>(end))) break;
    const auto m = static_cast<uint64_t>(x);
    const float current = input[m - base];
    const float next = m + 1 < end ? input[m + 1 - base] : current;
    const float f = static_cast<float>(x - static_cast<double>(m));
    out.push_back(current + (next - current) * f);
  }
  return out;
}

// A float's bits, every NaN as one: the output writes any NaN as 0.
uint32_t bits_of(float value) {
  return std::isnan(value) ? 0x7fc00000u : std::bit_cast<uint32_t>(value);
}

TEST(ResampleLinear, EveryOutputFollowsTheRule) {
  std::vector<float> input(4001);
  uint32_t seed = 7;
  for (float& sample : input) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
  }
  input[1234] = std::numeric_limits<float>::quiet_NaN();
  const double ratios[] = {RATIO_44K, 3.0, 22050.0 / 16000, 11025.0 / 16000,
                           0.5,       1.0, 96000.0 / 16000, 1.0000001};
  for (double ratio : ratios) {
    // From the start, far along a long recording, and beyond the range of exact doubles.
    for (uint64_t first : {uint64_t{0}, uint64_t{1} << 40, (uint64_t{1} << 53) + 6}) {
      const auto base = static_cast<uint64_t>(static_cast<double>(first) * ratio);
      const auto expected = resample_by_the_rule(ratio, input, base, first);
      ASSERT_FALSE(expected.empty());
      for (size_t piece : {size_t{1}, size_t{5}, size_t{1152}, input.size()}) {
        const auto out = resample_from(ratio, input, base, first, piece);
        ASSERT_EQ(out.size(), expected.size()) << ratio << " " << first << " " << piece;
        for (size_t i = 0; i < out.size(); ++i) {
          ASSERT_EQ(bits_of(out[i]), bits_of(expected[i]))
              << ratio << " " << first << " " << piece << " " << i;
        }
      }
    }
  }
}

TEST(ResampleLinear, FlushWithoutInputProducesNothing) {
  ResampleState state;
  state.ratio = RATIO_44K;
  std::vector<float> out;
  resample_linear(state, out, false);
  resample_linear(state, out, true);
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace zaltrin::audio
