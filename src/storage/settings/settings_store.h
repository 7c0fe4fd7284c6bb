#pragma once
// The settings record kept in table `settings`, one text row per key.
//
// Stored forms: texts as they are; booleans "1"/"0" (only "1" reads as true); diarization_speakers in
// decimal or empty for none; watch_interval in decimal, clamped to 5..3600; auto_export_formats joined
// by ","; watch_folders as the JSON text of the list. Loading never fails: a missing or malformed value
// takes its default. The same table holds keys kept by other parts of the program (whisper_model,
// summary_preset, search_chunk_version), which the record does not touch.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"
#include "storage/settings/settings.h"

namespace zaltrin::storage {

// Names of the default folders under the user's documents folder.
inline constexpr std::string_view APP_FOLDER_NAME = "Zaltrin";
inline constexpr std::string_view STORAGE_FOLDER_NAME = "Записи";

// The stored value of one key; none when there is no row or on any database error (a value that is
// not valid UTF-8 text included).
[[nodiscard]] std::optional<std::string> get_setting(Database& db, std::string_view key);

// Inserts or replaces one key in autocommit; answers the number of changed rows.
[[nodiscard]] DbResult<int64_t> set_setting(Database& db, std::string_view key, std::string_view value);

// Reads the record with a default (or legacy fallback) for every key. The data folder serves the model
// presence checks of the default engine; the documents folder the default output and storage folders
// (an empty path gives empty folder texts). Never fails, writes no setting (the presence check of the
// GGUF speech models may create models/transcribe).
Settings load_settings(Database& db, const std::filesystem::path& data_dir,
                       const std::filesystem::path& documents_dir);
// The same with platform::documents_dir().
Settings load_settings(Database& db, const std::filesystem::path& data_dir);

// Writes all 29 keys in their fixed order, one autocommitted statement each; stops at the first error
// and returns it (keys written before it stay written).
[[nodiscard]] DbResult<void> save_settings(Database& db, const Settings& settings);

// A stored unsigned decimal: one optional leading "+", then digits only; none otherwise or on overflow.
[[nodiscard]] std::optional<uint32_t> parse_u32_text(std::string_view text);

}  // namespace zaltrin::storage
