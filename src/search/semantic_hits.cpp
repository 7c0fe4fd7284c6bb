// The stored vectors read and scored, and the semantic hits' snippets and JSON form.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "search/semantic_search.h"
#include "util/unicode_text.h"

namespace zaltrin::search {
namespace {

using util::Json;

constexpr std::string_view ELLIPSIS = "\u2026";

}  // namespace

float window_score(std::span<const float> query, std::span<const float> window) {
  float sum = 0.0f;
  const size_t n = std::min(query.size(), window.size());
  for (size_t i = 0; i < n; ++i) sum += query[i] * window[i];
  return sum;
}

std::vector<float> decode_vector(std::span<const uint8_t> bytes) {
  std::vector<float> out(bytes.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<uint32_t>(bytes[4 * i + b]) << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::string semantic_snippet(std::string_view text) {
  const std::string_view head = util::first_chars(text, SEMANTIC_SNIPPET_CHARS);
  std::string out(head);
  if (head.size() < text.size()) out.append(ELLIPSIS);
  return out;
}

Json semantic_job_hit_to_json(const SemanticJobHit& hit) {
  Json out = Json::object();
  out["startMs"] = hit.start_ms;
  out["endMs"] = hit.end_ms;
  out["text"] = hit.text;
  if (std::isfinite(hit.score)) {
    // The shortest decimal of the f32, held as the double it reads as (whose shortest form it is).
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, hit.score);
    double value = hit.score;
    std::from_chars(buffer, end, value);
    out["score"] = value;
  } else {
    out["score"] = nullptr;
  }
  return out;
}

Json semantic_job_hits_to_json(const std::vector<SemanticJobHit>& hits) {
  Json out = Json::array();
  for (const SemanticJobHit& hit : hits) out.push_back(semantic_job_hit_to_json(hit));
  return out;
}

}  // namespace zaltrin::search
