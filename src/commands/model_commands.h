#pragma once
// The model commands besides downloads: listing the four model families, choosing the Whisper model
// and deleting models. Deleting a model also deletes its partial download, so the next download starts
// afresh; it takes no lock and leaves a running download alone.
#include <string>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

// [WhisperModelInfo] in catalogue order.
[[nodiscard]] CommandResult list_models(core::AppHandle& app);
// The id resolve_whisper_model gives; the stored setting is not changed. Error: lock.
[[nodiscard]] CommandResult selected_model(core::AppHandle& app);
// Stores id under whisper_model, holding the database lock throughout. Errors: lock, "unknown model",
// the models folder's text, "model_missing", the database's text.
[[nodiscard]] CommandResult select_model(core::AppHandle& app, const std::string& id);
// The Whisper file, then its partial download. Errors: "unknown model", path, removal.
[[nodiscard]] CommandResult delete_model(core::AppHandle& app, const std::string& id);

// [{"id","fileName","sizeHintMb","sizeBytes","installed","languages"}]; creates models/transcribe.
[[nodiscard]] CommandResult list_transcribe_models(core::AppHandle& app);
// The GGUF file, then its partial download. Errors: "unknown model", path, removal.
[[nodiscard]] CommandResult delete_transcribe_model(core::AppHandle& app, const std::string& id);

// {"installed","sizeBytes","sizeHintMb"}
[[nodiscard]] CommandResult gigaam_info(core::AppHandle& app);
// The whole models/gigaam folder, then the partial archive. Errors: path, removal.
[[nodiscard]] CommandResult delete_gigaam(core::AppHandle& app);

// The speaker-diarization models in models/diarization: {"installed","sizeBytes","sizeHintMb"}.
[[nodiscard]] CommandResult diarization_models_info(core::AppHandle& app);
// The whole models/diarization folder (the models and partial downloads). Errors: path, removal.
[[nodiscard]] CommandResult delete_diarization_models(core::AppHandle& app);

// {"models":[{"id","name","sizeHintMb","installed","gpuMb"}],"selected","gpu","gpuInstalled"}. Error: lock.
[[nodiscard]] CommandResult llm_info(core::AppHandle& app);
// The file of llm_model_by_id(id), then its partial download. Errors: path, removal.
[[nodiscard]] CommandResult delete_llm(core::AppHandle& app, const std::string& id);

}  // namespace zaltrin::commands
