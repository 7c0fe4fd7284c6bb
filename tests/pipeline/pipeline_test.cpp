#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "commands/export_command.h"
#include "commands/speaker_commands.h"
#include "commands/text_commands.h"
#include "models/catalog.h"
#include "pipeline/whisper_stand_in.h"
#include "storage/settings/settings_store.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fake_engine.h"
#include "support/fake_nvidia_smi.h"
#include "support/headless_session.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "util/log.h"
#include "worker/queue/job_state.h"
#include "worker/queue/queue_commands.h"
#include "worker/queue/worker_loop.h"
#include "worker/stages/pipeline.h"
#include "worker/stages/resources_choice.h"

namespace zaltrin::worker {
namespace {

namespace fs = std::filesystem;
namespace fake = test::fake;
using namespace std::chrono_literals;

// A two-second stereo 44.1 kHz recording.
void make_recording(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // The path stands between single quotes in the shell command, so it must not contain one itself.
  const std::string command = "sox -q -n -r 44100 -c 2 '" + path.string() + "' synth 2 sine 440 2>/dev/null";
  // A failed assertion leaves only this helper, not its caller. The test then goes on without a
  // recording but is already marked as failed.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.run_setup();
    test::install_whisper_model(app.app_data_dir());
    recording = files.path() / "rec.wav";
    make_recording(recording);
    whisper = test::install_fake_engine(app.resource_dir() / "whisper", "whisper-cli",
                                        whisper_writes(WHISPER_RESULT));
    // Speakers, the GPU and kept temporary files are all off here, so a test that needs one of
    // them switches it on itself.
    change_settings([](storage::Settings& s) {
      s.engine = "whisper";
      s.diarization = false;
      s.parallel_diarization = false;
      s.gpu = false;
      s.keep_temp = false;
    });
    // The row gets no duration, so a duration seen after a run comes from decoding.
    test::insert_job(app.state(), {.id = "job1", .source_path = recording.string()});
  }

  // Loads the stored settings, lets the callback alter them and saves them again, so fields the
  // callback leaves alone keep their values. The callback runs with the database lock held and
  // must not take it.
  void change_settings(const std::function<void(storage::Settings&)>& change) {
    auto db = app.state().db.lock();
    auto settings = storage::load_settings(**db, app.app_data_dir());
    change(settings);
    ASSERT_TRUE(storage::save_settings(**db, settings).has_value());
  }

  void install_diarizer(const util::Json& scenario) {
    diarizer = test::install_fake_engine(app.resource_dir() / "sherpa",
                                         "sherpa-onnx-offline-speaker-diarization", scenario);
    test::write_file(app.resource_dir() / "sherpa-models" / "segmentation.onnx", "m");
    test::write_file(app.resource_dir() / "sherpa-models" / "embedding.onnx", "m");
  }

  // Runs the job through the worker as the queue would; answers its final row.
  storage::Job run_job(const std::string& id = "job1") {
    **app.state().run_list.lock() = std::vector<std::string>{id};
    // The run list names just this job, and its lock is a temporary that is released at the end of
    // the statement above, before the worker starts.
    app.state().queue_running = true;
    WorkerOptions options;
    options.tick = 1ms;
    // The worker loop takes the job function as an option; passing the real one makes every stage
    // run, not just the queue handling.
    options.process_job = process_job;
    run_worker_pass(app, options);
    return **load_job_by_id(**app.state().db.lock(), id);
  }

  // Answers the language, one space and the stored segments as JSON, for example "en [...]", so
  // one comparison covers both columns. A job without a transcript row gives an empty string.
  std::string transcript(const std::string& id = "job1") {
    auto db = app.state().db.lock();
    auto stmt = (*db)->prepare("SELECT language || ' ' || segments_json FROM transcripts WHERE job_id = ?1");
    stmt->bind(1, id);
    return *stmt->step() ? stmt->get_text(0) : "";
  }

  // The query must yield a row with a number in its first column. A count(*) without grouping does
  // so even when nothing matches.
  int64_t count(const std::string& sql) {
    auto db = app.state().db.lock();
    auto stmt = (*db)->prepare(sql);
    EXPECT_TRUE(*stmt->step());
    return stmt->get_int64(0);
  }

