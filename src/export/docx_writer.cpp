/*
 * Builds a Word document in three stages: docx_body lays out title, facts, summary and transcript
 * as paragraphs of runs, docx_document_xml writes them as escaped XML, and docx_package adds the
 * fixed parts and zips all of it in memory. write_docx runs the stages and hands the finished
 * bytes to the file writer. The runs own their text, so the body does not depend on the job or
 * segments once built. Most of the care in the packing lies in who frees each libzip object, which
 * differs between success and failure.
 */
#include "export/docx_writer.h"

#include <fmt/format.h>
#include <zip.h>

#include <array>
#include <iterator>
#include <memory>

#include "export/content.h"
#include "util/files.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::exports {
namespace {

constexpr std::string_view BULLET = "• ";
constexpr std::string_view META_SEPARATOR = " · ";
constexpr std::string_view PARAGRAPH_BREAK = "\n\n";

DocxParagraph plain(std::string text) {
  return {{DocxRun{std::move(text)}}};
}

// Without a size the run is bold only and takes the default text size from STYLES; the summary's
// headline is made this way.
DocxParagraph heading(std::string_view text, std::optional<int> size_half_points) {
  return {{DocxRun{std::string(text), true, size_half_points}}};
}

// The summary text in pieces between blank lines; single line feeds stay inside a piece.
std::vector<std::string> summary_pieces(std::string_view text) {
  // Each round takes the text up to the next break, or all of it when no break is left. Four line
  // feeds in a row hold two breaks with an empty piece between them, which is dropped, so extra
  // blank lines add no empty paragraphs.
  std::vector<std::string> pieces;
  while (true) {
    const size_t end = text.find(PARAGRAPH_BREAK);
    auto piece = util::trim_unicode(text.substr(0, end));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + PARAGRAPH_BREAK.size());
  }
  return pieces;
}

// Empty parts of the summary leave no paragraph behind, but its heading is written in any case.
void append_summary(std::vector<DocxParagraph>& body, const summarize::Summary& summary,
                    const ExportLabels& labels) {
  body.push_back(heading(labels.summary, DOCX_HEADING_HALF_POINTS));
  if (!summary.headline.empty()) body.push_back(heading(summary.headline, std::nullopt));
  for (auto& piece : summary_pieces(summary.summary)) body.push_back(plain(std::move(piece)));
  for (const auto& point : summary.key_points) body.push_back(plain(fmt::format("{}{}", BULLET, point)));
  if (!summary.people.empty()) {
    body.push_back(plain(fmt::format("{}: {}", labels.mentioned, fmt::join(summary.people, ", "))));
  }
  for (const auto& item : summary.follow_ups) body.push_back(plain(fmt::format("{}{}", BULLET, item)));
}

void append_transcript(std::vector<DocxParagraph>& body, const std::vector<storage::Segment>& segments,
                       const ExportLabels& labels) {
  body.push_back(heading(labels.transcript, DOCX_HEADING_HALF_POINTS));
  if (segments.empty()) {
    body.push_back(plain(std::string(labels.no_speech)));
    return;
  }
  // The names found below are views into this map or into the segments' labels, so the map has to
  // live through the whole loop.
  const SpeakerNames names = speaker_display_names(segments, labels);
  for (auto& paragraph : group_paragraphs(segments)) {
    std::string head = export_clock(paragraph.start_ms);
    if (const auto name = speaker_display_name(paragraph.speaker, names))
      head = fmt::format("{}  {}", head, *name);
    // The clock and name form a bold run of their own, ending in two blanks that set them off from
    // the text: "00:05  Anna  " and then the words spoken. The text can be moved out because the
    // grouped paragraphs are temporaries of this loop.
    body.push_back({{DocxRun{fmt::format("{}  ", head), true}, DocxRun{std::move(paragraph.text)}}});
  }
}

