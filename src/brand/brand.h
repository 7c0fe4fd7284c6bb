#pragma once
// The brand record: a short JSON text built into the program that fixes this build's product
// configuration (brand code, names and addresses, update server, interface languages). It is read once,
// on first use, normalised, and then stays unchanged for the life of the process.
#include <string>
#include <string_view>
#include <vector>

#include "util/json_reader.h"

namespace zaltrin::brand {

// The brand text of this build.
inline constexpr std::string_view BRAND_TEXT =
    R"({"code":"QRSN","language":"ru","languages":["ru","en"],"site":"","support":"",)"
    R"("updates":"https://updates.zaltrin.ru"})";

// Used when the text leaves `support` or `developerSite` blank.
inline constexpr std::string_view DEFAULT_SUPPORT = "support@zaltrin.ru";
inline constexpr std::string_view DEFAULT_DEVELOPER_SITE = "https://zaltrin.ru";

// The parsed and normalised record.
struct Brand {
  std::string code;
  std::string name;
  std::string support;  // never blank
  std::string site;
  std::string developer_site;          // never blank
  std::string updates;                 // base address of the update server
  std::string language;                // "ru" or "en"
  std::vector<std::string> languages;  // one or two of "ru"/"en", no repeats, first == language

  bool operator==(const Brand&) const = default;
};

// What `brand` hands out: the record without `updates`, its five texts trimmed.
struct BrandInfo {
  std::string code;
  std::string name;
  std::string support;
  std::string site;
  std::string developer_site;
  std::string language;
  std::vector<std::string> languages;

  bool operator==(const BrandInfo&) const = default;
};

// Reads and normalises a brand text. Never fails: a text that cannot be read (not JSON, a value of the
// wrong type, a key given twice, trailing characters) is taken as an empty record before normalisation.
Brand parse_brand(std::string_view text);

// The process's record, parsed from BRAND_TEXT on the first call (thread-safe, once).
const Brand& brand_record();

// A fresh copy of the process's record for callers.
BrandInfo brand();

// The `brand_info` result: {"code","name","support","site","developerSite","language","languages"}.
util::Json brand_info_to_json(const BrandInfo& info);

}  // namespace zaltrin::brand
