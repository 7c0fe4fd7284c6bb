#pragma once
// Which model is in use: the resolvers that read the stored choice and the presence of the files, and
// whether the engine named in the settings has its model.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/db/database.h"
#include "storage/settings/settings.h"

namespace zaltrin::download {

// The settings key that holds the chosen Whisper model (written by select_model).
inline constexpr std::string_view WHISPER_MODEL_KEY = "whisper_model";

// Whether the recognition model of the engine named by settings.engine is installed: for Whisper,
// whisper_model when given (a job's own), else the model in use. The caller holds the database lock.
[[nodiscard]] bool is_engine_ready(storage::Database& db, const std::filesystem::path& data_dir,
                                   const storage::Settings& settings,
                                   const std::optional<std::string>& whisper_model = std::nullopt);

// The Whisper model in use: the stored `whisper_model` when its file exists; else the first installed
// of turbo-q5, turbo, large; else the stored id when it is a catalogue id; else "turbo-q5". Reads the
// setting on the caller's connection (database lock held); never writes it.
[[nodiscard]] std::string resolve_whisper_model(storage::Database& db, const std::filesystem::path& data_dir);
// The language model in use for the configured id: it when installed, else the first installed of
// qwen17b, qwen7b, else the configured one; always "qwen17b" or "qwen7b".
[[nodiscard]] std::string resolve_llm_model(const std::filesystem::path& data_dir,
                                            std::string_view configured_id);

}  // namespace zaltrin::download
