#include "transcribe/transcript_output.h"

#include <fmt/format.h>

namespace zaltrin::engines::transcribe {
namespace {

std::string seconds(int64_t ms) {
  return fmt::format("{:.3f}", static_cast<double>(ms) / 1000.0);
}

void append_section(std::string& out, const char* key, const std::vector<TimedText>& entries) {
  out += fmt::format("{}\n", key);
  for (const auto& entry : entries)
    out += fmt::format("[{} -> {}] {}\n", seconds(entry.start_ms), seconds(entry.end_ms), entry.text);
}

}  // namespace

std::string transcript_output(const Transcript& transcript) {
  std::string out = fmt::format("backend: {}\n", transcript.backend);
  out += fmt::format("text: {}\n", transcript.text);
  append_section(out, "segments:", transcript.segments);
  append_section(out, "words:", transcript.words);
  append_section(out, "tokens:", transcript.tokens);
  out += fmt::format("realtime: {:.3f}\n", transcript.realtime);
  return out;
}

}  // namespace zaltrin::engines::transcribe
