/*
 * Hashes a file's size and sampled bytes into one 64-bit number, which is_recording compares with
 * the one kept for a job. The two functions that take a path open it differently, and both pass
 * sampled_digest the size taken from that same open. Because digests are kept in the database,
 * changing the samples, their order or the hash length would stop kept ones from matching.
 */
#include "storage/mark/copy_digest.h"

#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "storage/mark/storage_folder.h"

namespace zaltrin::storage {
namespace {

constexpr size_t SAMPLES = 3;

// Fills the whole buffer or fails: pread may return fewer bytes than asked, so the loop goes on
// from where it stopped. An empty buffer succeeds without a read.
std::expected<void, int> read_at(int fd, std::vector<unsigned char>& buffer, uint64_t offset) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got =
        ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) return std::unexpected(EIO);
    filled += static_cast<size_t>(got);
  }
  return {};
}

}  // namespace

std::expected<int64_t, int> sampled_digest(int fd, uint64_t size) {
  static const bool fastest_chosen = sodium_init() >= 0;  // the reference code serves without it
  (void)fastest_chosen;
  crypto_generichash_state state;
  std::array<unsigned char, crypto_generichash_BYTES_MIN> out{};
  crypto_generichash_init(&state, nullptr, 0, out.size());
  // Written lowest byte first by shifts, so the digest does not depend on the machine's byte
  // order: 196609 (0x30001) gives 01 00 03 and five zeros.
  std::array<unsigned char, sizeof(uint64_t)> size_bytes{};
  for (size_t at = 0; at < size_bytes.size(); ++at)
    size_bytes[at] = static_cast<unsigned char>(size >> (8 * at));
  crypto_generichash_update(&state, size_bytes.data(), size_bytes.size());
  std::vector<unsigned char> buffer;
  if (size <= SAMPLES * DIGEST_SAMPLE_BYTES) {
    buffer.resize(size);
    if (auto read = read_at(fd, buffer, 0); !read) return std::unexpected(read.error());
    crypto_generichash_update(&state, buffer.data(), buffer.size());
  } else {
    buffer.resize(DIGEST_SAMPLE_BYTES);
    // Above 196608 bytes the samples cannot overlap: for 196609 they start at 0, 65536 and 131073,
    // leaving out one byte.
    const std::array<uint64_t, SAMPLES> offsets{0, size / 2 - DIGEST_SAMPLE_BYTES / 2,
                                                size - DIGEST_SAMPLE_BYTES};
    for (const uint64_t offset : offsets) {
      if (auto read = read_at(fd, buffer, offset); !read) return std::unexpected(read.error());
      crypto_generichash_update(&state, buffer.data(), buffer.size());
    }
  }
  crypto_generichash_final(&state, out.data(), out.size());
  uint64_t folded = 0;
  for (size_t at = 0; at < sizeof(folded); ++at) folded |= static_cast<uint64_t>(out[at]) << (8 * at);
  int64_t digest = 0;
  // Copies the bits unchanged, so a folded value with its top bit set becomes a negative digest.
  std::memcpy(&digest, &folded, sizeof(digest));
  return digest;
}

std::optional<int64_t> sampled_digest_of(const std::string& path) {
  auto file = open_source(path);
  if (!file) return std::nullopt;
  auto digest = sampled_digest(file->fd.get(), static_cast<uint64_t>(file->info.st_size));
  if (!digest) return std::nullopt;
  return *digest;
}

bool is_recording(const std::string& path, int64_t digest) {
  auto file = open_copy(path);
  if (!file) return false;
  auto found = sampled_digest(file->fd.get(), static_cast<uint64_t>(file->info.st_size));
  return found && *found == digest;
}

}  // namespace zaltrin::storage
