/*
 * Unpacks embedded front-end files by key and names content types by extension. The two functions
 * share no state. Unpacking streams through a fixed buffer, because a record does not carry its
 * unpacked size.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace zaltrin::shell {

std::optional<std::string> asset_bytes(std::span<const AssetRecord> table, std::string_view key) {
  for (const auto& record : table) {
    // Keys are compared exactly and the first match decides: if it does not unpack, no later
    // record is tried.
    if (record.key != key) continue;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const uint8_t* next_in = record.packed.data();
    size_t avail_in = record.packed.size();
    std::array<uint8_t, 65536> buffer;
    BrotliDecoderResult result;
    // The whole input is offered at once, so a further round is needed only when the buffer fills:
    // 150000 bytes come out as 65536, 65536 and 18928.
    do {
      uint8_t* next_out = buffer.data();
      size_t avail_out = buffer.size();
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    // A truncated record ends the loop asking for more input; it counts as a failure, and the
    // partial output is dropped.
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
      // audio files the player loads through the asset protocol
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".flac", "audio/flac"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".webm", "audio/webm"},
      {".wma", "audio/x-ms-wma"},
      {".mp4", "video/mp4"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.b/name" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  for (char& c : ext) {
    // Only ASCII letters are folded, whatever the locale, so ".WAV" finds ".wav".
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [e, type] : TYPES) {
    // The view refers to the static table, not to ext, so it stays valid after the return.
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace zaltrin::shell
