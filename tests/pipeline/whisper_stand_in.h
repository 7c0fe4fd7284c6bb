#pragma once
// What the stand-in whisper-cli of the pipeline tests does: a progress line and a two-segment English
// transcript in its JSON file.
#include "support/fake_engine.h"

namespace zaltrin::worker {

inline constexpr const char* WHISPER_RESULT =
    R"({"result": {"language": "en"}, "transcription": [)"
    R"({"offsets": {"from": 0, "to": 900}, "text": " Hello there."},)"
    R"({"offsets": {"from": 1000, "to": 1900}, "text": " Budget talk."}]})";

inline util::Json whisper_writes(const std::string& json = WHISPER_RESULT, int exit_code = 0) {
  namespace fake = test::fake;
  return fake::scenario({fake::err("progress = 50%"), fake::write_file("{after:-of}.json", json)}, exit_code);
}

}  // namespace zaltrin::worker
