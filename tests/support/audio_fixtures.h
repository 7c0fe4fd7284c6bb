#pragma once
// Audio fixtures made at test time: FFmpeg/sox runs and small WAV files written sample by sample.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zaltrin::test {

// Runs a program with its arguments (no shell); true when it exits with 0.
bool run_tool(const std::vector<std::string>& argv);

// ffmpeg <args...>, quietly and replacing its output; true when it exits with 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// ffmpeg -f lavfi -i <source> <args...> <out>, quietly, replacing `out` (its folder is created).
bool ffmpeg_make(const std::string& lavfi_source, const std::vector<std::string>& args,
                 const std::filesystem::path& out);

// A 16-bit PCM WAV file with the given interleaved samples.
void write_wav_s16(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                   const std::vector<int16_t>& samples);

struct WavFile {
  std::string header;  // the first 44 bytes
  std::vector<int16_t> samples;
  uint64_t file_size = 0;
};

WavFile read_wav(const std::filesystem::path& path);

// A WAV file of 1000 frames a second, mono, 8 bits, so that each data byte lasts a millisecond; the data is
// a hole in the file, so a file of hours costs no disk. False when the file cannot be given its length.
bool write_sparse_wav_ms(const std::filesystem::path& path, uint32_t duration_ms);

// The canonical header of a 16 kHz mono 16-bit file with `data_bytes` of samples.
std::string canonical_header(uint32_t data_bytes);

}  // namespace zaltrin::test
