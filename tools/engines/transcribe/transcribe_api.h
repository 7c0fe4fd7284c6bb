#pragma once
// The part of transcribe.cpp's C API (libtranscribe.so 0.2.3 of the npm package
// @transcribe-cpp/linux-x64-cpu-vulkan, which ships no header) that transcribe-cli uses, declared here
// from the layouts its bindings publish (header hash 7df72bf9e667b8c2). Every record starts with its
// own size; `check_layouts` compares the sizes declared here with the library's own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace zaltrin::engines::transcribe {

inline constexpr int STATUS_OK = 0;
inline constexpr int BACKEND_CPU = 1;
inline constexpr int BACKEND_VULKAN = 3;
inline constexpr int TIMESTAMPS_SEGMENT = 2;
inline constexpr int TIMESTAMPS_WORD = 3;
inline constexpr int TIMESTAMPS_TOKEN = 4;

// Record numbers of transcribe_abi_struct_size.
inline constexpr int ABI_MODEL_LOAD_PARAMS = 0;
inline constexpr int ABI_SESSION_PARAMS = 1;
inline constexpr int ABI_RUN_PARAMS = 2;
inline constexpr int ABI_SEGMENT = 6;
inline constexpr int ABI_WORD = 7;
inline constexpr int ABI_TOKEN = 8;

struct ModelLoadParams {
  uint64_t struct_size;
  int backend;
  void* device;
};

struct SessionParams {
  uint64_t struct_size;
  int n_threads;
  int kv_type;
  int32_t n_ctx;
};

struct RunParams {
  uint64_t struct_size;
  int task;
  int timestamps;
  int pnc;
  int itn;
  int diarize;
  const char* language;
  const char* target_language;
  bool keep_special_tags;
  void* family;
  int32_t spec_k_drafts;
};

struct Segment {
  uint64_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int first_word;
  int n_words;
  int first_token;
  int n_tokens;
  const char* text;
  int32_t speaker_id;
};

struct Word {
  uint64_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int seg_index;
  int first_token;
  int n_tokens;
  const char* text;
};

struct Token {
  uint64_t struct_size;
  int id;
  float p;
  int64_t t0_ms;
  int64_t t1_ms;
  int seg_index;
  int word_index;
  const char* text;
};

struct Model;
struct Session;
using LogCallback = void (*)(int level, const char* message, void* user);

struct Api {
  const char* (*version)();
  size_t (*struct_size)(int record);
  const char* (*status_string)(int status);
  void (*log_set)(LogCallback callback, void* user);
  int (*init_backends)(const char* dir);
  void (*model_load_params_init)(ModelLoadParams*);
  void (*session_params_init)(SessionParams*);
  void (*run_params_init)(RunParams*);
  int (*open)(const char* path, const ModelLoadParams*, const SessionParams*, Session**);
  void (*close)(Session*);
  const Model* (*get_model)(const Session*);
  const char* (*model_backend)(const Model*);
  int (*run)(Session*, const float* samples, int n, const RunParams*);
  const char* (*full_text)(const Session*);
  int (*n_segments)(const Session*);
  int (*get_segment)(const Session*, int index, Segment*);
  int (*n_words)(const Session*);
  int (*get_word)(const Session*, int index, Word*);
  int (*n_tokens)(const Session*);
  int (*get_token)(const Session*, int index, Token*);
};

// Loads <program dir>/libtranscribe.so (its ggml libraries and backend modules lie beside it).
[[nodiscard]] std::expected<Api, std::string> load_api();

// Compares the record sizes declared here with the library's; the first difference is the error.
[[nodiscard]] std::expected<void, std::string> check_layouts(const Api& api);

}  // namespace zaltrin::engines::transcribe
