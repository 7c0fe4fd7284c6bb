#pragma once
// The decoded WAV file that every engine reads: RIFF/WAVE PCM with the canonical 44-byte header, 16000 Hz,
// one channel, signed 16-bit little-endian samples. Writing is buffered; both size fields of the header
// are written when the file is finished.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace zaltrin::audio {

inline constexpr size_t WAV_HEADER_BYTES = 44;

class WavWriter {
 public:
  // Creates the file (replacing one that exists) and starts its header.
  [[nodiscard]] static std::expected<WavWriter, std::error_code> create(const std::filesystem::path& path);

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  // A writer left unfinished finishes the file as far as it got; errors are ignored then.
  ~WavWriter();

  // Converts each sample (`sample_to_pcm16`) and writes it; stops at the first failed write. Answers the
  // number of samples written.
  [[nodiscard]] std::expected<uint64_t, std::error_code> write_samples(std::span<const float> samples);
  // Writes the buffered bytes and both size fields, and closes the file.
  [[nodiscard]] std::expected<void, std::error_code> finish();

 private:
  explicit WavWriter(int fd);
  [[nodiscard]] std::expected<void, std::error_code> flush_buffer();
  [[nodiscard]] std::expected<void, std::error_code> write_sizes();

  int fd_ = -1;
  std::vector<uint8_t> buffer_;
  size_t buffered_ = 0;
  uint64_t file_bytes_ = 0;  // bytes that reached the file, header included
};

// Writes the samples; answers how many.
[[nodiscard]] std::expected<uint64_t, std::error_code> write_pcm16(WavWriter& writer,
                                                                   std::span<const float> samples);

// Finishes the file (sizes, flush, close).
[[nodiscard]] std::expected<void, std::error_code> finish_wav(WavWriter& writer);

// Writes `to` as the decoded WAV file `from` from `offset_ms` on (nothing when that is past its end):
// the same header with both size fields for the samples kept. An error is the system's text.
[[nodiscard]] std::expected<void, std::string> copy_wav_from(const std::filesystem::path& from,
                                                             const std::filesystem::path& to,
                                                             int64_t offset_ms);

// "disk_full" when the disk is full (ENOSPC); otherwise the error's display text.
std::string io_error_text(const std::error_code& error);

}  // namespace zaltrin::audio
