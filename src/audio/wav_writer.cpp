/*
 * Collects 16-bit samples in a 64 KiB buffer behind a 44-byte header and writes them out in file
 * order. The header passes through the same buffer with its sizes at zero, since the length is
 * known only at the end. Finishing flushes the rest, patches the two size fields in place from the
 * count of bytes that reached the file, then closes the descriptor. A separate function copies a
 * finished file from a time offset on and recomputes both sizes.
 */
#include "audio/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "audio/resample.h"
#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::audio {
namespace {

constexpr size_t BUFFER_BYTES = 64 * 1024;
constexpr uint16_t CHANNELS = 1;
constexpr uint16_t BITS_PER_SAMPLE = 16;
constexpr uint16_t BLOCK_ALIGN = CHANNELS * BITS_PER_SAMPLE / 8;
constexpr uint32_t BYTE_RATE = WAV_SAMPLE_RATE * BLOCK_ALIGN;

std::error_code last_error() {
  return {errno, std::system_category()};
}

void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// Low byte first whatever the machine's byte order: 16000 (0x3E80) becomes 80 3E 00 00.
void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The header with both sizes 0; `write_sizes` fills them in at the end.
void put_header(uint8_t* at) {
  std::memcpy(at, "RIFF\0\0\0\0WAVEfmt ", 16);
  put_u32(at + 16, 16);  // fmt chunk size
  put_u16(at + 20, 1);   // PCM
  put_u16(at + 22, CHANNELS);
  put_u32(at + 24, WAV_SAMPLE_RATE);
  put_u32(at + 28, BYTE_RATE);
  put_u16(at + 32, BLOCK_ALIGN);
  put_u16(at + 34, BITS_PER_SAMPLE);
  std::memcpy(at + 36, "data\0\0\0\0", 8);
}

std::expected<void, std::error_code> write_all_at(int fd, const uint8_t* bytes, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t wrote = pwrite(fd, bytes, size, offset);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return std::unexpected(last_error());
    bytes += wrote;
    size -= static_cast<size_t>(wrote);
    offset += wrote;
  }
  return {};
}

}  // namespace

// An existing file is emptied at once, but the header only enters the buffer here, so a failure to
// write it shows up at a later flush.
std::expected<WavWriter, std::error_code> WavWriter::create(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  WavWriter writer(fd);
  put_header(writer.buffer_.data());
  writer.buffered_ = WAV_HEADER_BYTES;
  return writer;
}

WavWriter::WavWriter(int fd) : fd_(fd), buffer_(BUFFER_BYTES) {}

// The source is left with descriptor -1, so its destructor does not finish the file that the new
// writer now owns.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      buffered_(std::exchange(other.buffered_, 0)),
      file_bytes_(other.file_bytes_) {}

WavWriter::~WavWriter() {
  if (fd_ >= 0) (void)finish();
}

// Short writes continue where they stopped. On failure the unwritten tail moves to the front, so a
// later flush neither repeats nor loses bytes: if 40000 of 65536 went out, the other 25536 stay
// buffered.
std::expected<void, std::error_code> WavWriter::flush_buffer() {
  size_t done = 0;
  while (done < buffered_) {
    const ssize_t wrote = write(fd_, buffer_.data() + done, buffered_ - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) {
      const auto error = last_error();
      std::memmove(buffer_.data(), buffer_.data() + done, buffered_ - done);
      buffered_ -= done;
      return std::unexpected(error);
    }
    done += static_cast<size_t>(wrote);
    file_bytes_ += static_cast<uint64_t>(wrote);
  }
  buffered_ = 0;
  return {};
}

std::expected<uint64_t, std::error_code> WavWriter::write_samples(std::span<const float> samples) {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  uint64_t written = 0;
  while (!samples.empty()) {
    // Flushes only when no whole sample fits. With the header in it, the first buffer takes (65536
    // - 44) / 2 = 32746 samples. The count returned covers samples accepted into the buffer, which
    // may not have reached the file yet.
    if (buffer_.size() - buffered_ < 2) {
      ZCHECK(flush_buffer());
    }
    const size_t count = std::min(samples.size(), (buffer_.size() - buffered_) / 2);
    samples_to_pcm16le(samples.first(count), buffer_.data() + buffered_);
    buffered_ += 2 * count;
    written += count;
    samples = samples.subspan(count);
  }
  return written;
}

// The RIFF size (36 + data) and the data size, from what reached the file; sizes past the 32-bit
// fields are capped.
std::expected<void, std::error_code> WavWriter::write_sizes() {
  if (file_bytes_ < WAV_HEADER_BYTES) return {};  // not even the header is there
  // A write cut short can end in the middle of a sample, so the odd byte is not counted: 1045
  // bytes in the file give 1000 bytes of data and a RIFF size of 1036.
  const uint64_t data = (file_bytes_ - WAV_HEADER_BYTES) & ~uint64_t{1};
  uint8_t field[4];
  put_u32(field, static_cast<uint32_t>(std::min<uint64_t>(36 + data, UINT32_MAX)));
  if (auto wrote = write_all_at(fd_, field, 4, 4); !wrote) return wrote;
  put_u32(field, static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX)));
  return write_all_at(fd_, field, 4, 40);
}

// The sizes are written even after a failed flush, so that the header matches what did reach the
// file; the first error is the one reported. A second call gets bad_file_descriptor.
std::expected<void, std::error_code> WavWriter::finish() {
  if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto result = flush_buffer();
  auto sized = write_sizes();
  if (result && !sized) result = sized;
  const int closed = close(std::exchange(fd_, -1));
  if (result && closed != 0 && errno != EINTR) result = std::unexpected(last_error());
  return result;
}

std::expected<uint64_t, std::error_code> write_pcm16(WavWriter& writer, std::span<const float> samples) {
  return writer.write_samples(samples);
}

std::expected<void, std::error_code> finish_wav(WavWriter& writer) {
  return writer.finish();
}

std::expected<void, std::string> copy_wav_from(const std::filesystem::path& from,
                                               const std::filesystem::path& to, int64_t offset_ms) {
  constexpr uint64_t BYTES_PER_MS = 16000 * 2 / 1000;
  std::ifstream in(from, std::ios::binary);
  char header[WAV_HEADER_BYTES];
  if (!in.read(header, sizeof header)) return std::unexpected(from.string() + ": not a WAV file");
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(from, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  // A negative offset counts as 0, and one past the end skips all the data. Each millisecond is 32
  // bytes, so the cut falls between samples: 1500 ms skips 48000 bytes.
  const uint64_t skip = std::min(static_cast<uint64_t>(std::max<int64_t>(offset_ms, 0)) * BYTES_PER_MS,
                                 size - WAV_HEADER_BYTES);
  const auto data = static_cast<uint32_t>(size - WAV_HEADER_BYTES - skip);
  auto put_u32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put_u32(4, data + 36);
  put_u32(40, data);
  in.seekg(static_cast<std::streamoff>(WAV_HEADER_BYTES + skip));
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(header, sizeof header);
  // Inserting an empty stream buffer sets failbit, which would turn a copy without samples into an
  // error.
  if (data > 0) out << in.rdbuf();
  out.flush();
  if (!out) return std::unexpected(to.string() + ": " + std::strerror(errno));
  return {};
}

std::string io_error_text(const std::error_code& error) {
  // ENOSPC is compared only within the errno categories, because the same number can mean
  // something else in another one.
  const bool os_error =
      error.category() == std::system_category() || error.category() == std::generic_category();
  if (os_error && error.value() == ENOSPC) return "disk_full";
  return util::os_error_text(error);
}

}  // namespace zaltrin::audio
