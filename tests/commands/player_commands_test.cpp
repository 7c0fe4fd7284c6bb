#include <gtest/gtest.h>

#include "commands/dispatcher.h"
#include "commands/player_commands.h"
#include "support/audio_fixtures.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/sql.h"
#include "support/temp_dir.h"

namespace zaltrin::commands {
namespace {

struct PlayerCommands : ::testing::Test {
  test::FakeApp app;
  test::TempDir media;
  core::AppState& state() { return app.state(); }
  void SetUp() override {
    app.run_setup();
    test::insert_job(state(), {.id = "j1", .source_path = (media / "a.wav").string()});
  }
  std::optional<std::string> text(const std::string& sql) { return test::query_text(state(), sql); }
  std::optional<int64_t> number(const std::string& sql) { return test::query_int(state(), sql); }
};

TEST_F(PlayerCommands, NotesAreTrimmedAndColouredOrCleared) {
  struct Case {
    std::optional<std::string> note;
    std::optional<std::string> color;
    std::optional<std::string> stored_note;
    std::optional<std::string> stored_color;
  };
  const Case cases[] = {
      {"  call Anna \u3000", std::nullopt, "call Anna", "amber"},
      {"x", "rose", "x", "rose"},
      {"x", "", "x", ""},
      {"x", " Rose ", "x", " Rose "},
      {" \t\n", "rose", std::nullopt, std::nullopt},
      {"", "rose", std::nullopt, std::nullopt},
      {std::nullopt, "rose", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(set_job_note(state(), "j1", c.note, c.color), util::Json(nullptr));
    EXPECT_EQ(text("SELECT note FROM jobs WHERE id = 'j1'"), c.stored_note) << c.note.value_or("null");
    EXPECT_EQ(text("SELECT note_color FROM jobs WHERE id = 'j1'"), c.stored_color) << c.note.value_or("null");
    // note_color is NULL exactly when note is.
    EXPECT_EQ(number("SELECT note_color IS NULL FROM jobs WHERE id = 'j1'"), c.stored_note ? 0 : 1);
  }
}

TEST_F(PlayerCommands, SpeakerCountsAndPositions) {
  const std::pair<std::optional<uint32_t>, std::optional<int64_t>> counts[] = {
      {20, 20}, {21, std::nullopt}, {0, 0}, {std::nullopt, std::nullopt}, {4294967295u, std::nullopt}};
  for (const auto& [count, stored] : counts) {
    ASSERT_EQ(set_job_speaker_count(state(), "j1", count), util::Json(nullptr));
    EXPECT_EQ(number("SELECT speaker_count FROM jobs WHERE id = 'j1'"), stored);
  }
  const std::pair<int64_t, int64_t> positions[] = {{-5, 0}, {0, 0}, {12345, 12345}, {INT64_MAX, INT64_MAX}};
  for (const auto& [given, stored] : positions) {
    ASSERT_EQ(save_playback_position(state(), "j1", given), util::Json(nullptr));
    EXPECT_EQ(playback_position(state(), "j1"), util::Json(stored));
  }
  // An unknown id: updates answer null and change nothing; the position reads 0.
  EXPECT_EQ(playback_position(state(), "nope"), util::Json(0));
  EXPECT_EQ(set_job_note(state(), "nope", "x", std::nullopt), util::Json(nullptr));
  EXPECT_EQ(set_job_speaker_count(state(), "nope", 3), util::Json(nullptr));
  EXPECT_EQ(save_playback_position(state(), "nope", 7), util::Json(nullptr));
  EXPECT_EQ(number("SELECT COUNT(*) FROM jobs"), 1);
}

// The dispatcher reads the count as an unsigned 32-bit number and positions as non-negative integers.
TEST_F(PlayerCommands, DispatcherArguments) {
  auto dispatch = [&](std::string_view name, const util::Json& args) {
    CommandResult answer = std::unexpected("no answer");
    dispatch_command(app, name, args, [&](CommandResult r) { answer = std::move(r); });
    return answer;
  };
  EXPECT_EQ(dispatch("set_job_speaker_count", {{"id", "j1"}, {"count", 4294967296}}).error(),
            "invalid args `count` for command `set_job_speaker_count`: invalid value: integer `4294967296`, "
            "expected u32");
  EXPECT_EQ(dispatch("set_job_speaker_count", {{"id", "j1"}, {"count", 5}}), util::Json(nullptr));
  EXPECT_EQ(dispatch("save_playback_position", {{"id", "j1"}, {"positionMs", 18446744073709551615u}}),
            util::Json(nullptr));
  EXPECT_EQ(dispatch("playback_position", {{"id", "j1"}}), util::Json(INT64_MAX));
}

TEST_F(PlayerCommands, AudioSourceChecksTheFileAndWidensTheScope) {
  EXPECT_EQ(core::answer_here(audio_source(app, "nope")).error(), "job not found");
  EXPECT_EQ(core::answer_here(audio_source(app, "j1")).error(), "file_missing");
  EXPECT_TRUE(app.asset_scope.empty());
  test::write_file(media / "a.wav", "x");
  EXPECT_EQ(core::answer_here(audio_source(app, "j1")), util::Json((media / "a.wav").string()));
  EXPECT_EQ(app.asset_scope, std::vector<std::filesystem::path>{media / "a.wav"});
  state().db.poison_for_test();
  EXPECT_EQ(core::answer_here(audio_source(app, "j1")).error(), "poisoned lock: another task failed inside");
}

TEST_F(PlayerCommands, WaveformIsComputedOnceThenServedFromTheStore) {
  EXPECT_EQ(core::answer_here(job_waveform(state(), "nope")), util::Json(nullptr));
  // Missing, then undecodable: null and nothing stored, so a later call tries again.
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")), util::Json(nullptr));
  test::write_file(media / "a.wav", "not audio");
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")), util::Json(nullptr));
  EXPECT_EQ(number("SELECT waveform IS NULL FROM jobs WHERE id = 'j1'"), 1);

  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i < 8000 ? 16000 : 0);
  test::write_wav_s16(media / "a.wav", 16000, 1, samples);
  auto computed = core::answer_here(job_waveform(state(), "j1"));
  ASSERT_TRUE(computed.has_value() && computed->is_array());
  EXPECT_EQ(computed->size(), 400u);
  EXPECT_EQ(number("SELECT length(waveform) FROM jobs WHERE id = 'j1'"), 400);

  // Later calls answer from the stored blob, also once the recording is gone.
  std::filesystem::remove(media / "a.wav");
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")), *computed);
}

TEST_F(PlayerCommands, StoredWaveformsOfAnyLengthAndWrongColumns) {
  auto exec = [&](const char* sql) { ASSERT_TRUE((*state().db.lock())->exec(sql).has_value()) << sql; };
  exec("UPDATE jobs SET waveform = x'' WHERE id = 'j1'");
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")), util::Json::array());
  exec("UPDATE jobs SET waveform = x'0007ff' WHERE id = 'j1'");
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")), util::Json({0, 7, 255}));
  exec("UPDATE jobs SET waveform = 'text' WHERE id = 'j1'");
  EXPECT_EQ(core::answer_here(job_waveform(state(), "j1")).error(),
            "Invalid column type Text at index: 0, name: waveform");
}

}  // namespace
}  // namespace zaltrin::commands
