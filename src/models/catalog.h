#pragma once
// The built-in model catalogues (Whisper, GGUF speech models, language models, GigaAM), where each
// model lives under the application data folder, whether it is installed, and which model is used.
//
// Every function that touches files takes the application data folder (platform::app_data_dir() or
// AppHandle::app_data_dir() at run time). Presence is tested afresh on every call; only a file under
// its final name counts, never a partial download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::models {

struct WhisperModel {
  std::string_view id;
  std::string_view file;  // file name in the models folder
  std::string_view sha256;
  uint32_t size_mb = 0;  // approximate download size
  uint32_t need_mb = 0;  // graphics memory the model needs
};

// A GGUF speech model for the GGUF speech-model program.
struct TranscribeModel {
  std::string_view id;
  std::string_view file;  // file name in models/transcribe
  std::string_view url;
  std::string_view sha256;
  std::span<const std::string_view> languages;  // two-letter codes the model serves
  uint32_t size_mb = 0;
  uint32_t need_mb = 0;
};

// A language model for summaries.
struct LlmModel {
  std::string_view id;
  std::string_view name;  // display name
  std::string_view file;  // all-lowercase file name in the models folder
  std::string_view url;
  std::string_view sha256;
  uint32_t size_mb = 0;
  uint32_t need_mb = 0;
  bool paragraph_mode = false;  // read by the summary engine
};

// The GigaAM model of the sherpa-onnx recogniser: no catalogue entry, a folder with two files.
inline constexpr std::string_view GIGAAM_ID = "gigaam";
inline constexpr std::string_view GIGAAM_DIR_NAME = "gigaam";
inline constexpr std::string_view GIGAAM_MODEL_FILE = "model.int8.onnx";
inline constexpr std::string_view GIGAAM_TOKENS_FILE = "tokens.txt";
inline constexpr uint32_t GIGAAM_SIZE_HINT_MB = 156;

// The two models of the speaker-diarization program, in <data>/models/diarization (downloaded or from a
// pack); a resource folder may ship them too (sherpa-models/), which the program uses when the data
// folder has none.
inline constexpr std::string_view DIARIZATION_ID = "diarization";
inline constexpr std::string_view DIARIZATION_DIR_NAME = "diarization";
inline constexpr std::string_view SEGMENTATION_FILE = "segmentation.onnx";
inline constexpr std::string_view EMBEDDING_FILE = "embedding.onnx";
// Approximate download size of both (the segmentation archive and the embedding model).
inline constexpr uint32_t DIARIZATION_SIZE_HINT_MB = 44;

inline constexpr std::string_view MODELS_DIR_NAME = "models";
inline constexpr std::string_view TRANSCRIBE_DIR_NAME = "transcribe";
// The error text of the path functions when no application data folder is known.
inline constexpr std::string_view DATA_DIR_UNKNOWN = "unknown path";

// Catalogues, in their significant order: turbo-q5, turbo, large / gigaam-ctc, parakeet-v2,
// parakeet-v3 / qwen17b, qwen7b.
std::span<const WhisperModel> whisper_catalog();
std::span<const TranscribeModel> transcribe_catalog();
std::span<const LlmModel> llm_catalog();

// The Whisper base address followed by the file name.
std::string whisper_model_url(const WhisperModel& model);

// ---- paths (errors are display texts) -----------------------------------------------------------
using PathResult = std::expected<std::filesystem::path, std::string>;

// <data>/models, created with its parents on every call.
[[nodiscard]] PathResult models_dir(const std::filesystem::path& data_dir);
// <data>/models/gigaam; nothing is created.
[[nodiscard]] PathResult gigaam_dir(const std::filesystem::path& data_dir);
// <data>/models/transcribe/<file>; the transcribe folder is created with its parents on every call.
[[nodiscard]] PathResult transcribe_model_path(const std::filesystem::path& data_dir, std::string_view file);
// models_dir (so created) joined with the file name.
[[nodiscard]] PathResult whisper_model_path(const std::filesystem::path& data_dir, std::string_view file);
// <data>/models/<file of llm_model_by_id(id)>; nothing is created.
[[nodiscard]] PathResult llm_model_path(const std::filesystem::path& data_dir, std::string_view id);

// ---- lookups (exact, case-sensitive; no file access) ---------------------------------------------
[[nodiscard]] std::optional<WhisperModel> whisper_model_by_id(std::string_view id);
std::optional<TranscribeModel> transcribe_model_by_id(std::string_view id);
// Only "parakeet-v2" and "parakeet-v3".
[[nodiscard]] std::optional<TranscribeModel> parakeet_model(std::string_view id);
// "qwen7b" for exactly "qwen7b", "qwen17b" for every other text.
const LlmModel& llm_model_by_id(std::string_view id);

// <data>/models/diarization/<file>; nothing is created.
[[nodiscard]] PathResult diarization_model_path(const std::filesystem::path& data_dir, std::string_view file);

// ---- presence checks (never fail: any error reads as not installed) ------------------------------
// Both diarization models exist in <data>/models/diarization.
bool diarization_models_installed(const std::filesystem::path& data_dir);
// Both GigaAM files exist in <data>/models/gigaam.
bool gigaam_installed(const std::filesystem::path& data_dir);
// The catalogue file exists in models/transcribe (which this creates); false for other ids.
bool transcribe_model_installed(const std::filesystem::path& data_dir, std::string_view id);
// The file of llm_model_by_id(id) exists.
bool llm_model_installed(const std::filesystem::path& data_dir, std::string_view id);

struct WhisperModelInfo {
  std::string id;
  std::string file_name;
  uint32_t size_hint_mb = 0;
  uint64_t size_bytes = 0;  // length of the installed file, 0 when absent
  bool installed = false;
  uint32_t gpu_mb = 0;

  bool operator==(const WhisperModelInfo&) const = default;
};

// The three Whisper entries in catalogue order; all absent when the models folder is unavailable.
std::vector<WhisperModelInfo> whisper_models(const std::filesystem::path& data_dir);
// {"id","fileName","sizeHintMb","sizeBytes","installed","gpuMb"}.
util::Json whisper_model_info_to_json(const WhisperModelInfo& info);

// Whether the Whisper model file of that name is in the models folder (which this creates).
bool whisper_file_installed(const std::filesystem::path& data_dir, std::string_view file);

}  // namespace zaltrin::models
