/*
 * Fills a table of function pointers from a shared library, then compares the library's record
 * sizes with this program's. The table must be loaded first, because the comparison calls through
 * it. It must also succeed before a record is handed over, since a differing size would have both
 * sides reading fields at different places.
 */
#include "transcribe/transcribe_api.h"

#include <fmt/format.h>

#include <utility>

#include "common/library.h"

namespace zaltrin::engines::transcribe {

std::expected<Api, std::string> load_api() {
  auto library = Library::open(program_dir() / "libtranscribe.so");
  if (!library) return std::unexpected(library.error());
  Api api{};
  Binder need(*library);
  need(api.version, "transcribe_version");
  need(api.struct_size, "transcribe_abi_struct_size");
  need(api.status_string, "transcribe_status_string");
  need(api.log_set, "transcribe_log_set");
  need(api.init_backends, "transcribe_init_backends");
  need(api.model_load_params_init, "transcribe_model_load_params_init");
  need(api.session_params_init, "transcribe_session_params_init");
  need(api.run_params_init, "transcribe_run_params_init");
  need(api.open, "transcribe_open");
  need(api.close, "transcribe_close");
  need(api.get_model, "transcribe_get_model");
  need(api.model_backend, "transcribe_model_backend");
  need(api.run, "transcribe_run");
  need(api.full_text, "transcribe_full_text");
  need(api.n_segments, "transcribe_n_segments");
  need(api.get_segment, "transcribe_get_segment");
  need(api.n_words, "transcribe_n_words");
  need(api.get_word, "transcribe_get_word");
  need(api.n_tokens, "transcribe_n_tokens");
  need(api.get_token, "transcribe_get_token");
  // One look after the last lookup covers them all; on an error the table is dropped, not
  // returned.
  if (!need.result()) return std::unexpected(need.result().error());
  return api;
}

std::expected<void, std::string> check_layouts(const Api& api) {
  // A further record shared with the library needs its own row here, or its size goes unchecked.
  const std::pair<int, size_t> declared[] = {
      {ABI_MODEL_LOAD_PARAMS, sizeof(ModelLoadParams)},
      {ABI_SESSION_PARAMS, sizeof(SessionParams)},
      {ABI_RUN_PARAMS, sizeof(RunParams)},
      {ABI_SEGMENT, sizeof(Segment)},
      {ABI_WORD, sizeof(Word)},
      {ABI_TOKEN, sizeof(Token)},
  };
  for (const auto& [record, size] : declared) {
    // ModelLoadParams takes 8 + 4 + 4 (padding) + 8 = 24 bytes on 64-bit Linux, so an answer of 32
    // ends the check here.
    if (const size_t actual = api.struct_size(record); actual != size) {
      return std::unexpected(
          fmt::format("libtranscribe.so {}: record {} has {} bytes, this program expects {}", api.version(),
                      record, actual, size));
    }
  }
  return {};
}

}  // namespace zaltrin::engines::transcribe