  test::FakeApp app;
  test::TempDir files;
  fs::path recording;
  test::FakeEngine whisper{""};
  test::FakeEngine diarizer{""};
};

TEST_F(PipelineTest, AJobGoesFromQueuedToAnIndexedTranscript) {
  // The change of speaker at 0.950 s falls in the gap between the recognised segments, 0 to 900 ms
  // and 1000 to 1900 ms, so each segment lies wholly within one turn.
  install_diarizer(fake::scenario({fake::err("progress 50%"), fake::out("0.000 -- 0.950 speaker_03"),
                                   fake::out("0.950 -- 2.000 speaker_07")}));
  change_settings([](storage::Settings& s) {
    s.diarization = true;
    s.diarization_speakers = 2;  // fixed: short speakers are not merged into the main one
  });
  // Processed again after the user corrected it: the new transcript is as recognised.
  ASSERT_TRUE(
      (*app.state().db.lock())->execute("UPDATE jobs SET edited_at = 5 WHERE id = 'job1'").has_value());

  auto job = run_job();
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(job.error_message, std::nullopt);
  EXPECT_EQ(job.edited_at, std::nullopt);
  EXPECT_EQ(job.duration_ms, 2000);
  EXPECT_TRUE(job.has_transcript);
  // The diarizer's own labels are not stored: speaker_03 becomes speaker_00 and speaker_07 becomes
  // speaker_01.
  EXPECT_EQ(transcript(), R"(en [{"startMs":0,"endMs":900,"text":"Hello there.","speaker":"speaker_00"},)"
                          R"({"startMs":1000,"endMs":1900,"text":"Budget talk.","speaker":"speaker_01"}])");
  // The search finds the lower-case word although the segment says "Budget".
  EXPECT_EQ(count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'budget'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE waveform IS NOT NULL"), 1);

  // The events walk through the stages with progress in their ranges.
  std::vector<std::string> stages;
  for (const auto& event : app.events()) {
    if (event.name != "job:updated") continue;
    const auto& payload = event.payload;
    if (payload["status"] != "running") continue;
    const std::string stage = payload["stage"].is_null() ? "" : payload["stage"].get<std::string>();
    // Repeated reports from one stage collapse into a single entry, but going back to an earlier
    // stage would add it again and fail the comparison below. A running job with no stage yet
    // counts as the empty string.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    const double progress = payload["progress"];
    if (stage == "transcribe") {
      EXPECT_LE(progress, 0.7);
    } else if (stage == "diarize") {
      // Diarization takes over where transcription stops, at 0.7, so both ranges include that
      // value.
      EXPECT_TRUE(progress >= 0.7 && progress <= 0.85) << progress;
    }
  }
  // This order holds because the fixture turns parallel diarization off; the diarizer then starts
  // only after the recogniser.
  EXPECT_EQ(stages, (std::vector<std::string>{"", "decode", "transcribe", "diarize"}));
  EXPECT_EQ(app.events().back().name, "queue:changed");
  ASSERT_EQ(diarizer.calls().size(), 1u);
  // The temporary files are gone.
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "tmp" / "job1.wav"));
}

