#pragma once
// The sample arithmetic of the WAV preparation: mixing down to mono, the streaming linear resampler to
// 16 kHz and the conversion of float samples to 16-bit integers. Every step is fixed to the bit: the
// engines' results must not depend on which machine decoded the file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace zaltrin::audio {

inline constexpr uint32_t WAV_SAMPLE_RATE = 16000;

// The state of one streaming resample run. The caller appends mono samples to `input` and adds their
// count to `input_total`; `resample_linear` consumes them.
struct ResampleState {
  std::vector<float> input;  // samples not yet consumed; input[0] has the absolute index input_base
  double ratio = 0.0;        // source sample rate / 16000.0
  uint64_t input_base = 0;   // samples dropped so far
  uint64_t out_index = 0;    // samples produced so far
  uint64_t input_total = 0;  // samples appended so far
};

// Appends to `out` every output sample that the buffered input allows and drops the input that is no
// longer needed. Output k lies at input position x = k × ratio and is p[m] + (p[m+1] − p[m]) × f with
// m = ⌊x⌋ and f = x − m (rounded to a 32-bit float). Without flush it stops while p[m+1] is not yet
// there, so at most one input sample stays held; with flush it produces every position before the end
// of the input, holding the last sample in place of the missing next one.
void resample_linear(ResampleState& state, std::vector<float>& out, bool flush);

// Appends one mono value per frame of a planar block (`planes`: one pointer per channel, each to `frames`
// samples): the frame's samples added in channel order from -0.0, divided by the channel count. A block
// without channels adds nothing. Returns the number appended.
size_t mix_to_mono(std::span<const float* const> planes, size_t frames, std::vector<float>& out);

// Clamps to -1..1, scales by 32767, clamps to the 16-bit range and truncates toward zero; NaN gives 0.
// (After the first clamp the scaled value lies within ±32767, so the second clamp never changes it.)
inline int16_t sample_to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

// Converts each sample as `sample_to_pcm16` does and writes it to `out` as a 16-bit little-endian integer
// (2 bytes a sample).
void samples_to_pcm16le(std::span<const float> samples, uint8_t* out);

}  // namespace zaltrin::audio
