#pragma once
// What tells one recording from another without reading it whole: its size and a digest of three samples
// of its bytes (the first, middle and last 64 KiB; a file of up to three samples is read whole). Each job
// keeps it for its file (jobs.sample_digest), taken as the job is added, so that the recording is known
// again at another path (the storage folder copied to another drive, a mount point renamed) by its bytes,
// never by its name. Reading three samples costs a few seeks on a slow card however long the recording.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zaltrin::storage {

inline constexpr size_t DIGEST_SAMPLE_BYTES = 64 * 1024;

// The digest of the open regular file of that size: BLAKE2b over the size and the samples, its first 8
// bytes as a signed number (SQLite's integer). The system's error number when a sample cannot be read,
// EIO when the file ends before its size (it shrank meanwhile).
[[nodiscard]] std::expected<int64_t, int> sampled_digest(int fd, uint64_t size);

// The digest of the regular file at path (links followed: a file added in place may be named by one);
// none when it is not a regular file or cannot be read. Never waits on a named pipe.
[[nodiscard]] std::optional<int64_t> sampled_digest_of(const std::string& path);

// Whether the file at path is the recording a job knows by that digest: a regular file of its own (never
// through a link) whose size and samples give it.
[[nodiscard]] bool is_recording(const std::string& path, int64_t digest);

}  // namespace zaltrin::storage