// A recording whose duration is unknown at import (an MP3 without a Xing header; here a row without one)
// is exported automatically with the duration that decoding found, exactly as export_job exports it.
TEST_F(PipelineTest, TheAutomaticExportShowsTheDurationFoundByDecodingAsExportJobDoes) {
  const fs::path out = files.path() / "out";
  change_settings([&](storage::Settings& s) {
    s.output_dir = out.string();
    s.filename_template = "{name}";
    s.summary_language = "auto";  // the recogniser's "en"
    s.auto_export_formats = {"json", "txt", "md"};
  });
  ASSERT_FALSE((*load_job_by_id(**app.state().db.lock(), "job1"))->duration_ms.has_value());
  ASSERT_EQ(run_job().status, "done");

  const std::string automatic_json = test::read_file(out / "rec.json");
  EXPECT_NE(automatic_json.find("\"durationMs\": 2000,"), std::string::npos) << automatic_json;
  EXPECT_NE(test::read_file(out / "rec.txt").find("Duration: 00:02\n"), std::string::npos);
  for (const char* format : {"json", "txt", "md"}) {
    // The automatic file has to be read first, because export_job writes to the same path and
    // would replace it.
    const std::string automatic = test::read_file(out / (std::string("rec.") + format));
    auto by_hand = core::answer_here(commands::export_job(app, "job1", format, "en", std::nullopt));
    ASSERT_TRUE(by_hand.has_value()) << by_hand.error();
    EXPECT_EQ(*by_hand, (out / (std::string("rec.") + format)).string());
    EXPECT_EQ(test::read_file(by_hand->get<std::string>()), automatic) << format;
  }
}

// The missing source is noticed before any stage begins: the row carries the bare path as its
// message, and no event may name the decode stage.
TEST_F(PipelineTest, ASourceDeletedAfterImportIsMissingBeforeDecoding) {
  fs::remove(recording);
  auto job = run_job();
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error_code, "file_missing");
  EXPECT_EQ(job.error_message, recording.string());
  for (const auto& event : app.events()) {
    if (event.payload.is_object()) {
      EXPECT_NE(event.payload["stage"], "decode");
    }
  }
}

// Checks both sides of the limit. An hour of audio, 3600000 ms, needs 138240000 bytes, which is
// 38400 for each second; one byte less fails the job and exactly that amount lets it run.
TEST_F(PipelineTest, TooLittleFreeSpaceForTheWav) {
  {
    // The inner block gives the database lock back before run_job() takes it.
    auto db = app.state().db.lock();
    ASSERT_TRUE((*db)->execute("UPDATE jobs SET duration_ms = 3600000 WHERE id = 'job1'").has_value());
  }
  set_free_space_query_for_test([](const fs::path&) { return std::optional<uint64_t>(138239999); });
  auto job = run_job();
  EXPECT_EQ(job.error_code, "disk_full");
  EXPECT_EQ(job.error_message, "need 138240000 bytes");

  set_free_space_query_for_test([](const fs::path&) { return std::optional<uint64_t>(138240000); });
  // The first run left the job failed, so it has to be queued again before the second one.
  ASSERT_TRUE(requeue_job(**app.state().db.lock(), "job1").has_value());
  EXPECT_EQ(run_job().status, "done");
  // The replaced query does not belong to the fixture, so it is taken out by hand or later tests
  // in the same process would still get its answer.
  set_free_space_query_for_test(nullptr);
}

TEST_F(PipelineTest, KeepTempKeepsTheFilesOfACompletedJob) {
  change_settings([](storage::Settings& s) { s.keep_temp = true; });
  ASSERT_EQ(run_job().status, "done");
  EXPECT_TRUE(fs::exists(app.app_data_dir() / "tmp" / "job1.wav"));
  EXPECT_TRUE(fs::exists(app.app_data_dir() / "tmp" / "job1.json"));
}

// Calls process_job directly to see the JobEnd it answers, since run_job() shows only the row. A
// stop is an ordinary outcome and not an error, so the result holds a value. The stop also
// overrides keep_temp, which saves only the files of completed jobs.
TEST_F(PipelineTest, AStopDuringDecodingCancelsAndRemovesTheWavEvenWithKeepTemp) {
  change_settings([](storage::Settings& s) { s.keep_temp = true; });
  app.state().stop_requested = true;
  auto job = **load_job_by_id(**app.state().db.lock(), "job1");
  auto outcome = process_job(app, app.state(), job);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Canceled);
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "tmp" / "job1.wav"));
}