// Whether XML 1.0 can carry the character at all.
bool xml_allows(char32_t c) {
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  // Surrogates are not tested for, since well-formed UTF-8 cannot encode them.
  return c != 0xFFFE && c != 0xFFFF;
}

void append_xml_text(std::string& out, std::string_view text) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = util::next_char(text, pos);  // ill-formed bytes come as U+FFFD
    if (!xml_allows(c)) continue;
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&apos;");
        break;
      // Both a genuine U+FFFD and ill-formed bytes arrive here. Writing the constant instead of
      // the source bytes, as the default case does, keeps broken UTF-8 out of the XML.
      case 0xFFFD:
        out.append(REPLACEMENT);
        break;
      default:
        out.append(text.substr(start, pos - start));
    }
  }
}

// The properties must come before the text, and bold before size, as the schema orders them. The
// bCs and szCs twins apply the same settings to complex scripts such as Arabic or Hebrew. Without
// xml:space the blanks at the end of a transcript head could be lost.
void append_run(std::string& out, const DocxRun& run) {
  out.append("<w:r>");
  if (run.bold || run.size_half_points) {
    out.append("<w:rPr>");
    if (run.bold) out.append("<w:b/><w:bCs/>");
    if (run.size_half_points) {
      fmt::format_to(std::back_inserter(out), "<w:sz w:val=\"{0}\"/><w:szCs w:val=\"{0}\"/>",
                     *run.size_half_points);
    }
    out.append("</w:rPr>");
  }
  out.append("<w:t xml:space=\"preserve\">");
  append_xml_text(out, run.text);
  out.append("</w:t></w:r>");
}

constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Each part of the package needs a content type. The two defaults go by file extension, and the
// overrides give the document and the styles their own types; the names here must match those in
// docx_package.
constexpr std::string_view CONTENT_TYPES =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "</Types>";

constexpr std::string_view PACKAGE_RELATIONSHIPS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "</Relationships>";

// Targets are relative to the part that owns the relationships, so styles.xml here means
// word/styles.xml, whereas the package's own relationships start from the root.
constexpr std::string_view DOCUMENT_RELATIONSHIPS =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "</Relationships>";

// The text size of runs that set none: 11 pt.
constexpr std::string_view STYLES =
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/></w:rPr></w:rPrDefault>"
    "</w:docDefaults></w:styles>";

// A4 portrait with 2.5 cm margins.
constexpr std::string_view SECTION =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1417\" w:right=\"1417\" w:bottom=\"1417\" w:left=\"1417\" w:header=\"708\" "
    "w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";

struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using ZipSource = std::unique_ptr<zip_source_t, ZipSourceFree>;

