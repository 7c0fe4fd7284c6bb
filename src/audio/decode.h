#pragma once
// Turns a recording into the 16 kHz mono 16-bit WAV file that the engines read. Streaming: each packet
// is decoded, mixed down, resampled and written before the next is read, so memory does not grow with
// the length of the recording.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace zaltrin::audio {

enum class DecodeStatus { completed, canceled };

struct DecodeOutcome {
  DecodeStatus status = DecodeStatus::completed;
  uint64_t duration_ms = 0;  // of the written audio; 0 when canceled
};

// What went wrong: the source could not be read as audio, the WAV file could not be written, or the
// disk is full. `text` is what the job's error message shows.
enum class DecodeFailure { Source, WavWrite, DiskFull };
struct DecodeError {
  DecodeFailure kind = DecodeFailure::Source;
  std::string text;
};

// Decodes `source` into `wav` (replacing it). The stop flag is checked before every packet; a stop leaves
// a finished WAV file of what was written so far and answers canceled. Error texts: the system's text
// for a source that cannot be opened, "not a regular file" for a named pipe or anything else that is no
// file (refused at once, never waited on), FFmpeg's for an unknown format or codec, "no audio track",
// "unknown sample rate", and for the WAV file "disk_full" or the system's text. Packets that fail to read
// or decode are not errors: reading ends, or the packet is skipped.
[[nodiscard]] std::expected<DecodeOutcome, DecodeError> decode_to_wav(const std::filesystem::path& source,
                                                                      const std::filesystem::path& wav,
                                                                      const std::atomic<bool>& stop);

}  // namespace zaltrin::audio