TEST_F(PipelineTest, NoLanguageMeansRussianAndAFailedIndexOnlyWarns) {
  // The result object is empty, so the recogniser reports no language at all and the job has to
  // fall back to "ru".
  whisper.set_scenario(whisper_writes(
      R"({"result": {}, "transcription": [{"offsets": {"from": 0, "to": 500}, "text": "Привет"}]})"));
  {
    auto db = app.state().db.lock();
    // The trigger rejects each new chunk, which breaks the indexing while leaving the transcript
    // table writable.
    ASSERT_TRUE((*db)
                    ->exec("CREATE TRIGGER no_chunks BEFORE INSERT ON chunks BEGIN "
                           "SELECT RAISE(ABORT, 'chunks are read-only'); END;")
                    .has_value());
  }
  test::TempDir logs;
  util::init_logging(logs.path(), false);
  auto job = run_job();
  // Logging ends before the log is read and before the temporary folder that holds it is removed.
  util::shutdown_logging();
  EXPECT_EQ(job.status, "done");
  // The first three characters are the language code and the space that transcript() puts after
  // it.
  EXPECT_EQ(transcript().substr(0, 3), "ru ");
  EXPECT_NE(
      test::read_file(logs / "Zaltrin.log").find("[search][WARN] cannot index job1: chunks are read-only"),
      std::string::npos);
}

// A run again whose save cannot remove the job's earlier chunks fails as a whole: the job fails with the
// database's text, and the earlier transcript and its chunks stay together.
TEST_F(PipelineTest, EarlierChunksThatCannotBeRemovedFailTheSave) {
  ASSERT_EQ(run_job().status, "done");
  const std::string before = transcript();
  whisper.set_scenario(whisper_writes(
      R"({"result": {"language": "en"}, "transcription": [{"offsets": {"from": 0, "to": 500}, "text": "Forecast"}]})"));
  // The trigger is added after the first run, so that run could store its chunks. It blocks only
  // deletion: unlike a failed insertion, which merely warns, a failed removal would leave chunks
  // of the old text beside a new transcript.
  ASSERT_TRUE((*app.state().db.lock())
                  ->exec("UPDATE jobs SET status = 'queued' WHERE id = 'job1';"
                         "UPDATE transcripts SET from_current_run = 0;"
                         "CREATE TRIGGER kept BEFORE DELETE ON chunks BEGIN "
                         "SELECT RAISE(ABORT, 'chunks are read-only'); END;")
                  .has_value());
  auto job = run_job();
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error_message, "chunks are read-only");
  EXPECT_EQ(transcript(), before);
  // The old word is still found and the new one is not, so the index still matches the transcript
  // that was kept.
  EXPECT_EQ(count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'budget'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'forecast'"), 0);
}

// Processing again ends the undo of the changes to the earlier text: an undo never brings the first
// run's text back over the second run's.
TEST_F(PipelineTest, ProcessingAgainEndsTheUndoOfTheEarlierText) {
  ASSERT_EQ(run_job().status, "done");
  // Segment 1 is the second one, counting from zero, and the call names both its present text and
  // the new one. This edit is the change that could be undone.
  ASSERT_TRUE(
      commands::edit_segments(app.state(), "job1", {{1, "Budget talk.", "Budget review."}}).has_value());
  whisper.set_scenario(whisper_writes(
      R"({"result": {"language": "en"}, "transcription": [{"offsets": {"from": 0, "to": 500}, "text": "Forecast"}]})"));
  ASSERT_TRUE(requeue_job(**app.state().db.lock(), "job1").has_value());
  ASSERT_EQ(run_job().status, "done");
  const std::string second = transcript();

  // The answer false means that nothing was undone; the two checks after it confirm that the
  // second run's text was not touched.
  EXPECT_EQ(commands::undo_speaker_change(app.state(), "job1"), util::Json(false));
  EXPECT_EQ(transcript(), second);
  EXPECT_EQ(second, R"(en [{"startMs":0,"endMs":500,"text":"Forecast","speaker":null}])");
  EXPECT_EQ(count("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'forecast'"), 1);
}

