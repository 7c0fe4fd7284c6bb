#pragma once
// The part of sherpa-onnx's C API (the library of the npm package sherpa-onnx-linux-x64 2.0.3, which
// ships no header) that the two sherpa programs use, declared here from its documented interface.
// Every configuration record is followed by spare zeroed space, so fields that the library has beyond
// the ones declared read as zero, which the library takes as "use the default". The layouts are
// checked against the real library by running the programs with --debug=1: the library then prints
// the configuration it read.
#include <cstdint>
#include <expected>
#include <string>

namespace zaltrin::engines::sherpa {

// ---- speaker diarization -------------------------------------------------------------------------

struct PyannoteConfig {
  const char* model;
  float window_shift_ratio;
};

struct SegmentationConfig {
  PyannoteConfig pyannote;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
};

struct EmbeddingConfig {
  const char* model;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
};

struct ClusteringConfig {
  int32_t num_clusters;  // > 0: fixed; the threshold is then ignored
  float threshold;
  int32_t compute_confidence;
};

struct DiarizationConfig {
  SegmentationConfig segmentation;
  EmbeddingConfig embedding;
  ClusteringConfig clustering;
  float min_duration_on;
  float min_duration_off;
  char reserved[512];
};

struct DiarizationSegment {
  float start;
  float end;
  int32_t speaker;
};

struct Diarization;
struct DiarizationResult;
using DiarizationProgress = int32_t (*)(int32_t processed_chunks, int32_t total_chunks, void* arg);

// ---- voice activity detection and offline recognition -------------------------------------------

struct SileroVadConfig {
  const char* model;
  float threshold;
  float min_silence_duration;
  float min_speech_duration;
  int32_t window_size;
  float max_speech_duration;
};

struct VadConfig {
  SileroVadConfig silero_vad;
  int32_t sample_rate;
  int32_t num_threads;
  const char* provider;
  int32_t debug;
  char reserved[512];
};

struct SpeechSegment {
  int32_t start;  // in samples
  float* samples;
  int32_t n;
};

struct OfflineModelConfig {
  const char* transducer[3];  // encoder, decoder, joiner
  const char* paraformer;
  const char* nemo_ctc;
  const char* whisper_files[4];  // encoder, decoder, language, task
  int32_t whisper_options[3];    // tail paddings, token and segment timestamps
  const char* tdnn;
  const char* tokens;
  int32_t num_threads;
  int32_t debug;
  const char* provider;
  const char* model_type;
};

struct RecognizerConfig {
  int32_t sample_rate;
  int32_t feature_dim;
  OfflineModelConfig model_config;
  char reserved[4096];
};

struct RecognizerResult {
  const char* text;
};

struct VoiceActivityDetector;
struct OfflineRecognizer;
struct OfflineStream;

// ---- the functions --------------------------------------------------------------------------------

struct Api {
  const char* (*version)();

  const Diarization* (*create_diarization)(const DiarizationConfig*);
  void (*destroy_diarization)(const Diarization*);
  int32_t (*diarization_sample_rate)(const Diarization*);
  const DiarizationResult* (*diarize)(const Diarization*, const float* samples, int32_t n,
                                      DiarizationProgress progress, void* arg);
  int32_t (*result_segment_count)(const DiarizationResult*);
  const DiarizationSegment* (*result_sorted_segments)(const DiarizationResult*);
  void (*destroy_segments)(const DiarizationSegment*);
  void (*destroy_result)(const DiarizationResult*);

  const VoiceActivityDetector* (*create_vad)(const VadConfig*, float buffer_seconds);
  void (*destroy_vad)(const VoiceActivityDetector*);
  void (*vad_accept)(const VoiceActivityDetector*, const float* samples, int32_t n);
  int32_t (*vad_empty)(const VoiceActivityDetector*);
  const SpeechSegment* (*vad_front)(const VoiceActivityDetector*);
  void (*vad_pop)(const VoiceActivityDetector*);
  void (*vad_flush)(const VoiceActivityDetector*);
  void (*destroy_speech_segment)(const SpeechSegment*);

  const OfflineRecognizer* (*create_recognizer)(const RecognizerConfig*);
  void (*destroy_recognizer)(const OfflineRecognizer*);
  const OfflineStream* (*create_stream)(const OfflineRecognizer*);
  void (*destroy_stream)(const OfflineStream*);
  void (*accept_waveform)(const OfflineStream*, int32_t sample_rate, const float* samples, int32_t n);
  void (*decode)(const OfflineRecognizer*, const OfflineStream*);
  const RecognizerResult* (*stream_result)(const OfflineStream*);
  void (*destroy_recognizer_result)(const RecognizerResult*);
};

// Loads ONNX Runtime from <resources>/ort/libonnxruntime.so.1 and then the sherpa-onnx C API from
// beside the running program (<resources>/sherpa/libsherpa-onnx-c-api.so), which finds the already
// loaded runtime by its soname.
[[nodiscard]] std::expected<Api, std::string> load_api();

}  // namespace zaltrin::engines::sherpa
