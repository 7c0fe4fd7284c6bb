// JSON extraction of summary answers: a JSON-mode summary (summarize_transcript, one pass) whose
// stand-in llama-cli prints a short well-formed answer, against the same summary with answers of about
// 10 KB shaped to make a span search work hard (braces in every form, nested, in strings, unbalanced).
// Prints each run's median time beside the short answer's and their ratio (target: at most 2), then the
// extraction alone (parse_summary_output) for each answer.
//
//   bench_summary_json [runs=5]
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#include "summarize/llama_runner.h"
#include "summarize/output_cleanup.h"
#include "summarize/summary_driver.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/temp_dir.h"

namespace {

using namespace zaltrin;
constexpr size_t ANSWER_BYTES = 10'000;

std::string repeated(const std::string& piece, size_t bytes = ANSWER_BYTES) {
  std::string out;
  while (out.size() + piece.size() <= bytes) out += piece;
  return out;
}

// An object without a headline, a summary or key points, only people: read as a span, then leniently.
std::string people_list() {
  std::string out = R"({"headline":"","summary":"","key_points":[],"people":[)";
  for (int i = 0; out.size() < ANSWER_BYTES - 20; ++i) out += fmt::format(R"("Имя{}",)", i);
  return out + R"("Иван"]})";
}

struct Answer {
  std::string name;
  std::string text;
};

std::vector<Answer> answers() {
  const std::string good =
      R"({"headline":"Бюджет на квартал","summary":"Команда обсудила бюджет. Решили перенести запуск. )"
      R"(Анна готовит отчёт.","key_points":["Бюджет утверждён","Запуск в марте","Отчёт к пятнице"],)"
      R"("people":["Анна","Иван Петров"],"follow_ups":["Анна пришлёт отчёт"]})";
  const std::string empty_object =
      R"({"headline":"","summary":"","key_points":[],"people":[],"follow_ups":[]})";
  std::vector<Answer> list = {
      {"short answer", good},
      {"brace pairs in prose", repeated("so {x} and {y} ")},
      {"opens then closes", std::string(ANSWER_BYTES / 2, '{') + std::string(ANSWER_BYTES / 2, '}')},
      {"closes then opens", std::string(ANSWER_BYTES / 2, '}') + std::string(ANSWER_BYTES / 2, '{')},
      {"empty objects", repeated(empty_object + " ")},
      {"nested objects", repeated(R"({"a":)", ANSWER_BYTES / 2) + "1" + repeated("}", ANSWER_BYTES / 2)},
      {"braces in strings",
       R"({"headline":"H","summary":")" + repeated(R"(\"{}\" {\"a\":\"}\"} )") + R"("} })"},
      {"a long people list", people_list()},
      {"answer then noise", good + repeated(" {bad} }{ \"{\" ")},
      {"noise then answer", repeated(" {bad} }{ \" ") + good},
  };
  return list;
}

class Runner {
 public:
  Runner() {
    test::write_file(files_ / "model.gguf", "gguf");
    request_.model = files_ / "model.gguf";
    request_.text = "Команда обсудила бюджет на квартал и перенесла запуск.";
    request_.language = "ru";
  }

  // The median seconds of a whole summary whose program prints `answer`.
  double summary_seconds(const std::string& answer, int runs) {
    test::install_fake_engine(app_.resource_dir() / summarize::LLAMA_DIR, summarize::LLAMA_EXE,
                              test::fake::scenario({test::fake::out(answer)}));
    request_.program = summarize::llama_exe_path(app_);
    return bench::median_ms(
               [&] {
                 std::atomic<bool> cancel{false};
                 auto result = summarize::summarize_transcript(request_, cancel);
                 if (!result && result.error().kind != summarize::SummaryFailure::BadOutput)
                   fmt::print("summary failed: {}\n", result.error().text);
               },
               runs) /
           1000.0;
  }

 private:
  test::FakeApp app_;
  test::TempDir files_;
  summarize::SummaryRequest request_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::vector<Answer> list = answers();
  Runner runner;
  const double short_seconds = runner.summary_seconds(list.front().text, runs);
  fmt::print("summary with the stand-in llama-cli, {} ({} bytes): {:.3f} s\n", list.front().name,
             list.front().text.size(), short_seconds);
  double worst = 0;
  for (size_t i = 1; i < list.size(); ++i) {
    const double seconds = runner.summary_seconds(list[i].text, runs);
    worst = std::max(worst, seconds / short_seconds);
    fmt::print("summary, {} ({} bytes): {:.3f} s, short answer {:.3f} s, ratio {:.2f}\n", list[i].name,
               list[i].text.size(), seconds, short_seconds, seconds / short_seconds);
    std::fflush(stdout);
  }
  fmt::print("worst ratio to the short answer: {:.2f}\n", worst);
  for (const auto& answer : list) {
    const double ms = bench::median_ms([&] { (void)summarize::parse_summary_output(answer.text); }, runs);
    fmt::print("parse_summary_output alone, {}: {:.3f} ms\n", answer.name, ms);
  }
  return 0;
}