// The Vulkan build exits with code 1, and the same job then runs once on the CPU build. The job
// still ends as done, and the backend shown is the one that produced the text.
TEST_F(PipelineTest, AFailedGpuWhisperRunIsRetriedOnTheCpuBuild) {
  auto vulkan = test::install_fake_engine(app.resource_dir() / "whisper-vulkan", "whisper-cli",
                                          fake::scenario({fake::err("no GPU found")}, 1));
  change_settings([](storage::Settings& s) { s.gpu = true; });
  auto job = run_job();
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(vulkan.calls().size(), 1u);
  EXPECT_EQ(whisper.calls().size(), 1u);
  EXPECT_EQ(**app.state().current_backend.lock(), "CPU");
}

// nvidia-smi hanging on a broken driver holds the job only for the time limit of one question, whose
// answer serves both choices (the diarization build, the whisper build); free memory stays unknown, which
// keeps the Vulkan build.
TEST_F(PipelineTest, AHangingNvidiaSmiDoesNotHoldTheJob) {
  // Long enough that the stand-in surely starts and records its pid on a loaded or sanitized build.
  test::FakeNvidiaSmi smi(test::SmiFault::hangs, 2s);
  auto vulkan = test::install_fake_engine(app.resource_dir() / "whisper-vulkan", "whisper-cli",
                                          whisper_writes(WHISPER_RESULT));
  install_diarizer(fake::scenario({fake::out("0.000 -- 2.000 speaker_00")}));
  change_settings([](storage::Settings& s) {
    s.gpu = true;
    s.diarization = true;
    s.diarization_on_cpu = false;
  });
  const auto started = std::chrono::steady_clock::now();
  auto job = run_job();
  EXPECT_LT(std::chrono::steady_clock::now() - started, test::PATIENCE);  // the tool sleeps for ten minutes
  EXPECT_EQ(job.status, "done");
  EXPECT_EQ(vulkan.calls().size(), 1u);
  EXPECT_EQ(whisper.calls().size(), 0u);
  // One recorded pid for two choices proves that the question was asked once; asking again would
  // double the wait.
  EXPECT_EQ(smi.pids().size(), 1u);
  // The whole process group has to go, so that nothing the tool started outlives the time limit.
  for (int pid : smi.pids()) EXPECT_TRUE(test::group_becomes_gone(pid));
}

// The diarization models the model manager downloaded (or a pack brought) into the data folder are the
// ones the next job uses; without them, those of the resource folder; without either, the job goes on
// without speakers and the diarizer is never started.
TEST_F(PipelineTest, DiarizationTakesTheDataFoldersModelsFirst) {
  const fs::path own = app.app_data_dir() / "models" / "diarization";
  const fs::path shipped = app.resource_dir() / "sherpa-models";
  // One round of the loop: which model folders exist, and which of them the diarizer must be
  // given.
  struct Case {
    std::string name;
    bool own_models, shipped_models;
    std::optional<fs::path> used;  // the folder of the models passed; none: not started
  };
  const Case cases[] = {
      {"both", true, true, own},
      {"only the resource folder's", false, true, shipped},
      {"none", false, false, std::nullopt},
  };
  bool first = true;
  for (const auto& c : cases) {
    install_diarizer(fake::scenario({fake::out("0.000 -- 2.000 speaker_00")}));
    // Removes the record of earlier starts, so that calls() below counts only this round's.
    fs::remove(app.resource_dir() / "sherpa" / "sherpa-onnx-offline-speaker-diarization.calls.jsonl");
    fs::remove_all(own);
    // install_diarizer() has just written these models, so they can only be removed after it.
    if (!c.shipped_models) fs::remove_all(shipped);
    if (c.own_models) {
      test::write_file(own / "segmentation.onnx", "s");
      test::write_file(own / "embedding.onnx", "e");
    }
    change_settings([](storage::Settings& s) { s.diarization = true; });
    // The job is still queued from SetUp in the first round; exchange() answers true that once and
    // false afterwards, when the finished job must be queued again.
    if (!std::exchange(first, false)) {
      ASSERT_TRUE(requeue_job(**app.state().db.lock(), "job1").has_value());
    }
    EXPECT_EQ(run_job().status, "done") << c.name;
    const auto calls = diarizer.calls();
    if (!c.used) {
      EXPECT_TRUE(calls.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].at(0), "--segmentation.pyannote-model=" + (*c.used / "segmentation.onnx").string())
        << c.name;
    EXPECT_EQ(calls[0].at(1), "--embedding.model=" + (*c.used / "embedding.onnx").string()) << c.name;
  }
}

