/*
 * Turns a Summary into JSON text and back, and keeps that text in the table summaries. Reading
 * runs through a table of five Field entries whose functions write straight into the record being
 * built; the object form finds an entry by key, the array form by position. Writing spells the
 * same keys out by hand, so a new field must be added to summary_fields, serialize_summary,
 * summary_to_json and the fixed counts of five. The database functions pass the JSON on as plain
 * text and do not check it.
 */
#include "summarize/summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "util/time.h"
#include "util/try.h"

namespace zaltrin::summarize {
namespace {

using util::JsonReader;
using util::JsonResult;

// Used only in error messages, as the name of what the reader expected.
constexpr std::string_view RECORD_NAME = "struct Summary";

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void write_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_string(out, items[i]);
  }
  out += ']';
}

JsonResult<void> read_text(JsonReader& reader, std::string& target) {
  ZTRY(text, reader.read_string());
  target = std::move(text);
  return {};
}

// After an error the target may hold the items read so far; deserialize_summary then returns the
// error and drops the whole record.
JsonResult<void> read_text_list(JsonReader& reader, std::vector<std::string>& target) {
  if (auto begun = reader.begin_array(); !begun) return begun;
  target.clear();
  for (;;) {
    ZTRY(more, reader.has_next_element());
    if (!more) return {};
    ZTRY(text, reader.read_string());
    target.push_back(std::move(text));
  }
}

struct Field {
  std::string_view name;
  std::function<JsonResult<void>(JsonReader&)> read;
};

using Fields = std::array<Field, 5>;

// The functions refer to the caller's record, not to a copy, so it must outlive the table. The
// order of the entries is the order of the array form, and an entry's position is also its index
// in the seen flags of read_object_form.
Fields summary_fields(Summary& summary) {
  return {{
      {"headline", [&](JsonReader& r) { return read_text(r, summary.headline); }},
      {"summary", [&](JsonReader& r) { return read_text(r, summary.summary); }},
      {"key_points", [&](JsonReader& r) { return read_text_list(r, summary.key_points); }},
      {"people", [&](JsonReader& r) { return read_text_list(r, summary.people); }},
      {"follow_ups", [&](JsonReader& r) { return read_text_list(r, summary.follow_ups); }},
  }};
}

// Keys of no field are skipped with their value; a field's key may stand only once.
JsonResult<void> read_object_form(JsonReader& reader, Fields& fields) {
  if (auto begun = reader.begin_object(JsonReader::Keys::Any); !begun) return begun;
  std::array<bool, 5> seen{};
  for (;;) {
    ZTRY(key, reader.next_key());
    if (!key) return {};
    auto field = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == *key; });
    if (field == fields.end()) {
      // The value has to be consumed even though it is not used, or the next call of next_key
      // would start at the value instead of a key.
      if (auto skipped = reader.ignore_value(); !skipped) return skipped;
      continue;
    }
    const auto index = static_cast<size_t>(field - fields.begin());
    // Tested before the value is read, so a repeated key cannot overwrite the first value.
    if (seen[index]) return std::unexpected(reader.error(fmt::format("duplicate field `{}`", field->name)));
    seen[index] = true;
    if (auto read = field->read(reader); !read) return read;
  }
}

// The fields in order; fewer than five leave the rest empty.
JsonResult<void> read_array_form(JsonReader& reader, Fields& fields) {
  if (auto begun = reader.begin_array(); !begun) return begun;
  for (size_t count = 0;; ++count) {
    ZTRY(more, reader.has_next_element());
    if (!more) return {};
    // This test follows has_next_element, so exactly five elements end normally above. A sixth
    // arrives with count 5 and gives "invalid length 6"; without the test, fields[5] would lie
    // past the end of the array.
    if (count == fields.size()) {
      return std::unexpected(reader.error(
          fmt::format("invalid length {}, expected {} with 5 elements", count + 1, RECORD_NAME)));
    }
    if (auto read = fields[count].read(reader); !read) return read;
  }
}

}  // namespace

