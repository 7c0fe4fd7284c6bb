// The automatic export after processing writes subtitles too: with the formats "srt" and "vtt" chosen,
// a job that the stand-in recogniser transcribes leaves both files in the output folder, named by the
// template.
#include <gtest/gtest.h>

#include <chrono>

#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/fake_engine.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits for the job:updated event that says the job is done; false when it ended otherwise.
bool wait_until_done(HeadlessSession& session) {
  for (size_t n = 1; session.wait_event("job:updated", n); ++n) {
    const auto status = session.events("job:updated").at(n - 1)["status"];
    if (status == "done") return true;
    if (status == "failed" || status == "canceled") return false;
  }
  return false;
}

TEST(AutoExport, SubtitlesAreWrittenAfterProcessingNamedByTheTemplate) {
  TempDir home;
  const fs::path resources = home / "resources";
  const fs::path data = home.path() / "data" / "ru.zaltrin.desktop";
  const fs::path out = home / "Субтитры";
  install_fake_engine(resources / "whisper", "whisper-cli",
                      fake::scenario({fake::write_file("{after:-of}.json", R"({"transcription": [
                        {"offsets": {"from": 0, "to": 900}, "text": " Добрый день."},
                        {"offsets": {"from": 1000, "to": 1900}, "text": " Начнём <совещание> & обсудим бюджет на квартал, сроки и людей."}
                      ]})")}));
  const fs::path recording = home / "Совещание.wav";
  write_wav_s16(recording, 16000, 1, std::vector<int16_t>(32000, 1000));
  queue_whisper_job(data, "job1", recording, "ru");
  install_whisper_model(data);
  {
    auto db = storage::open_db(data / "zlt.db");
    ASSERT_TRUE(db.has_value());
    auto settings = storage::load_settings(*db, data);
    settings.output_dir = out.string();
    settings.filename_template = "{name} ({date})";
    settings.auto_export_formats = {"srt", "vtt"};
    ASSERT_TRUE(storage::save_settings(*db, settings).has_value());
  }

  HeadlessSession session(home.path(), {}, {"--resources", resources.string()});
  ASSERT_TRUE(session.ready());
  EXPECT_TRUE(session.call("start_queue").contains("ok"));
  ASSERT_TRUE(wait_until_done(session));
  EXPECT_EQ(session.close(), 0);

  EXPECT_EQ(read_file(out / "Совещание (1970-01-01).srt"),
            "1\n00:00:00,000 --> 00:00:00,900\nДобрый день.\n\n"
            "2\n00:00:01,000 --> 00:00:04,050\nНачнём ＜совещание> & обсудим\nбюджет на квартал, сроки и "
            "людей.\n\n");
  EXPECT_EQ(read_file(out / "Совещание (1970-01-01).vtt"),
            "WEBVTT\n\n00:00:00.000 --> 00:00:00.900\nДобрый день.\n\n"
            "00:00:01.000 --> 00:00:04.050\nНачнём &lt;совещание&gt; &amp; обсудим\nбюджет на квартал, сроки "
            "и людей.\n\n");
}

}  // namespace
}  // namespace zaltrin::test
