/*
 * Keeps the built-in model tables and answers which entry an id names, where its file belongs
 * under the data folder and whether it is there now. The tables are built at compile time and take
 * their digests from model_source by id, so an id must be spelled alike in both places. Path
 * functions begin with models_dir_uncreated, which turns an empty data folder into an error that
 * later steps pass on unchanged. Presence checks build on those paths and reduce an error to
 * false. Nothing is cached between calls.
 */
#include "models/catalog.h"

#include <array>
#include <system_error>

#include "models/model_sources.h"
#include "util/os_error.h"

namespace zaltrin::models {
namespace {

namespace fs = std::filesystem;

// model_source answers an unknown id with empty texts instead of failing, so an id added here
// needs its row in MODEL_SOURCES or the entry carries an empty digest. The numbers are size_mb,
// then need_mb: turbo-q5 is a 548 MB download that needs 1800 MB.
constexpr std::array<WhisperModel, 3> WHISPER_MODELS{{
    {"turbo-q5", "ggml-large-v3-turbo-q5_0.bin", model_source("turbo-q5").sha256, 548, 1800},
    {"turbo", "ggml-large-v3-turbo.bin", model_source("turbo").sha256, 1600, 2800},
    {"large", "ggml-large-v3.bin", model_source("large").sha256, 3100, 5000},
}};

// Catalogue entries hold spans over these language arrays, not copies, so the arrays must keep
// static storage for as long as an entry is in use.
constexpr std::array<std::string_view, 1> RU{"ru"};
constexpr std::array<std::string_view, 1> EN{"en"};
// The count must match the list: a larger one would still compile and append empty codes, while a
// smaller one is a compile error.
constexpr std::array<std::string_view, 22> EUROPEAN{"de", "fr", "es", "it", "pt", "nl", "pl", "bg",
                                                    "hr", "cs", "da", "et", "fi", "el", "hu", "lv",
                                                    "lt", "mt", "ro", "sk", "sl", "sv"};

// Joins the facts given here with the address and digest stored under the same id. The views point
// at string literals and static arrays, so copies of an entry stay valid for the whole run.
constexpr TranscribeModel transcribe_entry(std::string_view id, std::string_view file,
                                           std::span<const std::string_view> languages, uint32_t size_mb,
                                           uint32_t need_mb) {
  const ModelSource source = model_source(id);
  return TranscribeModel{id, file, source.url, source.sha256, languages, size_mb, need_mb};
}

constexpr std::array<TranscribeModel, 3> TRANSCRIBE_MODELS{{
    transcribe_entry("gigaam-ctc", "gigaam-v3-e2e-ctc-Q8_0.gguf", RU, 260, 900),
    transcribe_entry("parakeet-v2", "parakeet-tdt-0.6b-v2-Q8_0.gguf", EN, 696, 1600),
    transcribe_entry("parakeet-v3", "parakeet-tdt-0.6b-v3-Q8_0.gguf", EUROPEAN, 705, 1600),
}};

// The file name is passed in, not cut from the address, because the two differ in case: the
// address ends in Qwen3-1.7B-Q4_K_M.gguf, the stored file is qwen3-1.7b-q4_k_m.gguf.
constexpr LlmModel llm_entry(std::string_view id, std::string_view name, std::string_view file,
                             uint32_t size_mb, uint32_t need_mb, bool paragraph_mode) {
  const ModelSource source = model_source(id);
  return LlmModel{id, name, file, source.url, source.sha256, size_mb, need_mb, paragraph_mode};
}

// llm_model_by_id picks by position, so qwen17b must stay at index 0 and qwen7b at index 1.
constexpr std::array<LlmModel, 2> LLM_MODELS{{
    llm_entry("qwen17b", "Qwen3 1.7B", "qwen3-1.7b-q4_k_m.gguf", 1056, 2200, true),
    llm_entry("qwen7b", "Qwen2.5 7B", "qwen2.5-7b-instruct-q4_k_m.gguf", 4360, 5300, false),
}};

// Whether the file system reports an entry at the path (following links); errors read as absent.
bool path_exists(const fs::path& path) {
  // The error_code overload reports file system errors here instead of throwing. Existence is the
  // whole test, so a folder under that name counts too.
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// A folder that already exists is no error, which lets the path functions run this on every call.
PathResult created(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return dir;
}

// The models folder without creating it, for the checks that must create nothing.
PathResult models_dir_uncreated(const fs::path& data_dir) {
  // Without this stop, an empty folder would give the relative path "models", resolved against the
  // working directory.
  if (data_dir.empty()) return std::unexpected(std::string(DATA_DIR_UNKNOWN));
  return data_dir / MODELS_DIR_NAME;
}

}  // namespace

std::span<const WhisperModel> whisper_catalog() {
  return WHISPER_MODELS;
}
std::span<const TranscribeModel> transcribe_catalog() {
  return TRANSCRIBE_MODELS;
}
std::span<const LlmModel> llm_catalog() {
  return LLM_MODELS;
}

std::string whisper_model_url(const WhisperModel& model) {
  std::string url(WHISPER_BASE_URL);
  url += model.file;
  return url;
}

// ---- paths ----------------------------------------------------------------------------------------

PathResult models_dir(const fs::path& data_dir) {
  auto dir = models_dir_uncreated(data_dir);
  if (!dir) return dir;
  return created(std::move(*dir));
}

PathResult gigaam_dir(const fs::path& data_dir) {
  auto dir = models_dir_uncreated(data_dir);
  if (!dir) return dir;
  return *dir / GIGAAM_DIR_NAME;
}

PathResult diarization_model_path(const fs::path& data_dir, std::string_view file) {
  auto dir = models_dir_uncreated(data_dir);
  if (!dir) return dir;
  return *dir / DIARIZATION_DIR_NAME / file;
}

PathResult transcribe_model_path(const fs::path& data_dir, std::string_view file) {
  auto dir = models_dir_uncreated(data_dir);
  if (!dir) return dir;
  // Creating the inner folder also makes the models folder above it, so models_dir is not needed
  // first.
  auto folder = created(*dir / TRANSCRIBE_DIR_NAME);
  if (!folder) return folder;
  return *folder / file;
}

PathResult whisper_model_path(const fs::path& data_dir, std::string_view file) {
  auto dir = models_dir(data_dir);
  if (!dir) return dir;
  return *dir / file;
}

// An unknown id resolves to the qwen17b file, so the one error possible here is the empty data
// folder.
PathResult llm_model_path(const fs::path& data_dir, std::string_view id) {
  auto dir = models_dir_uncreated(data_dir);
  if (!dir) return dir;
  return *dir / llm_model_by_id(id).file;
}

// ---- lookups --------------------------------------------------------------------------------------

std::optional<WhisperModel> whisper_model_by_id(std::string_view id) {
  for (const auto& model : WHISPER_MODELS) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

std::optional<TranscribeModel> transcribe_model_by_id(std::string_view id) {
  for (const auto& model : TRANSCRIBE_MODELS) {
    if (model.id == id) return model;
  }
  return std::nullopt;
}

std::optional<TranscribeModel> parakeet_model(std::string_view id) {
  // The table also holds gigaam-ctc, which transcribe_model_by_id alone would accept.
  if (id != "parakeet-v2" && id != "parakeet-v3") return std::nullopt;
  return transcribe_model_by_id(id);
}

// The reference points into the static table and stays valid for the whole run. Because of the
// fallback to index 0, callers have no empty case to handle.
const LlmModel& llm_model_by_id(std::string_view id) {
  return id == "qwen7b" ? LLM_MODELS[1] : LLM_MODELS[0];
}

// ---- presence checks ------------------------------------------------------------------------------

bool gigaam_installed(const fs::path& data_dir) {
  auto dir = gigaam_dir(data_dir);
  // dir must be tested first, since reading *dir is valid only when it holds a path. One of the
  // two files alone counts as not installed.
  return dir && path_exists(*dir / GIGAAM_MODEL_FILE) && path_exists(*dir / GIGAAM_TOKENS_FILE);
}

bool diarization_models_installed(const fs::path& data_dir) {
  auto segmentation = diarization_model_path(data_dir, SEGMENTATION_FILE);
  auto embedding = diarization_model_path(data_dir, EMBEDDING_FILE);
  return segmentation && embedding && path_exists(*segmentation) && path_exists(*embedding);
}

bool transcribe_model_installed(const fs::path& data_dir, std::string_view id) {
  auto model = transcribe_model_by_id(id);
  // Leaving here for an unknown id also keeps transcribe_model_path from creating its folder.
  if (!model) return false;
  auto path = transcribe_model_path(data_dir, model->file);
  return path && path_exists(*path);
}

bool whisper_file_installed(const fs::path& data_dir, std::string_view file) {
  auto dir = models_dir(data_dir);
  return dir && path_exists(*dir / file);
}

// Through the fallback of llm_model_by_id, an unknown id reports on the qwen17b file.
bool llm_model_installed(const fs::path& data_dir, std::string_view id) {
  auto path = llm_model_path(data_dir, id);
  return path && path_exists(*path);
}

std::vector<WhisperModelInfo> whisper_models(const fs::path& data_dir) {
  auto dir = models_dir(data_dir);
  std::vector<WhisperModelInfo> rows;
  rows.reserve(WHISPER_MODELS.size());
  for (const auto& model : WHISPER_MODELS) {
    WhisperModelInfo info{std::string(model.id), std::string(model.file), model.size_mb, 0, false,
                          model.need_mb};
    // Without a folder the row is still added, with the size 0 and installed false set above, so
    // the list keeps its full length.
    if (dir) {
      const fs::path path = *dir / model.file;
      info.installed = path_exists(path);
      std::error_code ec;
      const auto size = fs::file_size(path, ec);
      // On failure file_size returns the largest value of its type, which must not reach the row
      // as a length.
      info.size_bytes = ec ? 0 : size;
    }
    rows.push_back(std::move(info));
  }
  return rows;
}

// The keys are camel case, unlike the fields, and gpuMb carries the catalogue's need_mb.
util::Json whisper_model_info_to_json(const WhisperModelInfo& info) {
  util::Json out = util::Json::object();
  out["id"] = info.id;
  out["fileName"] = info.file_name;
  out["sizeHintMb"] = info.size_hint_mb;
  out["sizeBytes"] = info.size_bytes;
  out["installed"] = info.installed;
  out["gpuMb"] = info.gpu_mb;
  return out;
}

}  // namespace zaltrin::models
