/*
 * Runs ONNX models through the C API of a library opened at run time, so the program needs no link
 * to it. OnnxRuntime::load opens the library, copies the needed functions into OrtFunctions and
 * creates the environment; open_session then makes sessions, each holding a shared pointer to the
 * runtime. OnnxSession::run wraps integer buffers as tensors, runs the model and copies one float
 * output out. Nearly every API call returns a status, which check turns into a result and
 * releases. Temporary API objects sit in Owned, so early returns release them too.
 */
#include "embeddings/onnx_runtime.h"
#include "util/try.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <cstring>

namespace zaltrin::embeddings {

namespace {

// Values of the C API's enumerations that we pass or read.
constexpr int LOG_LEVEL_WARNING = 2;
constexpr int ELEMENT_FLOAT = 1;
constexpr int ELEMENT_INT64 = 7;
constexpr int ARENA_ALLOCATOR = 1;
constexpr int MEMORY_DEFAULT = 0;

using Status = void*;  // null means success

// The start of the library's exported table: GetApi(version) and GetVersionString().
struct ApiBase {
  // Gives the function table as an array of untyped pointers, or null when the library does not
  // offer that version.
  const void* const* (*get_api)(uint32_t version);
  const char* (*get_version_string)();
};

}  // namespace

// The entries of the C API table that we call, with their slot numbers.
struct OrtFunctions {
  Status (*create_status)(int code, const char* message);                                         // 0
  int (*get_error_code)(const void* status);                                                      // 1
  const char* (*get_error_message)(const void* status);                                           // 2
  Status (*create_env)(int log_level, const char* log_id, void** env);                            // 3
  Status (*create_session)(const void* env, const char* model, const void* options, void** out);  // 7
  Status (*run)(void* session, const void* run_options, const char* const* input_names,
                const void* const* inputs, size_t input_count, const char* const* output_names,
                size_t output_count, void** outputs);                                                  // 9
  Status (*create_session_options)(void** options);                                                    // 10
  Status (*session_get_input_count)(const void* session, size_t* count);                               // 30
  Status (*session_get_output_count)(const void* session, size_t* count);                              // 31
  Status (*session_get_input_name)(const void* session, size_t index, void* allocator, char** name);   // 36
  Status (*session_get_output_name)(const void* session, size_t index, void* allocator, char** name);  // 37
  Status (*create_tensor_with_data)(const void* memory, void* data, size_t bytes, const int64_t* shape,
                                    size_t rank, int element_type, void** value);     // 49
  Status (*is_tensor)(const void* value, int* out);                                   // 50
  Status (*get_tensor_mutable_data)(void* value, void** data);                        // 51
  Status (*get_tensor_element_type)(const void* info, int* type);                     // 60
  Status (*get_dimensions_count)(const void* info, size_t* rank);                     // 61
  Status (*get_dimensions)(const void* info, int64_t* dims, size_t rank);             // 62
  Status (*get_tensor_shape_element_count)(const void* info, size_t* count);          // 64
  Status (*get_tensor_type_and_shape)(const void* value, void** info);                // 65
  Status (*create_cpu_memory_info)(int allocator_type, int memory_type, void** out);  // 69
  Status (*allocator_free)(void* allocator, void* pointer);                           // 76
  Status (*get_allocator_with_default_options)(void** allocator);                     // 78
  void (*release_env)(void* env);                                                     // 92
  void (*release_status)(void* status);                                               // 93
  void (*release_memory_info)(void* info);                                            // 94
  void (*release_session)(void* session);                                             // 95
  void (*release_value)(void* value);                                                 // 96
  void (*release_tensor_type_and_shape_info)(void* info);                             // 99
  void (*release_session_options)(void* options);                                     // 100