TEST_F(PipelineTest, AFailingJobLeavesNoDiarizerBehind) {
  const fs::path pid_file = files.path() / "grandchild.pid";
  // The diarizer would run for 30 seconds while Whisper fails after 3, so it is still busy at the
  // moment of failure and has to be ended by the job itself.
  install_diarizer(fake::scenario({fake::grandchild(30000, pid_file.string()), fake::sleep_ms(30000)}));
  // Whisper fails only once the diarizer has surely started (and recorded its pid), even on a busy machine.
  whisper.set_scenario(fake::scenario({fake::sleep_ms(3000), fake::err("boom")}, 1));
  change_settings([](storage::Settings& s) {
    s.diarization = true;
    s.parallel_diarization = true;
  });
  auto job = run_job();
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error_code, "asr_failed");
  ASSERT_EQ(diarizer.pids().size(), 1u);
  // Checked at once and without waiting: the diarizer must already be gone when the worker pass
  // returns.
  EXPECT_TRUE(test::process_gone(diarizer.pids()[0]));
  // The user's stop flag was not used to end the diarizer.
  EXPECT_FALSE(app.state().stop_requested);
}

// ---- GGUF and GigaAM recognisers --------------------------------------------------------------------

constexpr const char* TOKENS_OUTPUT =
    "tokens:\n[0.0 -> 0.1] \u2581при\n[0.1 -> 0.2] вет\n[0.2 -> 0.3] \u2581мир\n";

class GgufPipelineTest : public PipelineTest {
 protected:
  // The engine must be an id the model list knows, because its entry decides where the model file
  // goes. This also sets the language to "en" and the CPU load to normal, so a test that wants
  // other values must change them after this call.
  void use_gguf(const std::string& engine, bool gpu, const util::Json& scenario) {
    const auto model = *models::transcribe_model_by_id(engine);
    model_path = *models::transcribe_model_path(app.app_data_dir(), model.file);
    test::write_file(model_path, "gguf");
    transcribe = test::install_fake_engine(app.resource_dir() / "transcribe", "transcribe-cli", scenario);
    change_settings([&](storage::Settings& s) {
      s.engine = engine;
      s.gpu = gpu;
      s.language = "en";
      s.cpu_load = "normal";
    });
  }

  fs::path model_path;
  test::FakeEngine transcribe{""};
};

TEST_F(GgufPipelineTest, AParakeetJobOnTheCpuJoinsTokensIntoOneSegment) {
  use_gguf("parakeet-v2", false, fake::scenario({fake::out(TOKENS_OUTPUT)}));
  auto job = run_job();
  EXPECT_EQ(job.status, "done");
  // Taken from the function that maps the load setting to threads, not written as a fixed number.
  const std::string threads = std::to_string(thread_count_for_cpu_load("normal").threads);
  ASSERT_EQ(transcribe.calls().size(), 1u);
  // Compares the complete command line, so a changed, added or reordered argument fails here.
  EXPECT_EQ(transcribe.calls()[0],
            (std::vector<std::string>{"-q", "-m", model_path.string(), "-l", "en", "--backend", "cpu",
                                      "--threads", threads, "--timestamps", "word",
                                      (app.app_data_dir() / "tmp" / "job1.wav").string()}));
  EXPECT_EQ(transcript(), R"(en [{"startMs":0,"endMs":300,"text":"привет мир","speaker":null}])");
  EXPECT_EQ(**app.state().current_backend.lock(), "CPU");
  EXPECT_TRUE(whisper.calls().empty());
}

