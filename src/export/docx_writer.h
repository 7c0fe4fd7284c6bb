#pragma once
// The DOCX export: the Markdown export's content as a Word document. The body is built as a list of
// paragraphs and runs, written as WordprocessingML and packed into a zip archive in memory; the file is
// touched only when the whole package is ready.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/labels.h"
#include "storage/db/job.h"
#include "storage/transcripts/segment.h"
#include "summarize/summary.h"

namespace zaltrin::exports {

inline constexpr int DOCX_SPACING_AFTER_TWIPS = 120;  // 6 pt after every paragraph
inline constexpr int DOCX_TITLE_HALF_POINTS = 32;     // 16 pt
inline constexpr int DOCX_HEADING_HALF_POINTS = 26;   // 13 pt

struct DocxRun {
  std::string text;
  bool bold = false;
  std::optional<int> size_half_points;

  bool operator==(const DocxRun&) const = default;
};

struct DocxParagraph {
  std::vector<DocxRun> runs;

  bool operator==(const DocxParagraph&) const = default;
};

// The document body: title, one meta line, the summary when given, the transcript heading and the
// transcript's paragraphs (or the no-speech line).
std::vector<DocxParagraph> docx_body(const storage::Job& job, const std::vector<storage::Segment>& segments,
                                     const std::optional<summarize::Summary>& summary,
                                     const ExportLabels& labels, std::string_view title);

// word/document.xml of the body. Run texts keep their spaces; characters XML cannot carry (control
// characters other than tab, line feed and carriage return, U+FFFE, U+FFFF) are dropped and ill-formed
// UTF-8 becomes U+FFFD.
std::string docx_document_xml(const std::vector<DocxParagraph>& body);

// The whole package as the bytes of a zip archive, or libzip's error text.
[[nodiscard]] std::expected<std::string, std::string> docx_package(const std::vector<DocxParagraph>& body);

[[nodiscard]] std::expected<void, std::string> write_docx(const std::filesystem::path& path,
                                                          const storage::Job& job,
                                                          const std::vector<storage::Segment>& segments,
                                                          const std::optional<summarize::Summary>& summary,
                                                          const ExportLabels& labels, std::string_view title);

}  // namespace zaltrin::exports