  // The fields may stand in any order, as each is filled by slot number. The number and the
  // declared signature must both match the C API: a wrong pair compiles and loads, and fails only
  // when the function is called.
  explicit OrtFunctions(const void* const* table) {
    take(create_status, table, 0);
    take(get_error_code, table, 1);
    take(get_error_message, table, 2);
    take(create_env, table, 3);
    take(create_session, table, 7);
    take(run, table, 9);
    take(create_session_options, table, 10);
    take(session_get_input_count, table, 30);
    take(session_get_output_count, table, 31);
    take(session_get_input_name, table, 36);
    take(session_get_output_name, table, 37);
    take(create_tensor_with_data, table, 49);
    take(is_tensor, table, 50);
    take(get_tensor_mutable_data, table, 51);
    take(get_tensor_element_type, table, 60);
    take(get_dimensions_count, table, 61);
    take(get_dimensions, table, 62);
    take(get_tensor_shape_element_count, table, 64);
    take(get_tensor_type_and_shape, table, 65);
    take(create_cpu_memory_info, table, 69);
    take(allocator_free, table, 76);
    take(get_allocator_with_default_options, table, 78);
    take(release_env, table, 92);
    take(release_status, table, 93);
    take(release_memory_info, table, 94);
    take(release_session, table, 95);
    take(release_value, table, 96);
    take(release_tensor_type_and_shape_info, table, 99);
    take(release_session_options, table, 100);
  }

 private:
  template <class Fn>
  static void take(Fn& field, const void* const* table, size_t slot) {
    // The bytes of an object pointer are copied into a function pointer, which works only if both
    // have the same size.
    static_assert(sizeof(Fn) == sizeof(void*));
    std::memcpy(&field, &table[slot], sizeof(field));
  }
};

namespace {

// Releases a runtime object with its release function at scope end.
template <void (*OrtFunctions::*Release)(void*)>
class Owned {
 public:
  explicit Owned(const OrtFunctions& api) : api_(api) {}
  // The handle stays null when creation failed or never ran, and then there is nothing to release.
  ~Owned() {
    if (handle_) (api_.*Release)(handle_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  // For one creating call per object: a second would overwrite the first handle, which would then
  // never be released.
  void** out() { return &handle_; }
  void* get() const { return handle_; }

 private:
  const OrtFunctions& api_;
  void* handle_ = nullptr;
};

using OwnedValue = Owned<&OrtFunctions::release_value>;
using OwnedShapeInfo = Owned<&OrtFunctions::release_tensor_type_and_shape_info>;
using OwnedSessionOptions = Owned<&OrtFunctions::release_session_options>;

}  // namespace

// Reads the output in steps that depend on each other: it must be a tensor before its type can be
// asked for, and hold 32-bit floats before its data may be read as such. A shape of [2, 5, 384]
// gives 3840 values.
std::expected<FloatTensor, std::string> read_float_tensor(const OnnxRuntime& rt, void* value,
                                                          const char* name) {
  const OrtFunctions& api = *rt.api_;
  int is_tensor = 0;
  ZCHECK(rt.check(api.is_tensor(value, &is_tensor)));
  if (!is_tensor) return std::unexpected(fmt::format("bad_output: {} is not a tensor", name));
  OwnedShapeInfo info(api);
  ZCHECK(rt.check(api.get_tensor_type_and_shape(value, info.out())));
  int element_type = 0;
  size_t rank = 0;
  size_t count = 0;
  ZCHECK(rt.check(api.get_tensor_element_type(info.get(), &element_type)));
  if (element_type != ELEMENT_FLOAT) {
    return std::unexpected(fmt::format("bad_output: {} does not hold 32-bit floats", name));
  }
  ZCHECK(rt.check(api.get_dimensions_count(info.get(), &rank)));
  FloatTensor tensor;
  // Sized first, because get_dimensions writes rank numbers straight into this storage.
  tensor.shape.resize(rank);
  ZCHECK(rt.check(api.get_dimensions(info.get(), tensor.shape.data(), rank)));
  ZCHECK(rt.check(api.get_tensor_shape_element_count(info.get(), &count)));
  void* data = nullptr;
  ZCHECK(rt.check(api.get_tensor_mutable_data(value, &data)));
  // A tensor without elements may have no data pointer; it passes and gives an empty list.
  if (count > 0 && !data) return std::unexpected(fmt::format("bad_output: {} has no data", name));
  const auto* floats = static_cast<const float*>(data);
  // The values are copied because the buffer belongs to the tensor, which the caller releases as
  // soon as this returns.
  tensor.values.assign(floats, floats + count);
  return tensor;
}

std::expected<std::shared_ptr<OnnxRuntime>, std::string> OnnxRuntime::load(
    const std::filesystem::path& library) {
  // RTLD_NOW makes unresolved symbols fail here, where the error can be reported, and not at a
  // later call. RTLD_LOCAL keeps the library's symbols out of the lookup for libraries loaded
  // afterwards.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Fetched once and kept, since reading dlerror clears the message.
    const char* why = dlerror();
    return std::unexpected(fmt::format("cannot load ONNX Runtime: {}", why ? why : library.string()));
  }
  // The library stays loaded for the life of the process.
  auto entry = reinterpret_cast<const ApiBase* (*)()>(dlsym(handle, "OrtGetApiBase"));
  if (!entry) return std::unexpected("cannot load ONNX Runtime: OrtGetApiBase not found");
  const ApiBase* base = entry();
  if (!base || !base->get_api || !base->get_version_string) {
    return std::unexpected("cannot load ONNX Runtime: no API base");
  }
  const void* const* table = base->get_api(ORT_API_VERSION);
  if (!table) {
    return std::unexpected(fmt::format("ONNX Runtime {} does not offer C API version {}",
                                       base->get_version_string(), ORT_API_VERSION));
  }

