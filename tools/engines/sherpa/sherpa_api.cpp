/*
 * Opens the shared libraries at run time and fills a table of C function pointers by name, through
 * which callers reach sherpa-onnx. ONNX Runtime is opened first, and a failure to open either
 * library returns before any lookup. Both programs get the same table, so the diarization program
 * also asks for recognition functions that it never calls.
 */
#include "sherpa/sherpa_api.h"

#include "common/library.h"

namespace zaltrin::engines::sherpa {

std::expected<Api, std::string> load_api() {
  const auto dir = program_dir();
  // The path is relative to the program, not to the working directory: from /opt/app/sherpa it
  // leads to /opt/app/ort/libonnxruntime.so.1.
  if (auto ort = Library::open(dir / ".." / "ort" / "libonnxruntime.so.1"); !ort) {
    return std::unexpected(ort.error());
  }
  auto library = Library::open(dir / "libsherpa-onnx-c-api.so");
  if (!library) return std::unexpected(library.error());

  Api api{};
  Binder need(*library);
  // C symbols carry no type information, so each pointer type in Api must match the library
  // function named beside it. A wrong signature would still compile and bind, and show up only
  // when called.
  need(api.version, "SherpaOnnxGetVersionStr");
  need(api.create_diarization, "SherpaOnnxCreateOfflineSpeakerDiarization");
  need(api.destroy_diarization, "SherpaOnnxDestroyOfflineSpeakerDiarization");
  need(api.diarization_sample_rate, "SherpaOnnxOfflineSpeakerDiarizationGetSampleRate");
  need(api.diarize, "SherpaOnnxOfflineSpeakerDiarizationProcessWithCallback");
  need(api.result_segment_count, "SherpaOnnxOfflineSpeakerDiarizationResultGetNumSegments");
  need(api.result_sorted_segments, "SherpaOnnxOfflineSpeakerDiarizationResultSortByStartTime");
  need(api.destroy_segments, "SherpaOnnxOfflineSpeakerDiarizationDestroySegment");
  need(api.destroy_result, "SherpaOnnxOfflineSpeakerDiarizationDestroyResult");
  need(api.create_vad, "SherpaOnnxCreateVoiceActivityDetector");
  need(api.destroy_vad, "SherpaOnnxDestroyVoiceActivityDetector");
  need(api.vad_accept, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
  need(api.vad_empty, "SherpaOnnxVoiceActivityDetectorEmpty");
  need(api.vad_front, "SherpaOnnxVoiceActivityDetectorFront");
  need(api.vad_pop, "SherpaOnnxVoiceActivityDetectorPop");
  need(api.vad_flush, "SherpaOnnxVoiceActivityDetectorFlush");
  need(api.destroy_speech_segment, "SherpaOnnxDestroySpeechSegment");
  need(api.create_recognizer, "SherpaOnnxCreateOfflineRecognizer");
  need(api.destroy_recognizer, "SherpaOnnxDestroyOfflineRecognizer");
  need(api.create_stream, "SherpaOnnxCreateOfflineStream");
  need(api.destroy_stream, "SherpaOnnxDestroyOfflineStream");
  need(api.accept_waveform, "SherpaOnnxAcceptWaveformOffline");
  need(api.decode, "SherpaOnnxDecodeOfflineStream");
  need(api.stream_result, "SherpaOnnxGetOfflineStreamResult");
  need(api.destroy_recognizer_result, "SherpaOnnxDestroyOfflineRecognizerResult");
  // Checked once after the last lookup, so callers get the table only when the binder reports no
  // error.
  if (!need.result()) return std::unexpected(need.result().error());
  return api;
}

}  // namespace zaltrin::engines::sherpa
