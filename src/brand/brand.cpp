/*
 * Turns the built-in JSON text into one normalised record and hands out copies of it. The text
 * passes through read_brand and parse_brand into the static held by brand_record; brand then makes
 * a trimmed copy, which brand_info_to_json can write out. Read errors travel up as unexpected
 * results until parse_brand replaces them with an empty record, so the later steps have no failure
 * to handle.
 */
#include "brand/brand.h"

#include <algorithm>

#include "util/unicode_text.h"

namespace zaltrin::brand {
namespace {

using util::JsonReader;
using util::JsonResult;

JsonResult<void> read_text(JsonReader& reader, std::string& out) {
  auto value = reader.read_string();
  if (!value) return std::unexpected(value.error());
  out = std::move(*value);
  return {};
}

JsonResult<void> read_texts(JsonReader& reader, std::vector<std::string>& out) {
  if (auto ok = reader.begin_array(); !ok) return ok;
  out.clear();
  while (true) {
    auto more = reader.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto value = reader.read_string();
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
}

// Stops at the first error and drops the fields read so far, so a caller gets a whole record or
// none.
JsonResult<Brand> read_brand(std::string_view text) {
  JsonReader reader(text);
  if (auto ok = reader.begin_object(); !ok) return std::unexpected(ok.error());
  Brand brand;
  while (true) {
    auto key = reader.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) break;
    const std::string& name = **key;
    // Text keys map to the member they fill; null means that the key is not a plain text, which
    // leaves "languages" or a key to be skipped.
    std::string* field = name == "code"            ? &brand.code
                         : name == "name"          ? &brand.name
                         : name == "support"       ? &brand.support
                         : name == "site"          ? &brand.site
                         : name == "developerSite" ? &brand.developer_site
                         : name == "updates"       ? &brand.updates
                         : name == "language"      ? &brand.language
                                                   : nullptr;
    // Each key's value must be consumed before the next key is asked for, so unknown keys are
    // skipped rather than ignored.
    JsonResult<void> read = field != nullptr      ? read_text(reader, *field)
                            : name == "languages" ? read_texts(reader, brand.languages)
                                                  : reader.skip_value();
    if (!read) return std::unexpected(read.error());
  }
  if (auto done = reader.finish(); !done) return std::unexpected(done.error());
  return brand;
}

bool is_blank(std::string_view text) {
  return util::trim_unicode(text).empty();
}

}  // namespace

Brand parse_brand(std::string_view text) {
  Brand brand = read_brand(text).value_or(Brand{});

  if (is_blank(brand.support)) brand.support = DEFAULT_SUPPORT;
  if (is_blank(brand.developer_site)) brand.developer_site = DEFAULT_DEVELOPER_SITE;
  // The comparison is exact: "EN" or an absent language becomes "ru".
  if (brand.language != "en") brand.language = "ru";

  std::vector<std::string> languages;
  // Keeps a candidate only if it is supported and new. With language "en" and languages [" RU ",
  // "en", "de"], the result is ["en", "ru"].
  auto offer = [&](std::string_view candidate) {
    std::string code = util::to_lower_unicode(util::trim_unicode(candidate));
    if ((code == "ru" || code == "en") && std::ranges::find(languages, code) == languages.end()) {
      languages.push_back(std::move(code));
    }
  };
  // Offered first so that the chosen language leads the list, even when the text's list omits it
  // or puts it later.
  offer(brand.language);
  for (const auto& entry : brand.languages) offer(entry);
  brand.languages = std::move(languages);
  return brand;
}

const Brand& brand_record() {
  static const Brand record = parse_brand(BRAND_TEXT);
  return record;
}

BrandInfo brand() {
  const Brand& record = brand_record();
  // Trimming happens on the copy only; the shared record keeps its texts as parsed.
  auto trimmed = [](const std::string& text) { return std::string(util::trim_unicode(text)); };
  return BrandInfo{trimmed(record.code), trimmed(record.name),           trimmed(record.support),
                   trimmed(record.site), trimmed(record.developer_site), record.language,
                   record.languages};
}

util::Json brand_info_to_json(const BrandInfo& info) {
  util::Json out = util::Json::object();
  out["code"] = info.code;
  out["name"] = info.name;
  out["support"] = info.support;
  out["site"] = info.site;
  out["developerSite"] = info.developer_site;
  out["language"] = info.language;
  out["languages"] = info.languages;
  return out;
}

}  // namespace zaltrin::brand
