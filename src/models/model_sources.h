#pragma once
// Where each downloadable model comes from and the SHA-256 digest its file must have: the one table of
// download addresses and pinned digests. The catalogues (download/catalog.h) read it.
//
// A digest is the SHA-256 of the whole file, 64 lowercase hexadecimal digits. An entry whose digest is
// still empty cannot be installed: the download's digest check never matches an empty value.
#include <array>
#include <string_view>

namespace zaltrin::models {

struct ModelSource {
  std::string_view id;      // catalogue id ("gigaam" for the GigaAM archive)
  std::string_view url;     // full download address; empty for Whisper (base address + file name)
  std::string_view sha256;  // pinned digest of the file
};

// The Whisper files are fetched from this base address followed by the catalogue's file name.
inline constexpr std::string_view WHISPER_BASE_URL =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

inline constexpr std::array<ModelSource, 9> MODEL_SOURCES{{
    // Whisper (ggml)
    {"turbo-q5", "", ""},
    {"turbo", "", ""},
    {"large", "", ""},
    // GGUF speech models
    {"gigaam-ctc", "", ""},
    {"parakeet-v2", "", ""},
    {"parakeet-v3", "", ""},
    // language models for summaries
    {"qwen17b", "https://huggingface.co/unsloth/Qwen3-1.7B-GGUF/resolve/main/Qwen3-1.7B-Q4_K_M.gguf", ""},
    {"qwen7b",
     "https://huggingface.co/bartowski/Qwen2.5-7B-Instruct-GGUF/resolve/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf",
     ""},
    // GigaAM for the sherpa-onnx recogniser: one bzip2 tar archive
    {"gigaam",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
     "sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16.tar.bz2",
     ""},
}};

// The table's entry for an id; an entry with empty texts when the id has none.
constexpr ModelSource model_source(std::string_view id) {
  for (const auto& source : MODEL_SOURCES) {
    if (source.id == id) return source;
  }
  return ModelSource{id, "", ""};
}

}  // namespace zaltrin::models
