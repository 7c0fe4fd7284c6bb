/*
 * Checks the plain-text and Markdown renderings of a job, its segments and an optional summary.
 * The worked examples share fixtures and are held against golden files, while tables of small
 * cases compare whole strings, so a lost blank line or separator fails too. The last test goes
 * through the functions that write to a path and expects the same golden text from them.
 */
#include <gtest/gtest.h>

#include "export/labels.h"
#include "export/text_writers.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace zaltrin::exports {
namespace {

using namespace exports::test;
using storage::Segment;
using summarize::Summary;
using zaltrin::test::read_file;

// One export's inputs and the whole text expected of them.
struct Case {
  const char* what;
  std::vector<Segment> segments;
  // nullopt leaves the summary section out, while a default Summary still gets its heading with
  // nothing under it.
  std::optional<Summary> summary;
  std::string text;
};

// A job that knows only its date.
storage::Job dated_job() {
  // With no duration or audio format set, the expected header shrinks to the single date line.
  storage::Job job;
  job.created_at = MARCH_7_2024_MS;
  return job;
}

TEST(PlainTextExport, WorkedExampleMatchesTheGoldenFile) {
  EXPECT_EQ(plain_text_export(interview_job(), two_paragraphs(), budget_summary(), ENGLISH_LABELS),
            read_file(golden("worked_example.txt")));
}

TEST(MarkdownExport, WorkedExampleMatchesTheGoldenFile) {
  EXPECT_EQ(
      markdown_export(interview_job(), two_paragraphs(), budget_summary(), ENGLISH_LABELS, "Interview 3"),
      read_file(golden("worked_example.md")));
}

TEST(PlainTextExport, EdgeCases) {
  const storage::Job job = dated_job();
  // A missing speaker gives "[01:05] text", but an empty one keeps the colon: "[01:10] : x".
  // speaker_07 becomes "Speaker 1", so the number does not come from the id, and the empty speaker
  // before it uses none up. Hours appear once needed: 3600000 ms is "1:00:00", 65000 ms is
  // "01:05".
  const Case cases[] = {
      {"no speech", {}, std::nullopt, "Date: 2024-03-07\n\nNo speech recognized\n"},
      {"empty summary", {}, Summary{}, "Date: 2024-03-07\n\nSummary:\n\nNo speech recognized\n"},
      {"follow-ups and a text with blank lines",
       {},
       Summary{"", "One.\n\nTwo.", {}, {}, {"Call Anna"}},
       "Date: 2024-03-07\n\nSummary:\nOne.\n\nTwo.\n\nAgreements:\n- Call Anna\n\nNo speech recognized\n"},
      {"no speaker, an empty speaker, an hour in",
       {{65000, 66000, "text", std::nullopt},
        {70000, 71000, "x", ""},
        {3600000, 3601000, "late", "speaker_07"}},
       std::nullopt,
       "Date: 2024-03-07\n\n[01:05] text\n[01:10] : x\n[1:00:00] Speaker 1: late\n"},
      {"nothing escaped",
       {{0, 1, "*a* <b> & `c`", "# Boss"}},
       std::nullopt,
       "Date: 2024-03-07\n\n[00:00] # Boss: *a* <b> & `c`\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plain_text_export(job, c.segments, c.summary, ENGLISH_LABELS), c.text) << c.what;
  EXPECT_TRUE(plain_text_export(job, {}, std::nullopt, RUSSIAN_LABELS).starts_with("Дата: 2024-03-07\n"));
  EXPECT_TRUE(plain_text_export(job, {}, std::nullopt, RUSSIAN_LABELS).ends_with("\nРечь не распознана\n"));
}

TEST(MarkdownExport, EdgeCases) {
  const storage::Job job = dated_job();
  // Unlike plain text, the transcript has a heading even when there is no speech. An empty speaker
  // still leaves the " · " separator inside the bold part, and a missing one drops it.
  const Case cases[] = {
      {"no speech", {}, std::nullopt, "# T\n\n- Date: 2024-03-07\n\n## Transcript\n\nNo speech recognized\n"},
      {"empty summary",
       {},
       Summary{},
       "# T\n\n- Date: 2024-03-07\n\n## Summary\n\n## Transcript\n\nNo speech recognized\n"},
      {"follow-ups",
       {},
       Summary{"", "", {}, {}, {"Call Anna", "Send **it**"}},
       "# T\n\n- Date: 2024-03-07\n\n## Summary\n\n### Agreements\n\n- Call Anna\n- Send **it**\n\n## "
       "Transcript\n\n"
       "No speech recognized\n"},
      {"no speaker, an empty speaker",
       {{65000, 66000, "text", std::nullopt}, {70000, 71000, "x", ""}},
       std::nullopt,
       "# T\n\n- Date: 2024-03-07\n\n## Transcript\n\n**01:05** — text\n\n**01:10 · ** — x\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(markdown_export(job, c.segments, c.summary, ENGLISH_LABELS, "T"), c.text) << c.what;
  }
  const std::string russian =
      markdown_export(job, {{0, 1, "Привет", "speaker_00"}},
                      Summary{"", "", {"Цена"}, {"Анна"}, {"Позвонить"}}, RUSSIAN_LABELS, "Запись");
  // Each piece is searched for separately, so this checks the translated wording but not the order
  // of sections.
  for (const char* line : {"## Конспект\n", "### Главное\n", "### Договорённости\n", "## Транскрипт\n",
                           "**Упоминаются:** Анна\n", "**00:00 · Спикер 1** — Привет\n"}) {
    EXPECT_NE(russian.find(line), std::string::npos) << line;
  }
}

TEST(TextWriters, WriteTheWholeTextAndReplaceAnEarlierFile) {
  zaltrin::test::TempDir dir;
  const auto path = dir / "x.txt";
  // Old content to be replaced: any "z" surviving past the end of the new text would break the
  // comparison below.
  zaltrin::test::write_file(path, std::string(10000, 'z'));
  ASSERT_TRUE(write_plain_text(path, interview_job(), two_paragraphs(), budget_summary(), ENGLISH_LABELS));
  EXPECT_EQ(read_file(path), read_file(golden("worked_example.txt")));
  ASSERT_TRUE(write_markdown(dir / "x.md", interview_job(), {}, std::nullopt, ENGLISH_LABELS, "T"));
  EXPECT_TRUE(read_file(dir / "x.md").ends_with("## Transcript\n\nNo speech recognized\n"));

  // The writer does not create a missing parent folder; it returns the system's error text
  // instead.
  auto failed =
      write_plain_text(dir / "missing" / "x.txt", interview_job(), {}, std::nullopt, ENGLISH_LABELS);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zaltrin::exports
