#pragma once
// Offline model packs: a folder or a ZIP archive holding model files and a manifest.json that lists
// each with an id, a path inside the pack, a size and a SHA-256 digest. Each id maps to the place its
// model lives under the application data folder; models already present are skipped, every other file
// is copied into place while it is hashed and only gets its final name once the digest matched. The
// GigaAM entry is its tar.bz2 archive, unpacked after the copy.
//
// Progress: event pack:progress {"name","done","total","state","error"} per file ("skipped",
// "copying" at most every 250 ms, "done"); failures are the import's error text, never events.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "pack/byte_source.h"
#include "pack/manifest.h"

namespace zaltrin::pack {

inline constexpr std::string_view PACK_PROGRESS_EVENT = "pack:progress";
inline constexpr std::string_view GIGAAM_PACK_ARCHIVE_NAME = "gigaam-pack.tar.bz2";
inline constexpr size_t PACK_COPY_BLOCK_BYTES = 1 << 20;
inline constexpr std::chrono::milliseconds PACK_PROGRESS_INTERVAL{250};

struct PackTarget {
  enum class Kind { File, GigaamArchive };
  Kind kind = Kind::File;
  std::filesystem::path path;  // the model file, or where the GigaAM archive is placed before unpacking
};

struct PackCounts {
  uint64_t installed = 0;  // files copied into place
  uint64_t skipped = 0;    // entries whose model was already present
  uint64_t unknown = 0;    // entries whose id has no target
};
// {"installed","skipped","unknown"}
util::Json pack_counts_to_json(const PackCounts& counts);

// What an id installs to, or none: ids outside the table, or no application data folder. Nothing is
// created.
std::optional<PackTarget> pack_target(const core::AppHandle& app, std::string_view id);

// Whether the target's model is already there: a file target exists (as anything); for the GigaAM
// archive, both GigaAM model files are installed. When present, emits "skipped" (0 of 0).
bool pack_entry_installed(core::AppHandle& app, const PackTarget& target, std::string_view id);

// Sends pack:progress to every window.
void emit_pack_progress(core::AppHandle& app, std::string_view name, uint64_t done, uint64_t total,
                        std::string_view state, const std::optional<std::string>& error = std::nullopt);

using PackClock = std::function<std::chrono::steady_clock::time_point()>;

// Copies the source into ".<target name>.part" beside the target (its folder created first), hashing in
// the same pass, and renames it to the target once the digest equals `entry.sha256` (ASCII case
// ignored). Events: "copying" before the first read and then at most every 250 ms, "done" after the
// rename. More bytes than `entry.size` fail with "Размер не совпадает: <path>" before they are written;
// a different digest fails with "Хеш не совпал: <computed> != <expected>". Every failure after the
// temporary copy was created deletes it. The clock is for tests.
[[nodiscard]] std::expected<void, std::string> copy_with_sha256(
    core::AppHandle& app, const ManifestEntry& entry, ByteSource& source, const std::filesystem::path& target,
    const PackClock& clock = [] { return std::chrono::steady_clock::now(); });

// copy_with_sha256 to the target; for the GigaAM archive also the extraction (which waits for any
// other GigaAM extraction of the process) and the removal of the copied archive after success.
[[nodiscard]] std::expected<void, std::string> install_pack_entry(core::AppHandle& app,
                                                                  const ManifestEntry& entry,
                                                                  ByteSource& source,
                                                                  const PackTarget& target);

// Start-up: removes what an import cut short (a crash, a kill) left: the temporary copies (".<name>.part"
// beside a target), by the exact names the targets give, and the copied GigaAM archive
// (models/gigaam-pack.tar.bz2, also the one a failed extraction kept). Any other file stays. Call it only
// while no import runs (start-up runs before any command). Failures are ignored.
void remove_import_leftovers(const std::filesystem::path& data_dir);

// The whole import of the folder or archive at dir; stops at the first error (files installed before
// it stay).
[[nodiscard]] std::expected<PackCounts, std::string> import_pack_blocking(core::AppHandle& app,
                                                                          const std::filesystem::path& dir);

// The command (a task: the dispatcher runs it on a thread of its own): the counts as JSON, or the
// import's error text.
[[nodiscard]] core::CommandResult import_model_pack(core::AppHandle& app, const std::string& dir);

}  // namespace zaltrin::pack