std::string serialize_summary(const Summary& summary) {
  std::string out = "{\"headline\":";
  write_string(out, summary.headline);
  out += ",\"summary\":";
  write_string(out, summary.summary);
  out += ",\"key_points\":";
  write_list(out, summary.key_points);
  out += ",\"people\":";
  write_list(out, summary.people);
  out += ",\"follow_ups\":";
  write_list(out, summary.follow_ups);
  out += '}';
  return out;
}

// A missing key is no error: "{}" gives a record with five empty fields. The form is chosen by the
// first value's kind, before anything is consumed.
std::expected<Summary, std::string> deserialize_summary(std::string_view json) {
  Summary summary;
  Fields fields = summary_fields(summary);
  JsonReader reader(json);
  JsonResult<void> read;
  switch (reader.peek()) {
    case JsonReader::Kind::Object:
      read = read_object_form(reader, fields);
      break;
    case JsonReader::Kind::Array:
      read = read_array_form(reader, fields);
      break;
    default:
      read = std::unexpected(
          reader.error(fmt::format("invalid type: {}, expected {}", reader.describe_next(), RECORD_NAME)));
  }
  if (!read) return std::unexpected(read.error());
  // Runs after the value has been read, so an answer with more text behind its JSON fails as a
  // whole.
  ZCHECK(reader.finish());
  return summary;
}

util::Json summary_to_json(const Summary& summary) {
  return util::Json{{"headline", summary.headline},
                    {"summary", summary.summary},
                    {"key_points", summary.key_points},
                    {"people", summary.people},
                    {"follow_ups", summary.follow_ups}};
}

storage::DbResult<void> save_summary(storage::Database& db, std::string_view job_id, std::string_view model,
                                     std::string_view json, std::optional<int64_t> transcript_edited_at) {
  // A clock set before 1970 would give a negative time; it is stored as 0.
  const int64_t created_at = std::max<int64_t>(util::now_ms(), 0);
  // The conflict on job_id keeps one row per job. The update replaces edited_at together with the
  // text: with the old stamp left in place, summary_before_edit would judge the new summary by the
  // wrong transcript state.
  ZCHECK(db.execute(
      "INSERT INTO summaries (job_id, model, json, created_at, edited_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "         ON CONFLICT(job_id) DO UPDATE SET model = excluded.model, json = excluded.json, "
      "created_at = excluded.created_at, edited_at = excluded.edited_at",
      job_id, model, json, created_at, transcript_edited_at));
  return {};
}

// IS NOT compares NULL like a value, where <> would give NULL. A summary stored with NULL is
// current while the job has NULL, outdated once an edit stamps the job 100, and current again when
// an undo restores NULL.
storage::DbResult<bool> summary_before_edit(storage::Database& db, std::string_view job_id) {
  // Each change stamps the job anew and an undo puts the stamp before it back: a summary whose stamp is
  // not the job's was made from another text than the one stored.
  ZTRY(stmt,
       db.prepare("SELECT s.edited_at IS NOT j.edited_at FROM summaries s JOIN jobs j ON j.id = s.job_id\n"
                  "         WHERE s.job_id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  // The column is read only when there is a row. The join gives none when the summary or the job
  // is missing, and the answer is then false.
  return row && stmt.get_int64(0) != 0;
}

storage::DbResult<std::optional<std::string>> load_summary_json(storage::Database& db,
                                                                std::string_view job_id) {
  ZTRY(stmt, db.prepare("SELECT json FROM summaries WHERE job_id = ?1"));
  stmt.bind(1, job_id);
  ZTRY(row, stmt.step());
  // An empty optional means no row; a failed read is returned as an error, so callers can tell the
  // two apart.
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(stmt.get_text(0));
}

}  // namespace zaltrin::summarize