  // From here on an early return destroys the object, and its destructor releases whatever has
  // been created so far. Shared ownership is needed from the start because open_session calls
  // shared_from_this.
  std::shared_ptr<OnnxRuntime> runtime(new OnnxRuntime());
  runtime->api_ = std::make_unique<OrtFunctions>(table);
  runtime->version_text_ = base->get_version_string;
  const OrtFunctions& api = *runtime->api_;
  // Works only after api_ is set, because check reads and releases a failed status through that
  // table.
  ZCHECK(runtime->check(api.create_env(LOG_LEVEL_WARNING, "zaltrin", &runtime->env_)));
  if (auto made =
          runtime->check(api.create_cpu_memory_info(ARENA_ALLOCATOR, MEMORY_DEFAULT, &runtime->cpu_memory_));
      !made) {
    return std::unexpected(made.error());
  }
  return runtime;
}

// Each session shares ownership of the runtime, so the environment is released only after the last
// session is gone.
OnnxRuntime::~OnnxRuntime() {
  if (!api_) return;
  if (cpu_memory_) api_->release_memory_info(cpu_memory_);
  if (env_) api_->release_env(env_);
}

std::string OnnxRuntime::version() const {
  const char* text = version_text_ ? version_text_() : nullptr;
  return text ? text : "";
}

// Takes ownership of the status, which must not be used afterwards. The message belongs to the
// status, so it is copied into a string before the release.
std::expected<void, std::string> OnnxRuntime::check(void* status) const {
  if (!status) return {};
  const char* message = api_->get_error_message(status);
  std::string text = message ? message : "ONNX Runtime error";
  api_->release_status(status);
  return std::unexpected(std::move(text));
}

// Shows that the status slots of the table fit the loaded library: a status made with code 2 and
// the text "x" must give back exactly these. The comparison comes before the release because the
// text read back lives inside the status.
std::expected<void, std::string> OnnxRuntime::status_round_trip(int code, const std::string& message) const {
  void* status = api_->create_status(code, message.c_str());
  if (!status) return std::unexpected("no status created");
  const int read_code = api_->get_error_code(status);
  const char* read_message = api_->get_error_message(status);
  const bool same = read_code == code && read_message && message == read_message;
  api_->release_status(status);
  if (!same) return std::unexpected("status read back differs");
  return {};
}

std::expected<std::unique_ptr<OnnxSession>, std::string> OnnxRuntime::open_session(
    const std::filesystem::path& model) {
  // Needed only while the session is being created, so they are released on return, also when
  // creation fails.
  OwnedSessionOptions options(*api_);
  ZCHECK(check(api_->create_session_options(options.out())));
  void* session = nullptr;
  ZCHECK(check(api_->create_session(env_, model.c_str(), options.get(), &session)));
  // The session keeps the runtime alive.
  return std::unique_ptr<OnnxSession>(new OnnxSession(shared_from_this(), session));
}

// This body runs before the members are destroyed, so the runtime and its environment still exist
// while the session is released.
OnnxSession::~OnnxSession() {
  if (session_) runtime_->api_->release_session(session_);
}

// Errors are not reported: if the allocator or the count cannot be had, the list is empty.
std::vector<std::string> OnnxSession::names(bool inputs) const {
  const OrtFunctions& api = *runtime_->api_;
  std::vector<std::string> names;
  void* allocator = nullptr;
  if (!runtime_->check(api.get_allocator_with_default_options(&allocator))) return names;
  size_t count = 0;
  auto counted = runtime_->check(inputs ? api.session_get_input_count(session_, &count)
                                        : api.session_get_output_count(session_, &count));
  if (!counted) return names;
  for (size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    auto read = runtime_->check(inputs ? api.session_get_input_name(session_, i, allocator, &name)
                                       : api.session_get_output_name(session_, i, allocator, &name));
    // An unreadable name is left out, so a position in the list need not equal the model's own
    // index.
    if (!read || !name) continue;
    // Copied first, because the runtime allocated the text and it goes back to the same allocator
    // on the next line.
    names.emplace_back(name);
    (void)runtime_->check(api.allocator_free(allocator, name));
  }
  return names;
}

std::vector<std::string> OnnxSession::input_names() const {
  return names(true);
}

std::vector<std::string> OnnxSession::output_names() const {
  return names(false);
}

std::expected<FloatTensor, std::string> OnnxSession::run(std::span<const Int64Input> inputs,
                                                         const char* output_name) {
  const OnnxRuntime& rt = *runtime_;
  const OrtFunctions& api = *rt.api_;
  // Held by pointer because Owned can be neither copied nor moved, which a growing vector would
  // require.
  std::vector<std::unique_ptr<OwnedValue>> owned;
  std::vector<const void*> values;
  std::vector<const char*> names;
  for (const Int64Input& input : inputs) {
    owned.push_back(std::make_unique<OwnedValue>(api));
    // The runtime only reads input tensors; the data is not copied.
    void* data = const_cast<int64_t*>(input.values.data());
    // The size is in bytes, the shape in elements: a [2, 5] input has 10 values and 80 bytes.
    if (auto made = rt.check(api.create_tensor_with_data(rt.cpu_memory_, data, input.values.size_bytes(),
                                                         input.shape.data(), input.shape.size(),
                                                         ELEMENT_INT64, owned.back()->out()));
        !made) {
      return std::unexpected(made.error());
    }
    // Values and names run in parallel: the runtime pairs the tensor at one position with the name
    // at the same position.
    values.push_back(owned.back()->get());
    names.push_back(input.name);
  }

  // Passed in as null, which tells the runtime to allocate the output itself. Declared after the
  // inputs, it is released before them.
  OwnedValue output(api);
  if (auto ran = rt.check(api.run(session_, nullptr, names.data(), values.data(), values.size(), &output_name,
                                  1, output.out()));
      !ran) {
    return std::unexpected(ran.error());
  }
  // The result is copied out before output and the input tensors are released at the end of this
  // function.
  return read_float_tensor(rt, output.get(), output_name);
}

}  // namespace zaltrin::embeddings