// The text of an error of our own, which is then released.
std::string zip_error_text(zip_error_t* error) {
  // The string belongs to the error object, so it is copied before the object is released.
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The bytes that the archive left in its in-memory source.
std::expected<std::string, std::string> read_source(zip_source_t* source) {
  // Call this only after the archive is closed, as zip_close is what writes the bytes into the
  // source.
  if (zip_source_open(source) < 0) return std::unexpected(zip_error_strerror(zip_source_error(source)));
  std::string bytes;
  std::array<char, 65536> block{};
  while (true) {
    const zip_int64_t n = zip_source_read(source, block.data(), block.size());
    if (n < 0) {
      // The message is copied before the close, because it belongs to the source.
      std::string text = zip_error_strerror(zip_source_error(source));
      zip_source_close(source);
      return std::unexpected(text);
    }
    if (n == 0) break;
    bytes.append(block.data(), static_cast<size_t>(n));
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

std::vector<DocxParagraph> docx_body(const storage::Job& job, const std::vector<storage::Segment>& segments,
                                     const std::optional<summarize::Summary>& summary,
                                     const ExportLabels& labels, std::string_view title) {
  std::vector<DocxParagraph> body;
  body.push_back(heading(title, DOCX_TITLE_HALF_POINTS));
  // The fact lines become a single paragraph, joined by the separator.
  body.push_back(plain(fmt::format("{}", fmt::join(export_meta_lines(job, labels), META_SEPARATOR))));
  if (summary) append_summary(body, *summary, labels);
  append_transcript(body, segments, labels);
  return body;
}

std::string docx_document_xml(const std::vector<DocxParagraph>& body) {
  std::string xml(XML_DECLARATION);
  xml.append("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>");
  for (const auto& paragraph : body) {
    fmt::format_to(std::back_inserter(xml), "<w:p><w:pPr><w:spacing w:after=\"{}\"/></w:pPr>",
                   DOCX_SPACING_AFTER_TWIPS);
    for (const auto& run : paragraph.runs) append_run(xml, run);
    xml.append("</w:p>");
  }
  // The section properties have to be the last child of the body, after all paragraphs.
  xml.append(SECTION);
  xml.append("</w:body></w:document>");
  return xml;
}

std::expected<std::string, std::string> docx_package(const std::vector<DocxParagraph>& body) {
  // The parts in archive order; the archive reads them from here until it is closed.
  const std::array<std::pair<const char*, std::string>, 5> parts = {{
      {"[Content_Types].xml", fmt::format("{}{}", XML_DECLARATION, CONTENT_TYPES)},
      {"_rels/.rels", fmt::format("{}{}", XML_DECLARATION, PACKAGE_RELATIONSHIPS)},
      {"word/document.xml", docx_document_xml(body)},
      {"word/_rels/document.xml.rels", fmt::format("{}{}", XML_DECLARATION, DOCUMENT_RELATIONSHIPS)},
      {"word/styles.xml", fmt::format("{}{}", XML_DECLARATION, STYLES)},
  }};

  zip_error_t error;
  zip_error_init(&error);
  // Starts as an empty buffer that libzip grows as it writes. ZIP_TRUNCATE below makes the archive
  // begin empty rather than look for existing contents in it.
  ZipSource memory(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!memory) return std::unexpected(zip_error_text(&error));
  zip_t* archive = zip_open_from_source(memory.get(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) return std::unexpected(zip_error_text(&error));
  // A successful open hands the archive our reference, and both zip_close and zip_discard give it
  // up. The extra one keeps the bytes readable afterwards and is dropped by the unique_ptr. It
  // must be taken only after the open succeeds, since a failed open leaves the source with us, and
  // before the loop, which may discard the archive.
  zip_source_keep(memory.get());  // the archive's close would free it otherwise

  for (const auto& [name, data] : parts) {
    // The last argument, 0, tells libzip not to free the data, which stays owned by the array
    // above.
    zip_source_t* part = zip_source_buffer(archive, data.data(), data.size(), 0);
    if (part == nullptr || zip_file_add(archive, name, part, ZIP_FL_ENC_UTF_8) < 0) {
      // The text is copied first because it belongs to the archive. A successful zip_file_add
      // takes over the part, but a failed one does not, so only then is it freed here; parts added
      // earlier go with the archive.
      std::string text = zip_strerror(archive);
      if (part != nullptr) zip_source_free(part);
      zip_discard(archive);
      return std::unexpected(text);
    }
  }
  // The parts are read and compressed here, so errors in them can first show at this point. A
  // failed close leaves the archive allocated, hence the discard; after a successful one the
  // pointer must not be used again.
  if (zip_close(archive) < 0) {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return std::unexpected(text);
  }
  return read_source(memory.get());
}

std::expected<void, std::string> write_docx(const std::filesystem::path& path, const storage::Job& job,
                                            const std::vector<storage::Segment>& segments,
                                            const std::optional<summarize::Summary>& summary,
                                            const ExportLabels& labels, std::string_view title) {
  ZTRY(package, docx_package(docx_body(job, segments, summary, labels, title)));
  return util::write_whole_file(path, package);
}

}  // namespace zaltrin::exports
