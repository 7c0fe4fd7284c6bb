/*
 * Checks the DOCX and JSON exports at several depths: the paragraph list, the document XML, the
 * zip package, the written file, and what LibreOffice makes of it. For DOCX, the regex reader
 * below turns the XML back into paragraphs of runs, so that a layout can be compared as plain
 * data. JSON is compared as exact text, so key order, indentation and escapes are part of what is
 * held fixed. Golden files and sample jobs come from the fixtures, and files are written to
 * temporary folders.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "export/docx_writer.h"
#include "export/json_export.h"
#include "export/labels.h"
#include "export_fixtures.h"
#include "support/audio_fixtures.h"
#include "support/temp_dir.h"
#include "support/zip_packs.h"

namespace zaltrin::exports {
namespace {

using namespace exports::test;
using storage::Segment;
using summarize::Summary;
using zaltrin::test::read_file;
using zaltrin::test::TempDir;

// ---- DOCX ---------------------------------------------------------------------------------------

// One run as a reader of word/document.xml sees it.
struct Run {
  std::string text;
  bool bold = false;
  // Word counts font sizes in half points, so 32 is 16 pt and 26 is 13 pt.
  int size_half_points = 0;  // 0: none set
  // Comparing the nested vectors with EXPECT_EQ needs this.
  bool operator==(const Run&) const = default;
};
using Paragraphs = std::vector<std::vector<Run>>;

// "&amp;" has to come last. "&amp;lt;" stands for the text "&lt;"; with the ampersand decoded
// first, the later "&lt;" pass would turn it into "<".
std::string xml_unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    // The search goes on one past the replaced character, so a decoded "&" is not read again as
    // the start of an entity: "&amp;amp;" becomes "&amp;" and stops there.
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::strlen(entity), plain);
    }
  }
  return text;
}

// The paragraphs and runs of a document.xml, every paragraph checked for its 6 pt spacing after.
Paragraphs read_paragraphs(const std::string& xml) {
  // Matches as little as possible, to end at the first closing tag. The class [\s\S] is used
  // because a dot does not match line breaks, which paragraph texts may hold.
  static const std::regex paragraph_re("<w:p>([\\s\\S]*?)</w:p>");
  // Only a run written in exactly this shape is seen. One with other markup is skipped and shows
  // up as a missing run in the comparison.
  static const std::regex run_re(
      "<w:r>(?:<w:rPr>(.*?)</w:rPr>)?<w:t xml:space=\"preserve\">([^<]*)</w:t></w:r>");
  // The back-reference asks for the same size in w:sz and w:szCs (the one for complex scripts). If
  // they differ, no size is read and the run keeps 0.
  static const std::regex size_re("<w:sz w:val=\"(\\d+)\"/><w:szCs w:val=\"\\1\"/>");
  Paragraphs paragraphs;
  for (std::sregex_iterator p(xml.begin(), xml.end(), paragraph_re), end; p != end; ++p) {
    // Must be a named string: the run iterator below keeps pointing into it while it advances.
    const std::string inner = (*p)[1];
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(inner.starts_with("<w:pPr><w:spacing w:after=\"120\"/></w:pPr>")) << inner;
    std::vector<Run> runs;
    for (std::sregex_iterator r(inner.begin(), inner.end(), run_re); r != end; ++r) {
      const std::string properties = (*r)[1];
      // Bold counts only when both the plain and the complex-script marks are there, in this
      // order.
      Run run{xml_unescape((*r)[2]), properties.find("<w:b/><w:bCs/>") != std::string::npos, 0};
      std::smatch size;
      if (std::regex_search(properties, size, size_re)) run.size_half_points = std::stoi(size[1]);
      runs.push_back(run);
    }
    paragraphs.push_back(runs);
  }
  return paragraphs;
}

// A size of 0 expects a bold run that sets no size of its own, as in headlines and the time before
// a transcript text.
Run bold(std::string text, int size = 0) {
  return {std::move(text), true, size};
}
Run plain(std::string text) {
  return {std::move(text), false, 0};
}

// A package without the part gives an empty string, which reads as no paragraphs, so the caller's
// comparison fails instead of crashing.
std::string document_xml_of(const std::filesystem::path& docx) {
  for (auto& [name, data] : zaltrin::test::read_zip(read_file(docx))) {
    if (name == "word/document.xml") return data;
  }
  return "";
}

TEST(DocxExport, WorkedExampleHasTheLayoutOfElevenParagraphs) {
  TempDir dir;
  const auto path = dir / "Interview 3.docx";
  ASSERT_TRUE(
      write_docx(path, interview_job(), two_paragraphs(), budget_summary(), ENGLISH_LABELS, "Interview 3"));
  // In a transcript line, time and speaker share one bold run with two spaces after each, and the
  // text follows as a separate plain run. Key points and follow-ups are both written as bullets.
  const Paragraphs expected = {
      {bold("Interview 3", 32)},
      {plain("Date: 2024-03-07 · Duration: 05:07 · Format: 44.1 kHz, 16 bit, stereo")},
      {bold("Summary", 26)},
      {bold("Budget agreed")},
      {plain("We discussed the budget.")},
      {plain("• Cost")},
      {plain("• Timing")},
      {plain("Mentioned: Anna, Boris")},
      {bold("Transcript", 26)},
      {bold("00:00  Speaker 1  "), plain("Hello.")},
      {bold("00:12  Anna  "), plain("Hi.")},
  };
  EXPECT_EQ(read_paragraphs(document_xml_of(path)), expected);
}

// An empty body must still give a complete package. Relationships lead a reader from "_rels/.rels"
// to the document, so the target there and the part's name have to agree.
TEST(DocxExport, PackageHoldsContentTypesFirstThenRelationshipsAndTheDocument) {
  auto package = docx_package({});
  ASSERT_TRUE(package.has_value()) << package.error();
  const auto parts = zaltrin::test::read_zip(*package);
  // Stops the test before the indexing below could run past the end; further parts after the first
  // three are allowed.
  ASSERT_GE(parts.size(), 3u);
  EXPECT_EQ(parts[0].first, "[Content_Types].xml");
  EXPECT_NE(parts[0].second.find("PartName=\"/word/document.xml\""), std::string::npos);
  EXPECT_EQ(parts[1].first, "_rels/.rels");
  EXPECT_NE(parts[1].second.find("Target=\"word/document.xml\""), std::string::npos);
  EXPECT_EQ(parts[2].first, "word/document.xml");
  EXPECT_NE(parts[2].second.find("<w:sectPr>"), std::string::npos);
}

TEST(DocxExport, BodyVariants) {
  // With the creation time alone, the line under the title is just the date in each case.
  storage::Job job;
  job.created_at = MARCH_7_2024_MS;
  struct Case {
    const char* what;
    std::vector<Segment> segments;
    std::optional<Summary> summary;
    const ExportLabels& labels;
    Paragraphs body;
  };
  // Summary fields go in the order headline, summary, key points, people, follow-ups. The text is
  // split at blank lines and each piece trimmed: "First." and "Second.\nSame piece." remain, the
  // single line break stays inside its piece, and the piece holding one space disappears. Empty
  // fields give no paragraph, but the heading stays whenever a summary is present. A segment
  // without a speaker shows its time only.
  const Case cases[] = {
      {"no summary, no speech",
       {},
       std::nullopt,
       ENGLISH_LABELS,
       {{bold("T", 32)},
        {plain("Date: 2024-03-07")},
        {bold("Transcript", 26)},
        {plain("No speech recognized")}}},
      {"summary pieces between blank lines, trimmed",
       {{65000, 66000, "text", std::nullopt}},
       Summary{"", "First.\n\n\nSecond.\nSame piece.\n\n \n\n", {}, {}, {"Call"}},
       ENGLISH_LABELS,
       {{bold("T", 32)},
        {plain("Date: 2024-03-07")},
        {bold("Summary", 26)},
        {plain("First.")},
        {plain("Second.\nSame piece.")},
        {plain("• Call")},
        {bold("Transcript", 26)},
        {bold("01:05  "), plain("text")}}},
      {"key points right after the heading",
       {},
       Summary{"", "", {"One"}, {}, {}},
       ENGLISH_LABELS,
       {{bold("T", 32)},
        {plain("Date: 2024-03-07")},
        {bold("Summary", 26)},
        {plain("• One")},
        {bold("Transcript", 26)},
        {plain("No speech recognized")}}},
      {"Russian",
       {{0, 1, "Да", "speaker_00"}},
       Summary{"", "\n\n", {}, {"Анна"}, {}},
       RUSSIAN_LABELS,
       {{bold("T", 32)},
        {plain("Дата: 2024-03-07")},
        {bold("Конспект", 26)},
        {plain("Упоминаются: Анна")},
        {bold("Транскрипт", 26)},
        {bold("00:00  Спикер 1  "), plain("Да")}}},
  };
  for (const auto& c : cases) {
    // Goes from body to XML in memory, without zip or file, so a failure here lies in the layout
    // or the XML text.
    const auto xml = docx_document_xml(docx_body(job, c.segments, c.summary, c.labels, "T"));
    EXPECT_EQ(read_paragraphs(xml), c.body) << c.what;
  }
}

// Characters that XML 1.0 cannot carry would make the whole document unreadable.
TEST(DocxExport, TextIsEscapedAndWhatXmlCannotCarryIsDropped) {
  // The length 16 takes in the literal's closing zero byte after the 15 visible ones, so NUL is
  // among the characters that must be dropped.
  const std::vector<DocxParagraph> body = {
      {{DocxRun{"  a <b> & \"c\" 'd'  "}}},
      {{DocxRun{std::string("x\x01y\x1f\tz\n\r\xEF\xBF\xBE\xEF\xBF\xBF!", 16)}}},
      {{DocxRun{"bad \xC3 utf \xFF end"}}},
  };
  const std::string xml = docx_document_xml(body);
  // Searching from the tag's ">" to "</w:t>" pins the whole text, outer spaces included.
  EXPECT_NE(xml.find(">  a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;  </w:t>"), std::string::npos) << xml;
  EXPECT_NE(xml.find(">xy\tz\n\r!</w:t>"), std::string::npos) << xml;
  // Broken UTF-8 is treated differently from forbidden characters: each bad byte is replaced by
  // U+FFFD, not removed.
  EXPECT_NE(xml.find(">bad \xEF\xBF\xBD utf \xEF\xBF\xBD end</w:t>"), std::string::npos) << xml;
}

// LibreOffice reads the worked example as the eleven lines a reader sees.
TEST(DocxExport, LibreOfficeReadsTheWorkedExampleBack) {
  if (!std::filesystem::exists("/usr/bin/soffice"))
    GTEST_SKIP() << "soffice is not installed (scripts/setup)";
  TempDir dir;
  const auto docx = dir / "example.docx";
  ASSERT_TRUE(
      write_docx(docx, interview_job(), two_paragraphs(), budget_summary(), ENGLISH_LABELS, "Interview 3"));
  // A profile of its own keeps the conversion apart from the user's settings and from a
  // LibreOffice that is already running.
  const std::string profile = "-env:UserInstallation=file://" + (dir / "profile").string();
  ASSERT_TRUE(
      zaltrin::test::run_tool({"/usr/bin/soffice", profile, "--headless", "--convert-to",
                               "txt:Text (encoded):UTF8", "--outdir", dir.path().string(), docx.string()}));
  std::string text = read_file(dir / "example.txt");
  // The byte order mark and carriage returns depend on the converter, not on the document, so they
  // are removed before comparing.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  std::erase(text, '\r');
  EXPECT_EQ(text, read_file(golden("worked_example.docx.txt")));
}

// ---- JSON ---------------------------------------------------------------------------------------

TEST(JsonExport, WorkedExampleMatchesTheGoldenFile) {
  storage::Job job;
  job.source_path = "/rec/Interview 3.m4a";
  job.created_at = MARCH_7_2024_MS;
  job.duration_ms = 3000;
  job.sample_rate = 16000;
  job.channels = 1;
  job.bits_per_sample = 16;
  // The comparison is byte for byte, so a change in white space or key order fails as well.
  EXPECT_EQ(json_export_text(job, {{0, 1500, "Hi", "speaker_00"}}, std::nullopt),
            read_file(golden("worked_example.json")));
}

TEST(JsonExport, NullsEmptyListsEscapesAndForeignBytes) {
  storage::Job job;
  job.source_path = "/rec/\xff.wav";  // a Linux file name need not be UTF-8
  job.created_at = -5;
  const std::string text = json_export_text(
      job, {{1, 2, "line\nbreak\ttab \"quoted\" \\ / \x01 Привет", std::nullopt}}, Summary{});
  // Unknown job values are written as null and not left out, so each key is present. The summary's
  // keys use underscores while the others are in camel case; programs that read the file depend on
  // both spellings.
  const std::string expected =
      "{\n"
      "  \"file\": \"/rec/\xEF\xBF\xBD.wav\",\n"
      "  \"createdAt\": -5,\n"
      "  \"durationMs\": null,\n"
      "  \"sampleRate\": null,\n"
      "  \"channels\": null,\n"
      "  \"bitsPerSample\": null,\n"
      "  \"summary\": {\n"
      "    \"headline\": \"\",\n"
      "    \"summary\": \"\",\n"
      "    \"key_points\": [],\n"
      "    \"people\": [],\n"
      "    \"follow_ups\": []\n"
      "  },\n"
      "  \"segments\": [\n"
      "    {\n"
      "      \"startMs\": 1,\n"
      "      \"endMs\": 2,\n"
      "      \"text\": \"line\\nbreak\\ttab \\\"quoted\\\" \\\\ / \\u0001 Привет\",\n"
      "      \"speaker\": null\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(text, expected);
  // An empty list stays on one line as [], while a filled one puts each item on its own line,
  // indented two spaces deeper than its key.
  EXPECT_NE(json_export_text(job, {}, std::nullopt).find("  \"segments\": []\n}"), std::string::npos);
  const std::string with_lists = json_export_text(job, {}, Summary{"H", "S", {"a", "b"}, {}, {"c"}});
  EXPECT_NE(
      with_lists.find("    \"key_points\": [\n      \"a\",\n      \"b\"\n    ],\n    \"people\": [],\n"),
      std::string::npos)
      << with_lists;
}

}  // namespace
}  // namespace zaltrin::exports
