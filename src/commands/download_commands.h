#pragma once
// Starting and cancelling model downloads. A download command checks the model, registers its key
// (download/registry.h) and starts the family's task on a thread of its own; it never waits for it.
// A cancel command raises the key's flag and always answers null.
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/app_handle.h"

namespace zaltrin::commands {

inline constexpr std::string_view UNKNOWN_MODEL = "unknown model";
inline constexpr std::string_view MODEL_MISSING = "model_missing";

// Whisper: key = the id. Errors: "unknown model", the models folder's text, lock, "already downloading".
[[nodiscard]] CommandResult download_model(core::AppHandle& app, const std::string& id);
[[nodiscard]] CommandResult cancel_model_download(core::AppHandle& app, const std::string& id);

// GGUF speech model: key = "transcribe:<id>". Errors as download_model.
[[nodiscard]] CommandResult download_transcribe_model(core::AppHandle& app, const std::string& id);
[[nodiscard]] CommandResult cancel_transcribe_download(core::AppHandle& app, const std::string& id);

// Language model: every id other than "qwen7b" means "qwen17b". The key is "llm:" with the id of that
// entry, so one file is never fetched twice at once, whatever id the front end sent.
[[nodiscard]] CommandResult download_llm(core::AppHandle& app, const std::string& id);
[[nodiscard]] CommandResult cancel_llm_download(core::AppHandle& app, const std::string& id);

// GigaAM archive: key "gigaam". Errors: lock, "already downloading".
[[nodiscard]] CommandResult download_gigaam(core::AppHandle& app);
[[nodiscard]] CommandResult cancel_gigaam_download(core::AppHandle& app);

// The speaker-diarization models (the missing ones): key "diarization". Errors: lock, "already downloading".
[[nodiscard]] CommandResult download_diarization_models(core::AppHandle& app);
[[nodiscard]] CommandResult cancel_diarization_download(core::AppHandle& app);

}  // namespace zaltrin::commands
