#pragma once
// Where each downloadable model comes from and the SHA-256 digest its file must have: the one table of
// download addresses and pinned digests. The catalogues (download/catalog.h) read it.
//
// A digest is the SHA-256 of the whole file, 64 lowercase hexadecimal digits. Every download is checked
// against its digest before the file gets its final name; nothing skips that check.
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

inline constexpr std::array<ModelSource, 13> MODEL_SOURCES{{
    // Whisper (ggml)
    {"turbo-q5", "", "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"},
    {"turbo", "", "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69"},
    {"large", "", "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2"},
    // GGUF speech models
    {"gigaam-ctc",
     "https://huggingface.co/handy-computer/gigaam-v3-e2e-ctc-gguf/resolve/main/gigaam-v3-e2e-ctc-Q8_0.gguf",
     "9ccce4750dc813a493d96ca15ee251712bedec15ac9a02fa3d2bd732f08ae5eb"},
    {"parakeet-v2",
     "https://huggingface.co/handy-computer/parakeet-tdt-0.6b-v2-gguf/resolve/main/"
     "parakeet-tdt-0.6b-v2-Q8_0.gguf",
     "f0d0e99cebb6d3b83f1f7069b82b5d3c2e39a54545b0da039cb4bafd9c4e5caa"},
    {"parakeet-v3",
     "https://huggingface.co/handy-computer/parakeet-tdt-0.6b-v3-gguf/resolve/main/"
     "parakeet-tdt-0.6b-v3-Q8_0.gguf",
     "5859f77944efcd8eafa23a6350731960b2b55b2203df51f319665c807d802cc7"},
    // language models for summaries (stored under the catalogue's lower-case file names)
    {"qwen17b", "https://huggingface.co/unsloth/Qwen3-1.7B-GGUF/resolve/main/Qwen3-1.7B-Q4_K_M.gguf",
     "b139949c5bd74937ad8ed8c8cf3d9ffb1e99c866c823204dc42c0d91fa181897"},
    {"qwen7b",
     "https://huggingface.co/bartowski/Qwen2.5-7B-Instruct-GGUF/resolve/main/Qwen2.5-7B-Instruct-Q4_K_M.gguf",
     "65b8fcd92af6b4fefa935c625d1ac27ea29dcb6ee14589c55a8f115ceaaa1423"},
    // GigaAM for the sherpa-onnx recogniser: one bzip2 tar archive
    {"gigaam",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/"
     "sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16.tar.bz2",
     "20e41e160efa6f2460a7ef6554cdbbb9e8fffb2b92e6bc708e9406bd8b9256ea"},
    // the e5-small embedding model: the quantized ONNX export (118 308 185 bytes) and its tokenizer
    // (17 082 730 bytes)
    {"e5-small", "https://huggingface.co/Xenova/multilingual-e5-small/resolve/main/onnx/model_quantized.onnx",
     "f80102d3f2a1229f387d3c81909990d8945513e347b0eab049f7de3c6f98c193"},
    {"e5-small-tokenizer", "https://huggingface.co/Xenova/multilingual-e5-small/resolve/main/tokenizer.json",
     "0b44a9d7b51c3c62626640cda0e2c2f70fdacdc25bbbd68038369d14ebdf4c39"},
    // the speaker-diarization models: pyannote segmentation 3.0 (MIT), published only inside a bzip2 tar
    // archive (the digest is the archive's; the model file's is SEGMENTATION_MODEL_SHA256), and NeMo
    // TitaNet small (CC BY 4.0)
    {"segmentation",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-segmentation-models/"
     "sherpa-onnx-pyannote-segmentation-3-0.tar.bz2",
     "24615ee884c897d9d2ba09bb4d30da6bb1b15e685065962db5b02e76e4996488"},
    {"embedding",
     "https://github.com/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
     "nemo_en_titanet_small.onnx",
     "ad4a1802485d8b34c722d2a9d04249662f2ece5d28a7a039063ca22f515a789e"},
}};

// The segmentation model inside its archive, and the digest that file must have.
inline constexpr std::string_view SEGMENTATION_ARCHIVE_MEMBER =
    "sherpa-onnx-pyannote-segmentation-3-0/model.onnx";
inline constexpr std::string_view SEGMENTATION_MODEL_SHA256 =
    "220ad67ca923bef2fa91f2390c786097bf305bceb5e261d4af67b38e938e1079";

// The table's entry for an id; an entry with empty texts when the id has none.
constexpr ModelSource model_source(std::string_view id) {
  for (const auto& source : MODEL_SOURCES) {
    if (source.id == id) return source;
  }
  return ModelSource{id, "", ""};
}

}  // namespace zaltrin::models
