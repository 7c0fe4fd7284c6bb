/*
 * Checks how the settings record is read from JSON and written back. One complete record feeds the
 * tests: parse_settings turns it into a settings value, and settings_to_json turns that value into
 * JSON again. The refusal cases change one field at a time in a fresh copy, so a wrong answer
 * points at that field. The round trip takes its expected keys from the same record, so the order
 * of keys there matters as well as their values.
 */
#include <gtest/gtest.h>

#include "storage/settings/settings.h"

namespace zaltrin::storage {
namespace {

using util::Json;

// A complete record as the front end sends it.
Json full_record() {
  // The order of the keys is part of the test data: the writer must give the same 29 in the same
  // order. A field added to the settings has to be added here at the writer's position.
  return Json::parse(R"({
    "language": "ru", "summaryLanguage": "auto", "outputDir": "/d/Zaltrin", "filenameTemplate": "{date}_{name}",
    "diarization": true, "diarizationSpeakers": 3, "gpu": false, "parallelDiarization": true, "cpuLoad": "max",
    "gigaamMode": "fallback", "engine": "whisper", "summarize": false, "summaryOnCpu": true,
    "diarizationOnCpu": false, "keepTemp": true, "exportSummary": false, "autoExportFormats": ["txt", "md"],
    "watchEnabled": true, "watchInterval": 30, "watchAutoStart": true,
    "watchFolders": [{"path": "/in", "recursive": true}], "storageDir": "/d/Zaltrin/Записи",
    "copyManual": true, "closeToTray": false, "autostart": true, "llmModel": "qwen17b",
    "semanticIndex": false, "embeddingModel": "e5-small", "onboarded": true})");
}

TEST(SettingsRecord, ReadsEveryFieldUnchanged) {
  auto settings = parse_settings(full_record());
  ASSERT_TRUE(settings.has_value()) << settings.error();
  EXPECT_EQ(settings->language, "ru");
  EXPECT_EQ(settings->diarization_speakers, 3u);
  EXPECT_FALSE(settings->gpu);
  EXPECT_EQ(settings->cpu_load, "max");
  EXPECT_EQ(settings->auto_export_formats, (std::vector<std::string>{"txt", "md"}));
  EXPECT_EQ(settings->watch_interval, 30u);
  // The record gives only path and recursive for this folder; the two flags left out are read as
  // false.
  EXPECT_EQ(settings->watch_folders, (std::vector<WatchFolder>{{"/in", true, false, false}}));
  EXPECT_EQ(settings->storage_dir, "/d/Zaltrin/Записи");
  EXPECT_TRUE(settings->onboarded);
}

TEST(SettingsRecord, AcceptsAndRefusesPerField) {
  struct Case {
    const char* field;
    std::optional<Json> value;  // none: the field is left out
    bool accepted;
  };
  // Only diarizationSpeakers may be missing or null here. 4294967296 is one more than 32 unsigned
  // bits hold and must be refused, not wrapped to 0, while 4294967295 still fits. 5.0 is refused
  // though it is whole, because JSON parses it as a floating-point number.
  const Case cases[] = {
      {"onboarded", std::nullopt, false},
      {"language", std::nullopt, false},
      {"watchFolders", std::nullopt, false},
      {"diarizationSpeakers", std::nullopt, true},
      {"diarizationSpeakers", Json(nullptr), true},
      {"diarizationSpeakers", Json(0), true},
      {"diarizationSpeakers", Json(-1), false},
      {"diarizationSpeakers", Json(4294967296LL), false},
      {"watchInterval", Json(1), true},
      {"watchInterval", Json(4294967295LL), true},
      {"watchInterval", Json(-1), false},
      {"watchInterval", Json(2.5), false},
      {"watchInterval", Json(5.0), false},
      {"watchInterval", Json("5"), false},
      {"watchInterval", Json(nullptr), false},
      {"gpu", Json(1), false},
      {"gpu", Json(nullptr), false},
      {"engine", Json(nullptr), false},
      {"autoExportFormats", Json::parse(R"(["txt", 1])"), false},
      {"autoExportFormats", Json("txt"), false},
      {"watchFolders", Json::parse(R"([{"path":"/a"}])"), false},
      {"watchFolders", Json::parse(R"([["/a", false]])"), true},
      {"somethingNew", Json(42), true},
  };
  for (const auto& c : cases) {
    Json record = full_record();
    if (c.value) {
      record[c.field] = *c.value;
    } else {
      record.erase(c.field);
    }
    auto settings = parse_settings(record);
    EXPECT_EQ(settings.has_value(), c.accepted)
        << c.field << " = " << (c.value ? c.value->dump() : "(missing)");
    // The error may be read only when parsing failed; a case wrongly accepted is already reported
    // above. Its text must name the field at fault.
    if (!c.accepted && !settings) {
      EXPECT_NE(settings.error().find(c.field), std::string::npos) << settings.error();
    }
  }
  EXPECT_EQ(parse_settings(Json::array()).has_value(), false);
}

TEST(SettingsRecord, WriterGivesThe29FieldsInOrderAndReadsBack) {
  auto settings = parse_settings(full_record());
  ASSERT_TRUE(settings.has_value());
  // With no speaker count the key is still written, as null, so the count stays 29 and the reader
  // gets back an empty value.
  settings->diarization_speakers.reset();
  const Json written = settings_to_json(*settings);
  std::vector<std::string> keys;
  for (const auto& item : written.items()) keys.push_back(item.key());
  std::vector<std::string> expected_keys;
  const Json sent = full_record();
  for (const auto& item : sent.items()) expected_keys.push_back(item.key());
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(keys.size(), 29u);
  EXPECT_TRUE(written["diarizationSpeakers"].is_null());
  EXPECT_EQ(written["watchFolders"].dump(),
            R"([{"path":"/in","recursive":true,"copyToWork":false,"deleteSource":false}])");
  EXPECT_EQ(*parse_settings(written), *settings);
}

}  // namespace
}  // namespace zaltrin::storage
