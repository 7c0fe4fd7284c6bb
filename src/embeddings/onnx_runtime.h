#pragma once
// ONNX Runtime, loaded at run time with dlopen and used through version 17 of its C API. The library
// ships no header we could use, so the few entries of its function table that we call are declared in
// onnx_runtime.cpp by their slot numbers (the table only ever grows at its end, so slots are stable).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zaltrin::embeddings {

inline constexpr uint32_t ORT_API_VERSION = 17;

struct OrtFunctions;
class OnnxSession;

// A 64-bit integer input tensor: name, shape and row-major values (not copied).
struct Int64Input {
  const char* name;
  std::span<const int64_t> shape;
  std::span<const int64_t> values;
};

// A float output tensor, copied out of the runtime.
struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;
};

// The loaded library with its environment. Never unloaded: sessions and the runtime's own threads may
// outlive any owner.
class OnnxRuntime : public std::enable_shared_from_this<OnnxRuntime> {
 public:
  // Loads the library file, asks for C API version 17 and creates the environment.
  [[nodiscard]] static std::expected<std::shared_ptr<OnnxRuntime>, std::string> load(
      const std::filesystem::path& library);

  ~OnnxRuntime();
  OnnxRuntime(const OnnxRuntime&) = delete;
  OnnxRuntime& operator=(const OnnxRuntime&) = delete;

  // The library's own version text ("1.28.2").
  std::string version() const;

  // A session with default options (the runtime's own thread count and optimisation level, CPU only).
  [[nodiscard]] std::expected<std::unique_ptr<OnnxSession>, std::string> open_session(
      const std::filesystem::path& model);

  // Sends a status with this code and message through the library and reads both back; a check of
  // the status slots for the smoke test.
  [[nodiscard]] std::expected<void, std::string> status_round_trip(int code,
                                                                   const std::string& message) const;

 private:
  friend class OnnxSession;
  friend std::expected<FloatTensor, std::string> read_float_tensor(const OnnxRuntime&, void*, const char*);
  OnnxRuntime() = default;
  // The status text of a failed call (nullptr: success), released after reading.
  [[nodiscard]] std::expected<void, std::string> check(void* status) const;

  std::unique_ptr<OrtFunctions> api_;
  const char* (*version_text_)() = nullptr;
  void* env_ = nullptr;
  void* cpu_memory_ = nullptr;
};

class OnnxSession {
 public:
  ~OnnxSession();
  OnnxSession(const OnnxSession&) = delete;
  OnnxSession& operator=(const OnnxSession&) = delete;

  std::vector<std::string> input_names() const;
  std::vector<std::string> output_names() const;

  // Runs the model on the inputs and returns the one named output, which must hold 32-bit floats.
  [[nodiscard]] std::expected<FloatTensor, std::string> run(std::span<const Int64Input> inputs,
                                                            const char* output_name);

 private:
  friend class OnnxRuntime;
  OnnxSession(std::shared_ptr<OnnxRuntime> runtime, void* session)
      : runtime_(std::move(runtime)), session_(session) {}
  std::vector<std::string> names(bool inputs) const;

  std::shared_ptr<OnnxRuntime> runtime_;
  void* session_;
};

}  // namespace zaltrin::embeddings
