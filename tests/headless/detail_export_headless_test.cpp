/*
 * Runs job commands against a headless session and checks the JSON answers, plus the files on disk
 * for exports. The fixture queues one generated recording through the session and keeps its job
 * id, which the call helper puts into each command it sends. Transcripts are inserted straight
 * into the session's database while it runs, so speaker edits and exports can be checked without
 * speech recognition. Each test finishes by closing the session and expecting 0.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/db/database.h"
#include "support/audio_fixtures.h"
#include "support/headless_session.h"
#include "support/named_pipe.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {
namespace fs = std::filesystem;

// Member order matters: the recording's path is built from the temporary folder, and the session,
// declared later, is destroyed before that folder.
struct HeadlessDetail : ::testing::Test {
  TempDir home;
  fs::path recording = home / "in" / "Interview 3.wav";
  // Optional because it can only start in SetUp, once the recording has been generated.
  std::optional<HeadlessSession> session;
  std::string id;

  void SetUp() override {
    ASSERT_TRUE(ffmpeg_make("sine=frequency=440:sample_rate=16000:duration=2", {}, recording));
    session.emplace(home.path());
    ASSERT_TRUE(session->ready());
    ASSERT_EQ(session->call("add_paths", {{"paths", {recording.string()}}})["ok"]["added"], 1);
    id = session->call("list_jobs")["ok"]["jobs"][0]["id"];
  }
  util::Json call(const std::string& cmd, util::Json args) {
    // Overwrites any id in the arguments, so checks with an unknown job id have to use
    // session->call directly.
    args["id"] = id;
    return session->call(cmd, args);
  }
  // Stores a transcript through a connection of the test's own, as processing would.
  void store_transcript(const std::string& segments_json) {
    auto db = storage::open_db(home / "data" / "ru.zaltrin.desktop" / "zlt.db");
    // A failed ASSERT in this helper returns from the helper only; the calling test carries on
    // without a transcript.
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute("INSERT INTO transcripts (job_id, segments_json, created_at) VALUES (?1, ?2, 1)",
                            id, segments_json)
                    .has_value());
  }
};

TEST_F(HeadlessDetail, DetailSpeakerEditsAndUndo) {
  auto detail = call("job_detail", util::Json::object());
  EXPECT_EQ(detail["ok"]["job"]["sourcePath"], recording.string()) << detail.dump();
  // A job without a transcript still has details, with an empty segment list, while a speaker edit
  // on it is an error.
  EXPECT_EQ(detail["ok"]["segments"], util::Json::array());
  EXPECT_EQ(session->call("job_detail", {{"id", "nope"}})["err"], "задача не найдена");
  EXPECT_EQ(call("rename_speaker", {{"from", "a"}, {"to", "b"}})["err"], "transcript not found");

  store_transcript(R"([{"startMs":0,"endMs":900,"text":"Hi","speaker":"speaker_00"},)"
                   R"({"startMs":1000,"endMs":1900,"text":"Hello","speaker":"speaker_01"}])");
  EXPECT_EQ(call("rename_speaker", {{"from", "speaker_00"}, {"to", "Anna"}})["ok"], nullptr);
  // The range 900 to 2000 touches the first segment's end at 900 but must not take it in; only the
  // second, 1000 to 1900, changes. A null speaker asks for a new label: speaker_02, not the
  // speaker_00 that the rename freed.
  EXPECT_EQ(call("assign_speaker", {{"startMs", 900}, {"endMs", 2000}, {"speaker", nullptr}})["ok"], nullptr);
  auto segments = call("job_detail", util::Json::object())["ok"]["segments"];
  EXPECT_EQ(segments[0]["speaker"], "Anna");
  EXPECT_EQ(segments[1]["speaker"], "speaker_02");
  EXPECT_EQ(call("assign_speaker", {{"startMs", 5000}, {"endMs", 6000}})["err"], "no segments in range");
  EXPECT_EQ(call("assign_speaker", {{"startMs", -1}, {"endMs", 6000}})["err"],
            "invalid args `startMs` for command `assign_speaker`: invalid value: integer `-1`, expected u64");
  // Undo goes back one step only. It reverts the assignment, and the second call answers false
  // although the rename came before it.
  EXPECT_EQ(call("undo_speaker_change", util::Json::object())["ok"], true);
  EXPECT_EQ(call("job_detail", util::Json::object())["ok"]["segments"][1]["speaker"], "speaker_01");
  EXPECT_EQ(call("undo_speaker_change", util::Json::object())["ok"], false);
  EXPECT_EQ(session->close(), 0);
}

TEST_F(HeadlessDetail, NotesPositionsPlayerAndWaveform) {
  // The note is stored without its outer spaces, and a null color becomes amber.
  EXPECT_EQ(call("set_job_note", {{"note", "  важно "}, {"color", nullptr}})["ok"], nullptr);
  auto job = session->call("list_jobs")["ok"]["jobs"][0];
  EXPECT_EQ(job["note"], "важно");
  EXPECT_EQ(job["noteColor"], "amber");
  EXPECT_EQ(call("set_job_speaker_count", {{"count", 3}})["ok"], nullptr);
  EXPECT_EQ(session->call("list_jobs")["ok"]["jobs"][0]["speakerCount"], 3);
  EXPECT_EQ(call("save_playback_position", {{"positionMs", 1234}})["ok"], nullptr);
  EXPECT_EQ(call("playback_position", util::Json::object())["ok"], 1234);
  EXPECT_EQ(call("audio_source", util::Json::object())["ok"], recording.string());
  auto waveform = call("job_waveform", util::Json::object());
  EXPECT_EQ(waveform["ok"].size(), 400u) << waveform.dump();
  fs::remove(recording);
  // With the recording gone the same 400 values must come back, so this answer cannot rely on
  // reading the audio again, whereas audio_source does notice the missing file.
  EXPECT_EQ(call("job_waveform", util::Json::object())["ok"], waveform["ok"]);
  EXPECT_EQ(call("audio_source", util::Json::object())["err"], "file_missing");
  EXPECT_EQ(session->call("audio_source", {{"id", "nope"}})["err"], "job not found");
  EXPECT_EQ(session->close(), 0);
}

TEST_F(HeadlessDetail, ExportAnswersThePathAndReplacesTheFile) {
  const fs::path output_dir = home / "Documents" / "Zaltrin";
  EXPECT_EQ(session->call("get_settings")["ok"]["outputDir"], output_dir.string());
  EXPECT_EQ(call("export_job", {{"format", "TXT"}, {"lang", "en"}})["err"], "unsupported format: TXT");
  // Has to stand before the first successful export: a refused format must not create the output
  // folder.
  EXPECT_FALSE(fs::exists(output_dir));
  EXPECT_EQ(session->call("export_job", {{"id", "nope"}, {"format", "txt"}, {"lang", "en"}})["err"],
            "job not found");

  auto first = call("export_job", {{"format", "txt"}, {"lang", "ru"}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const std::string path = first["ok"];
  EXPECT_EQ(fs::path(path).parent_path(), output_dir);
  // Only the end of the name is compared, since something precedes the underscore.
  EXPECT_TRUE(path.ends_with("_Interview 3.txt")) << path;
  EXPECT_TRUE(read_file(path).ends_with("\n\nРечь не распознана\n")) << read_file(path);

  store_transcript(R"([{"startMs":0,"endMs":900,"text":"Hi","speaker":"speaker_00"}])");
  auto second = call("export_job", {{"format", "txt"}, {"lang", "en"}, {"includeSummary", nullptr}});
  // The same path shows that the second export overwrites the first file instead of adding another
  // beside it.
  EXPECT_EQ(second["ok"], path);
  // Label speaker_00 is written as Speaker 1, and a start of 0 ms as [00:00].
  EXPECT_TRUE(read_file(path).ends_with("\n\n[00:00] Speaker 1: Hi\n")) << read_file(path);
  EXPECT_EQ(session->close(), 0);
}

// The user points the export's name at a named pipe of theirs with a link: writing would replace the pipe
// with a regular file. The export is refused, the pipe and the link stay, and nothing is left beside them.
TEST_F(HeadlessDetail, AnExportOntoALinkToANamedPipeIsRefused) {
  // This export is made to learn the file name the next one will use.
  auto first = call("export_job", {{"format", "md"}, {"lang", "en"}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const fs::path path = first["ok"].get<std::string>();
  const fs::path pipe = home / "pipes" / "transcripts";
  make_named_pipe(pipe);
  // The exported file must go first, as create_symlink fails on an existing path.
  fs::remove(path);
  fs::create_symlink(pipe, path);

  auto refused = call("export_job", {{"format", "md"}, {"lang", "en"}});
  // The message names the pipe, so the link is followed before the check.
  EXPECT_EQ(refused["err"], "refused to replace what is not a regular file: " + pipe.string()) << refused;
  EXPECT_TRUE(fs::is_fifo(pipe));
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(pipe.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(session->close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