TEST_F(GgufPipelineTest, WordTimingsGoToTheSpeakerAlignment) {
  use_gguf("parakeet-v2", false, fake::scenario({fake::out(TOKENS_OUTPUT)}));
  // The speaker changes at 0.200 s, exactly where the second word begins. The text that forms one
  // segment without speakers is therefore split in two, which is possible only if the word times
  // reach the alignment.
  install_diarizer(
      fake::scenario({fake::out("0.000 -- 0.200 speaker_03"), fake::out("0.200 -- 0.300 speaker_07")}));
  change_settings([](storage::Settings& s) {
    s.diarization = true;
    s.diarization_speakers = 2;
  });
  EXPECT_EQ(run_job().status, "done");
  EXPECT_EQ(transcript(), R"(en [{"startMs":0,"endMs":200,"text":"привет","speaker":"speaker_00"},)"
                          R"({"startMs":200,"endMs":300,"text":"мир","speaker":"speaker_01"}])");
}

TEST_F(GgufPipelineTest, ExitCodeFailsTheJobWithTheLastErrorLines) {
  use_gguf("parakeet-v2", false, fake::scenario({fake::err_raw("a\nb\r\n")}, 3));
  auto job = run_job();
  EXPECT_EQ(job.status, "failed");
  EXPECT_EQ(job.error_code, "asr_failed");
  // The message names the program and its exit code, then the error output without its final line
  // break, so "a\nb\r\n" ends as "a\nb".
  EXPECT_EQ(job.error_message, "transcribe-cli exit Some(3): a\nb");
}

TEST_F(GgufPipelineTest, GigaamCtcOnTheGpuWithEnoughMemory) {
  test::FakeNvidiaSmi smi("2048\n");
  use_gguf("gigaam-ctc", true, fake::scenario({fake::out("text: привет")}));
  // Comes after use_gguf(), which would otherwise set the language back to "en".
  change_settings([](storage::Settings& s) { s.language = "ru"; });
  EXPECT_EQ(run_job().status, "done");
  ASSERT_EQ(transcribe.calls().size(), 1u);
  // In the argument order of the Parakeet test above, index 6 is the value that follows --backend.
  EXPECT_EQ(transcribe.calls()[0].at(6), "vulkan");
  EXPECT_EQ(**app.state().current_backend.lock(), "Vulkan");
  EXPECT_GE(app.count("runtime:changed"), 1u);
}

TEST_F(GgufPipelineTest, AStopKillsTheProgramAndCancelsTheJob) {
  test::FakeNvidiaSmi smi("99999\n");
  const fs::path pid_file = files.path() / "grandchild.pid";
  use_gguf("parakeet-v2", true,
           fake::scenario({fake::grandchild(60000, pid_file.string()), fake::sleep_ms(60000)}));
  // Waiting for the pid file means the stop arrives while the program and its child are running.
  // The flag is set even if the wait gives up, so process_job is still told to stop.
  std::thread stopper([&] {
    test::eventually([&] { return fs::exists(pid_file); });
    app.state().stop_requested = true;
  });
  auto job = **load_job_by_id(**app.state().db.lock(), "job1");
  auto outcome = process_job(app, app.state(), job);
  // Joined before the first assertion that can leave the test, because destroying a thread that is
  // still joinable ends the whole process.
  stopper.join();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, JobEnd::Canceled);
  // A failed GPU run is tried again on the CPU, but a stopped one must not be taken for a failure,
  // so there is just one start.
  ASSERT_EQ(transcribe.calls().size(), 1u);  // no retry
  EXPECT_TRUE(test::becomes_gone(transcribe.pids()[0]));
  // The program's own child must end as well, not only the process that the worker started.
  EXPECT_TRUE(test::becomes_gone(std::stoi(test::read_file(pid_file))));
}

