/*
 * Makes audio fixtures by running tools as child processes and by building WAV bytes directly.
 * ffmpeg_make goes through run_ffmpeg to run_tool, so a failed start or a non-zero exit comes back
 * as false. The WAV writers share one 44-byte header, and read_wav counts on that length.
 */
#include "support/audio_fixtures.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

// Puts the lowest byte first and drops what does not fit in the given number of bytes.
void put_le(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string header(uint32_t rate, uint16_t channels, uint32_t data_bytes, uint16_t bits = 16) {
  const uint32_t frame_bytes = channels * bits / 8;
  std::string h = "RIFF";
  // The RIFF size leaves out the first 8 bytes of the file, so 36 of the 44 header bytes count.
  put_le(h, 36 + static_cast<uint64_t>(data_bytes), 4);
  h += "WAVEfmt ";
  put_le(h, 16, 4);
  put_le(h, 1, 2);
  put_le(h, channels, 2);
  put_le(h, rate, 4);
  put_le(h, rate * frame_bytes, 4);
  put_le(h, frame_bytes, 2);
  put_le(h, bits, 2);
  h += "data";
  put_le(h, data_bytes, 4);
  return h;
}

}  // namespace

bool run_tool(const std::vector<std::string>& argv) {
  // The first element is the program, so the list must not be empty.
  platform::SpawnOptions options{argv.front(), {argv.begin() + 1, argv.end()}};
  auto child = platform::spawn_process(options);
  if (!child) return false;
  auto status = child->wait();
  return status && status->code == 0;
}

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv);
}

bool ffmpeg_make(const std::string& lavfi_source, const std::vector<std::string>& args,
                 const std::filesystem::path& out) {
  std::error_code ec;
  std::filesystem::create_directories(out.parent_path(), ec);
  std::vector<std::string> argv{"-f", "lavfi", "-i", lavfi_source};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(out.string());
  return run_ffmpeg(argv);
}

void write_wav_s16(const std::filesystem::path& path, uint32_t rate, uint16_t channels,
                   const std::vector<int16_t>& samples) {
  std::string bytes = header(rate, channels, static_cast<uint32_t>(samples.size() * 2));
  for (int16_t s : samples) put_le(bytes, static_cast<uint16_t>(s), 2);
  write_file(path, bytes);
}

WavFile read_wav(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  WavFile wav;
  wav.file_size = bytes.size();
  wav.header = bytes.substr(0, 44);
  // A last odd byte is ignored: a file of 47 bytes gives one sample.
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    int16_t s;
    std::memcpy(&s, bytes.data() + i, 2);
    wav.samples.push_back(s);
  }
  return wav;
}

bool write_sparse_wav_ms(const std::filesystem::path& path, uint32_t duration_ms) {
  // Writes only the header; truncate then lengthens the file, so an hour gives 3600044 bytes.
  write_file(path, header(1000, 1, duration_ms, 8));
  return ::truncate(path.c_str(), static_cast<off_t>(44 + static_cast<uint64_t>(duration_ms))) == 0;
}

std::string canonical_header(uint32_t data_bytes) {
  return header(16000, 1, data_bytes);
}

}  // namespace zaltrin::test
