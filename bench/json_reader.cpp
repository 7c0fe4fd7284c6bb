// The strict JSON reader (parse_json_strict), which reads every request and stored record: an object of
// n keys against the same bytes read as an array (each key an element of its own), for growing n, and a
// list of small records (a queue of jobs) against its array form. Prints the median time of each and
// their ratio (target: at most 2 at every size; the ratio must not grow with n).
//
//   bench_json_reader [runs=5]
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "bench_support.h"
#include "util/json_reader.h"

namespace {

using namespace zaltrin;

// {"k0000000":0,"k0000001":1,...}
std::string object_of_keys(size_t count) {
  std::string text = "{";
  for (size_t i = 0; i < count; ++i) text += fmt::format("{}\"k{:07}\":{}", i ? "," : "", i, i);
  return text + "}";
}

// An array of job-like records of a dozen keys each.
std::string list_of_records(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    text += fmt::format(
        R"({}{{"id":"0190f3a2-{:04}-7000-8000-000000000000","sourcePath":"/home/user/Записи/meeting {}.m4a",)"
        R"("sizeBytes":{},"status":"done","progress":1.0,"errorCode":null,"errorMessage":null,)"
        R"("startedAt":1733000000000,"durationMs":{},"sampleRate":48000,"channels":2,"stage":null}})",
        i ? "," : "", i % 10000, i, 1000000 + i, 600000 + i);
  }
  return text + "]";
}

// The same bytes with every object made an array.
std::string as_array(std::string text) {
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char& c = text[i];
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) in_string = !in_string;
    if (in_string) continue;
    if (c == '{') c = '[';
    if (c == '}') c = ']';
    if (c == ':') c = ',';
  }
  return text;
}

void compare(const std::string& name, const std::string& text, int runs) {
  const std::string array = as_array(text);
  auto read = [](const std::string& json) {
    if (!util::parse_json_strict(json)) std::abort();
  };
  const double object_ms = bench::median_ms([&] { read(text); }, runs);
  const double array_ms = bench::median_ms([&] { read(array); }, runs);
  fmt::print("{:<28} {:>9.1f} KB  object {:>9.2f} ms  array {:>9.2f} ms  ratio {:.2f}\n", name,
             static_cast<double>(text.size()) / 1024.0, object_ms, array_ms, object_ms / array_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  for (size_t keys : {1'000, 10'000, 80'000, 160'000})
    compare(fmt::format("one object of {} keys", keys), object_of_keys(keys), runs);
  for (size_t records : {100, 10'000})
    compare(fmt::format("{} records of 12 keys", records), list_of_records(records), runs);
  return 0;
}