TEST_F(PipelineTest, GigaamSherpaGivesARussianTranscript) {
  const auto model_dir = *models::gigaam_dir(app.app_data_dir());
  test::write_file(model_dir / "model.int8.onnx", "m");
  test::write_file(model_dir / "tokens.txt", "t");
  test::write_file(app.resource_dir() / "sherpa-models" / "vad.onnx", "v");
  auto sherpa = test::install_fake_engine(app.resource_dir() / "sherpa", "sherpa-onnx-vad-with-offline-asr",
                                          fake::scenario({fake::out("0.0 -- 1.5: добрый день")}));
  change_settings([](storage::Settings& s) {
    s.engine = "gigaam";
    // The setting says "en", yet the transcript is stored as "ru": this recogniser's language does
    // not follow the setting.
    s.language = "en";
  });
  EXPECT_EQ(run_job().status, "done");
  EXPECT_EQ(transcript(), R"(ru [{"startMs":0,"endMs":1500,"text":"добрый день","speaker":null}])");

  // The recogniser program and its model stay in place, so the missing VAD model alone makes the
  // second run fail.
  fs::remove(app.resource_dir() / "sherpa-models" / "vad.onnx");
  ASSERT_TRUE(requeue_job(**app.state().db.lock(), "job1").has_value());
  auto job = run_job();
  EXPECT_EQ(job.error_code, "asr_failed");
  EXPECT_EQ(job.error_message, "sherpa-onnx VAD recognizer not found");
}

// For the headless driver: under `home`, the stand-in recogniser (resources/whisper) and a data folder
// with one queued Whisper job "j" without diarization. Answers the stand-in.
test::FakeEngine headless_whisper_job(const fs::path& home, const util::Json& whisper_scenario) {
  const fs::path data = home / "data" / "ru.zaltrin.desktop";
  const fs::path recording = home / "rec.wav";
  make_recording(recording);
  auto whisper = test::install_fake_engine(home / "resources" / "whisper", "whisper-cli", whisper_scenario);
  test::install_whisper_model(data);
  // The comma expression creates the data folder before the database in it is opened.
  auto db = storage::open_db((fs::create_directories(data), data / "zlt.db"));
  EXPECT_TRUE(db.has_value());
  // A fatal assertion needs a function that returns void, so a database that cannot be opened is
  // reported above and the helper leaves here by hand.
  if (!db) return whisper;
  auto settings = storage::load_settings(*db, data);
  settings.engine = "whisper";
  settings.diarization = false;
  EXPECT_TRUE(storage::save_settings(*db, settings).has_value());
  test::insert_job(*db, {.id = "j", .source_path = recording.string()});
  return whisper;
}

TEST(PipelineHeadless, AQueuedJobEndsDoneThroughTheDriver) {
  test::TempDir home;
  const fs::path resources = home.path() / "resources";
  headless_whisper_job(home.path(), whisper_writes(WHISPER_RESULT));
  test::HeadlessSession session(home.path(), {}, {"--resources", resources.string()});
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("start_queue")["ok"], nullptr);
  // The list is read only after this event, since the job runs in the other process and
  // start_queue does not answer with its result.
  ASSERT_TRUE(session.wait_event("queue:changed", 2));
  auto jobs = session.call("list_jobs")["ok"]["jobs"];
  EXPECT_EQ(jobs[0]["status"], "done");
  EXPECT_EQ(jobs[0]["hasTranscript"], true);
  EXPECT_EQ(session.close(), 0);
}

// However the back end ends, a kill -9 included, the engine it started ends with it: otherwise a restart
// would run the same job beside an orphan that may print nothing for minutes.
TEST(PipelineHeadless, AKilledBackEndLeavesNoEngineRunning) {
  test::TempDir home;
  const fs::path resources = home.path() / "resources";
  auto whisper = headless_whisper_job(
      home.path(), util::Json{{"ignore_sigterm", true}, {"steps", {fake::sleep_ms(60000)}}});
  test::HeadlessSession session(home.path(), {}, {"--resources", resources.string()});
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("start_queue")["ok"], nullptr);
  ASSERT_TRUE(test::eventually([&] { return !whisper.pids().empty(); }, 50ms)) << "the engine did not start";
  const int engine = whisper.pids().front();
  // Shows that the engine is alive before the kill; without this, its absence afterwards would
  // prove nothing.
  EXPECT_FALSE(test::process_gone(engine));
  // SIGKILL cannot be caught, so the back end runs no cleanup of its own. Whatever ends the engine
  // has to be arranged before this moment.
  ASSERT_EQ(kill(session.pid(), SIGKILL), 0);
  EXPECT_TRUE(test::becomes_gone(engine));
}

}  // namespace
}  // namespace zaltrin::worker
