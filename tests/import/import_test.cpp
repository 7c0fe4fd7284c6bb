#include "worker/import/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "commands/dispatcher.h"
#include "commands/import_commands.h"
#include "platform/process.h"
#include "storage/copies/copy_to_storage.h"
#include "storage/mark/copy_digest.h"
#include "storage/mark/storage_folder.h"
#include "storage/settings/job_recognition.h"
#include "storage/settings/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/fuse_mounts.h"
#include "support/jobs.h"
#include "support/log_capture.h"
#include "support/mount_namespace.h"
#include "support/storage_choice.h"
#include "support/temp_dir.h"
#include "util/paths.h"

namespace zaltrin::commands {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace worker;

// A short sine tone in the format the file name's extension implies, with extra encoder arguments.
void make_tone(const fs::path& out, std::vector<std::string> args = {}) {
  ASSERT_TRUE(test::ffmpeg_make("sine=frequency=440:sample_rate=8000:duration=1", args, out)) << out;
}

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

// A WAV header of 1000 frames per second, mono, 8 bits: each data byte is one millisecond. The body
// is left sparse: the file is extended to file_size (at least the header and the data).
void make_sparse_wav(const fs::path& path, uint32_t data_bytes, uint64_t file_size = 0) {
  std::string header = "RIFF" + le(36 + static_cast<uint64_t>(data_bytes), 4) + "WAVEfmt " + le(16, 4) +
                       le(1, 2) + le(1, 2) + le(1000, 4) + le(1000, 4) + le(1, 2) + le(8, 2) + "data" +
                       le(data_bytes, 4);
  test::write_file(path, header);
  const uint64_t size = std::max<uint64_t>(file_size, 44 + static_cast<uint64_t>(data_bytes));
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

void make_sparse_file(const fs::path& path, uint64_t size) {
  test::write_file(path, "");
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// A skipped file as the window sees it: its name and the reason.
using Skip = std::pair<std::string, std::string>;
std::vector<Skip> skips(const ImportResult& result) {
  std::vector<Skip> list;
  for (const auto& file : result.skipped) list.emplace_back(file.name, file.reason);
  return list;
}

struct JobInfo {
  std::string id;
  std::string source_path;
  int64_t size_bytes = 0;
  std::string status;
  std::optional<int64_t> duration_ms;
  std::optional<int64_t> sample_rate;
  std::optional<int64_t> channels;
  std::optional<int64_t> bits_per_sample;
  std::optional<std::string> preset_id;
  std::optional<int64_t> recorded_at;
  size_t waveform_bytes = 0;
};

int64_t mtime_ms(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

std::vector<std::string> part_files(const fs::path& dir) {
  std::vector<std::string> parts;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == ".part") parts.push_back(entry.path().filename().string());
  }
  return parts;
}

class Import : public ::testing::Test {
 protected:
  void SetUp() override { app.run_setup(); }
  void TearDown() override { wait_for_waveform_threads(); }

  void set(const std::string& key, const std::string& value) {
    auto db = app.state().db.lock();
    ASSERT_TRUE(storage::set_setting(**db, key, value).has_value());
  }

  // The user chose the storage folder in the settings and asked for every recording to be copied.
  void copy_into(const fs::path& store) {
    test::choose_storage_folder(app.state(), store);
    set("copy_manual", "1");
  }

  std::expected<ImportResult, std::string> import(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    return import_paths(app, texts);
  }

  std::string add(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const auto& path : paths) texts.push_back(path.string());
    auto result = add_paths(app, texts, std::nullopt);
    return result ? result->dump() : "error: " + result.error();
  }

  // Every job, in id order (the order they were created).
  std::vector<JobInfo> jobs() {
    auto db = app.state().db.lock();
    auto rows = (*db)->prepare(
        "SELECT id, source_path, size_bytes, status, duration_ms, sample_rate, channels, bits_per_sample, "
        "preset_id, recorded_at, length(waveform) FROM jobs ORDER BY id");
    std::vector<JobInfo> list;
    while (*rows->step()) {
      list.push_back({rows->get_text(0), rows->get_text(1), rows->get_int64(2), rows->get_text(3),
                      rows->get_opt_int64(4), rows->get_opt_int64(5), rows->get_opt_int64(6),
                      rows->get_opt_int64(7), rows->get_opt_text(8), rows->get_opt_int64(9),
                      static_cast<size_t>(rows->get_opt_int64(10).value_or(0))});
    }
    return list;
  }

  std::vector<std::string> job_paths() {
    std::vector<std::string> paths;
    for (const auto& job : jobs()) paths.push_back(job.source_path);
    return paths;
  }

  test::FakeApp app;
  test::TempDir dir;
};

TEST_F(Import, AFolderBecomesJobsInByteOrderAndASecondImportAddsNothing) {
  const fs::path in = dir / "in";
  make_tone(in / "b.wav", {"-c:a", "pcm_s16le"});
  make_tone(in / "A.mp3");
  make_tone(in / "sub" / "c.flac");
  test::write_file(in / "notes.txt", "not audio");

  // The folder and one of its files given directly: one job per file.
  EXPECT_EQ(add({in, in / "b.wav"}), R"({"added":3,"skipped":[]})");
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"copy:done", "queue:changed"}));
  EXPECT_TRUE(app.events()[0].payload.is_null());

  wait_for_waveform_threads();
  const auto list = jobs();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(in / "A.mp3").string(), (in / "b.wav").string(),
                                                   (in / "sub" / "c.flac").string()}));
  const JobInfo& wav = list[1];
  EXPECT_EQ(wav.status, "queued");
  EXPECT_EQ(wav.size_bytes, static_cast<int64_t>(fs::file_size(in / "b.wav")));
  EXPECT_EQ(wav.duration_ms, 1000);
  EXPECT_EQ(wav.sample_rate, 8000);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_EQ(wav.bits_per_sample, 16);
  EXPECT_EQ(wav.preset_id, "preset-0");  // summaries are on by default
  EXPECT_EQ(wav.recorded_at, mtime_ms(in / "b.wav"));
  for (const auto& job : list) EXPECT_EQ(job.waveform_bytes, 400u) << job.source_path;

  app.clear_events();
  EXPECT_EQ(add({in}), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"copy:done"}));
  EXPECT_EQ(jobs().size(), 3u);
}

// The language and model asked for by hand go with the jobs this import adds, never with a recording's
// job that was there; a language or a model the recognisers do not know adds nothing.
TEST_F(Import, AddPathsGivesItsNewJobsTheRecognitionAskedForAndRefusesUnknownOnes) {
  const fs::path there = dir / "there.wav";
  const fs::path added = dir / "added.wav";
  make_tone(there);
  make_tone(added);
  ASSERT_EQ(add({there}), R"({"added":1,"skipped":[]})");
  const storage::JobRecognition asked{"en", "turbo"};
  auto result = add_paths(app, {there.string(), added.string()}, std::nullopt, asked);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ((*result)["added"], 1);
  for (const auto& job : jobs()) {
    auto db = app.state().db.lock();
    auto own = storage::load_job_recognition(**db, job.id);
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, job.source_path == added.string() ? asked : storage::JobRecognition{}) << job.source_path;
  }

  const fs::path refused = dir / "refused.wav";
  make_tone(refused);
  const std::vector<std::pair<storage::JobRecognition, std::string>> unknown = {
      {{"de", std::nullopt}, "unknown language: de"},
      {{std::nullopt, "tiny"}, "unknown model: tiny"},
  };
  for (const auto& [recognition, message] : unknown) {
    auto refusal = add_paths(app, {refused.string()}, std::nullopt, recognition);
    ASSERT_FALSE(refusal.has_value());
    EXPECT_EQ(refusal.error(), message);
  }
  EXPECT_EQ(jobs().size(), 2u);
}

TEST_F(Import, NothingToAddStillSendsCopyDone) {
  test::write_file(dir / "notes.txt", "x");
  EXPECT_EQ(add({}), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(add({dir / "notes.txt", dir / ".wav", dir / "x."}), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"copy:done", "copy:done"}));
}

TEST_F(Import, SizeAndDurationLimits) {
  const uint32_t eight_hours = 28'800'000;
  make_sparse_wav(dir / "a-eight-hours.wav", eight_hours);
  make_sparse_wav(dir / "b-eight-hours-and-1ms.wav", eight_hours + 1);
  make_sparse_file(dir / "c-4gib.wav", 4'294'967'296ULL);
  make_sparse_file(dir / "d-4gib-and-1.wav", 4'294'967'297ULL);
  make_sparse_wav(dir / "e-both.wav", 4'294'967'260U);  // 1193 hours in 4 GiB + 8 bytes

  auto result = import({dir.path()});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 2u);
  EXPECT_EQ(skips(*result), (std::vector<Skip>{{"b-eight-hours-and-1ms.wav", "too_long"},
                                               {"d-4gib-and-1.wav", "too_large"},
                                               {"e-both.wav", "too_large"}}));
  const auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].duration_ms, eight_hours);
  EXPECT_EQ(list[0].sample_rate, 1000);
  EXPECT_EQ(list[0].bits_per_sample, 8);
  EXPECT_EQ(list[1].size_bytes, 4'294'967'296LL);
  EXPECT_EQ(list[1].duration_ms, std::nullopt);  // zeros are not audio: added all the same
}

TEST_F(Import, FilesThatCannotBeReadAsAudioAreAddedWithAnUnknownFormat) {
  test::write_file(dir / "x.wav", "this is not a recording");
  auto result = import({dir / "x.wav", dir / "missing.mp3"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 2u);
  const auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source_path, (dir / "missing.mp3").string());
  EXPECT_EQ(list[0].size_bytes, 0);
  EXPECT_EQ(list[0].recorded_at, std::nullopt);
  for (const auto& job : list) {
    EXPECT_EQ(job.duration_ms, std::nullopt);
    EXPECT_EQ(job.sample_rate, std::nullopt);
    EXPECT_EQ(job.channels, std::nullopt);
    EXPECT_EQ(job.bits_per_sample, std::nullopt);
  }
}

TEST_F(Import, CopiesGetAFreeNameTheSameBytesAndTheSameModificationTime) {
  const fs::path store = dir / "store";
  copy_into(store);
  test::write_file(store / "rec.wav", "abc");
  test::write_file(store / "rec (2).wav", "abcde");
  make_tone(dir / "in" / "rec.wav", {"-c:a", "pcm_s16le"});
  const fs::path source = dir / "in" / "rec.wav";

  EXPECT_EQ(add({source}), R"({"added":1,"skipped":[]})");
  const fs::path copy = store / "rec (3).wav";
  EXPECT_EQ(job_paths(), std::vector<std::string>{copy.string()});
  EXPECT_EQ(test::read_file(copy), test::read_file(source));
  EXPECT_EQ(mtime_ms(copy), mtime_ms(source));
  EXPECT_EQ(jobs()[0].recorded_at, mtime_ms(source));
  {
    // The copy's digest is kept as it is made, so the recording is known again at another path.
    auto db = app.state().db.lock();
    auto digest = (*db)->prepare("SELECT sample_digest FROM jobs");
    ASSERT_TRUE(*digest->step());
    EXPECT_EQ(digest->get_opt_int64(0), storage::sampled_digest_of(copy.string()));
    EXPECT_TRUE(digest->get_opt_int64(0).has_value());
  }
  EXPECT_TRUE(part_files(store).empty());
  EXPECT_TRUE(fs::exists(source));

  const auto size = fs::file_size(source);
  std::vector<util::Json> progress;
  for (const auto& event : app.events()) {
    if (event.name == "copy:progress") progress.push_back(event.payload);
  }
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], (util::Json{{"name", "rec.wav"}, {"done", size}, {"total", size}}));
  EXPECT_EQ(app.event_names().back(), "queue:changed");

  // The second import of the same source finds its copy, which already has a job.
  app.clear_events();
  EXPECT_EQ(add({source}), R"({"added":0,"skipped":[]})");
  EXPECT_EQ(jobs().size(), 1u);
  EXPECT_EQ(app.event_names(), (std::vector<std::string>{"copy:done"}));
}

// Recorders start their numbering again: a new REC001.WAV of the size of an earlier one is another
// recording, copied under a free name with a log line; the same bytes are the earlier copy itself.
TEST_F(Import, ARecorderThatReusesANameIsImportedUnderAFreeName) {
  const fs::path store = dir / "store";
  copy_into(store);
  make_tone(dir / "day1" / "REC001.WAV", {"-c:a", "pcm_s16le"});
  const std::string earlier = test::read_file(dir / "day1" / "REC001.WAV");
  test::write_file(store / "REC001.WAV", earlier);  // copied before; its job was removed since
  EXPECT_EQ(add({dir / "day1" / "REC001.WAV"}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "REC001.WAV").string()});
  EXPECT_FALSE(fs::exists(store / "REC001 (2).WAV"));

  std::string later = earlier;
  later.back() = static_cast<char>(later.back() ^ 1);  // the last sample differs
  const fs::path source = dir / "day2" / "REC001.WAV";
  test::write_file(source, later);
  test::LogCapture log("copy");
  EXPECT_EQ(add({source}), R"({"added":1,"skipped":[]})");
  const fs::path copy = store / "REC001 (2).WAV";
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(store / "REC001.WAV").string(), copy.string()}));
  EXPECT_EQ(test::read_file(copy), later);
  EXPECT_EQ(test::read_file(store / "REC001.WAV"), earlier);
  EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                             "INFO {}: {} has the same name and size but other content, copied as {}",
                             source.string(), (store / "REC001.WAV").string(), copy.string())});
}

TEST_F(Import, CopyFailuresAreSkippedAndTheImportGoesOn) {
  copy_into(dir / "store");
  test::write_file(dir / "in" / "a-empty.wav", "");
  make_tone(dir / "in" / "b.wav");
  auto result = import({dir / "in"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 1u);
  EXPECT_EQ(skips(*result), (std::vector<Skip>{{"a-empty.wav", "copy_failed"}}));
  EXPECT_EQ(job_paths(), std::vector<std::string>{(dir / "store" / "b.wav").string()});
}

TEST_F(Import, FilesInsideTheStorageFolderAreNotCopied) {
  const fs::path store = dir / "store";
  copy_into(store);
  make_tone(store / "sub" / "x.wav");
  EXPECT_EQ(add({store}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "sub" / "x.wav").string()});
}

TEST_F(Import, WatchedFolderCopiesDeleteTheirSourceOnlyAfterACopy) {
  const fs::path store = dir / "store";
  const fs::path watch = dir / "watch";
  test::choose_storage_folder(app.state(), store);
  set("watch_folders",
      util::Json::array(
          {{{"path", watch.string()}, {"recursive", true}, {"copyToWork", true}, {"deleteSource", true}},
           {{"path", store.string()}, {"recursive", true}, {"copyToWork", true}, {"deleteSource", true}}})
          .dump());
  make_tone(watch / "w.wav");
  make_tone(store / "s.wav");
  make_tone(dir / "other" / "o.wav");  // copy_manual is off: used where it is

  auto result = import({watch / "w.wav", store / "s.wav", dir / "other" / "o.wav"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 3u);
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(dir / "other" / "o.wav").string(),
                                                   (store / "s.wav").string(), (store / "w.wav").string()}));
  EXPECT_FALSE(fs::exists(watch / "w.wav"));
  EXPECT_TRUE(fs::exists(store / "s.wav"));
  EXPECT_TRUE(fs::exists(dir / "other" / "o.wav"));
}

// A named pipe under an audio name, in a folder or given itself, directly or through a link: opening it
// would wait for a writer for ever, and the import thread with it. It is skipped, and the files after it
// are imported, with or without a copy into the storage folder.
TEST_F(Import, ANamedPipeIsSkippedWithoutWaitingOnIt) {
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "used where it is");
    const fs::path in = dir / (copied ? "copied" : "in");
    make_tone(in / "a.wav");
    ASSERT_EQ(::mkfifo((in / "b.wav").c_str(), 0600), 0);
    make_tone(in / "c.wav");
    fs::create_symlink(in / "b.wav", in / "d-pipe-link.mp3");
    if (copied) copy_into(dir / "store");
    auto pending = std::async(std::launch::async, [&] { return import({in, in / "b.wav"}); });
    if (pending.wait_for(test::PATIENCE) == std::future_status::timeout) {
      ::close(::open((in / "b.wav").c_str(), O_WRONLY | O_NONBLOCK));  // lets the waiting open go on
      FAIL() << "the import waits on the pipe";
    }
    auto result = pending.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->added, 2u);
    EXPECT_EQ(skips(*result),
              (std::vector<Skip>{{"b.wav", "not_a_file"}, {"d-pipe-link.mp3", "not_a_file"}}));
  }
  EXPECT_EQ(job_paths(), (std::vector<std::string>{
                             (dir / "in" / "a.wav").string(), (dir / "in" / "c.wav").string(),
                             (dir / "store" / "a.wav").string(), (dir / "store" / "c.wav").string()}));
}

// add_paths runs on the import thread, so a long import keeps no other command waiting: while its copy
// is held before it takes its name, get_settings answers, and the import answers once let go.
TEST_F(Import, OtherCommandsAnswerWhileAnImportRuns) {
  copy_into(dir / "store");
  make_tone(dir / "in" / "a.wav");
  std::promise<void> reached;
  std::promise<void> release;
  storage::set_before_placing_copy([&, released = release.get_future().share()](const std::string&) {
    reached.set_value();
    released.wait();
  });
  std::promise<CommandResult> imported;
  std::promise<CommandResult> settings;
  submit_command(app, "add_paths", {{"paths", {(dir / "in").string()}}},
                 [&](CommandResult result) { imported.set_value(std::move(result)); });
  reached.get_future().wait();
  submit_command(app, "get_settings", util::Json::object(),
                 [&](CommandResult result) { settings.set_value(std::move(result)); });
  auto settings_answer = settings.get_future();
  auto import_answer = imported.get_future();
  ASSERT_EQ(settings_answer.wait_for(test::PATIENCE), std::future_status::ready);
  EXPECT_TRUE(settings_answer.get().has_value());
  EXPECT_EQ(import_answer.wait_for(0s), std::future_status::timeout);

  release.set_value();
  auto answer = import_answer.get();
  storage::set_before_placing_copy(nullptr);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"added":1,"skipped":[]})");
}

TEST_F(Import, ALinkCycleEndsAndEachFileIsAddedOnce) {
  const fs::path root = dir / "root";
  make_tone(root / "a.wav");
  make_tone(root / "sub" / "b.wav");
  fs::create_directory_symlink(root, root / "sub" / "loop");
  fs::create_directory_symlink(root / "sub", root / "alias");

  auto result = import({root});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 2u);
  std::set<fs::path> files;
  for (const auto& path : job_paths()) files.insert(fs::canonical(path));
  EXPECT_EQ(files,
            (std::set<fs::path>{fs::canonical(root / "a.wav"), fs::canonical(root / "sub" / "b.wav")}));
}

TEST_F(Import, CancelDuringTheThirdOfFiveCopiesKeepsTheFirstTwo) {
  const fs::path store = dir / "store";
  copy_into(store);
  for (const char* name : {"a.wav", "b.wav", "d.wav", "e.wav"}) make_tone(dir / "in" / name);
  make_sparse_file(dir / "in" / "c.wav", 1ULL << 30);
  // A cancel sent while no import runs is forgotten.
  app.state().copy_cancel = true;

  auto running = std::async(std::launch::async, [&] { return import({dir / "in"}); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool copying_c = false;
  while (!copying_c && std::chrono::steady_clock::now() < deadline) {
    for (const auto& part : part_files(store)) copying_c |= part.starts_with(".c.wav.");
    if (!copying_c) std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(copying_c);
  std::optional<CommandResult> answer;
  ASSERT_TRUE(dispatch_command(app, "cancel_copy", util::Json::object(),
                               [&](CommandResult result) { answer = std::move(result); }));
  ASSERT_TRUE(answer.has_value() && answer->has_value());
  EXPECT_TRUE((*answer)->is_null());

  auto result = running.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 2u);
  EXPECT_TRUE(result->skipped.empty());
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(store / "a.wav").string(), (store / "b.wav").string()}));
  EXPECT_TRUE(part_files(store).empty());
  EXPECT_FALSE(fs::exists(store / "c.wav"));
  EXPECT_FALSE(fs::exists(store / "d.wav"));
  EXPECT_EQ(app.count("copy:done"), 1u);
  EXPECT_EQ(app.count("queue:changed"), 0u);
}

TEST_F(Import, AddedJobsStartTheQueueWhenTheSettingsAskForIt) {
  set("watch_auto_start", "1");
  test::install_whisper_model(app.app_data_dir());
  make_tone(dir / "a.wav");
  ASSERT_TRUE(import({dir / "a.wav"}).has_value());
  EXPECT_TRUE(app.state().queue_running);
  EXPECT_EQ(app.count("queue:changed"), 2u);
}

TEST_F(Import, NoPresetWhenSummariesAreOffAndTheChosenDefaultOtherwise) {
  make_tone(dir / "a.wav");
  make_tone(dir / "b.wav");
  set("summarize", "0");
  ASSERT_TRUE(import({dir / "a.wav"}).has_value());
  set("summarize", "1");
  set("summary_preset", "preset-3");
  ASSERT_TRUE(import({dir / "b.wav"}).has_value());
  const auto list = jobs();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].preset_id, std::nullopt);
  EXPECT_EQ(list[1].preset_id, "preset-3");
}

TEST_F(Import, APoisonedLockFailsTheCall) {
  app.state().db.poison_for_test();
  EXPECT_EQ(add({dir.path()}), "error: poisoned lock: another task failed inside");
  EXPECT_TRUE(app.events().empty());
}

TEST(ImportPaths, AudioFileNames) {
  // Only '/' separates names: a backslash is part of one.
  for (const char* yes : {"talk.WAV", "/a/b.mp3", "a.b.mp3", "x.m4a", "x.ogg", "C:\\rec\\x.FLAC",
                          "dir/x.wav/", "/w/x\\.wav", "/w/back\\slash.wav"}) {
    EXPECT_TRUE(is_audio_file(yes)) << yes;
  }
  for (const char* no :
       {".wav", "x.", "x", "x.txt", "x.wav.txt", "", "/", "a/..", "x.w\xFF", "/w/REC.WAV\\", "/w/.wav"}) {
    EXPECT_FALSE(is_audio_file(no)) << no;
  }
}

// A file in "store" does not lie in the storage folder "Store" (another folder on Linux): it is copied.
TEST_F(Import, AFolderNamedLikeStorageButForLetterCaseIsNotStorage) {
  const fs::path store = dir / "Store";
  copy_into(store);
  make_tone(dir / "store" / "a.wav");
  EXPECT_EQ(add({dir / "store" / "a.wav"}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "a.wav").string()});
}

TEST(ImportPaths, DurationNeedsFramesAndAUsableTimeBase) {
  audio::TrackParams track;
  track.frame_count = 16000;
  track.time_base = audio::TimeBase{1, 16000};
  EXPECT_EQ(probe_duration_ms(track), 1000);
  track.time_base = audio::TimeBase{0, 16000};
  EXPECT_EQ(probe_duration_ms(track), std::nullopt);
  track.time_base = audio::TimeBase{1, 0};
  EXPECT_EQ(probe_duration_ms(track), std::nullopt);
  track.time_base.reset();
  EXPECT_EQ(probe_duration_ms(track), std::nullopt);
  track.time_base = audio::TimeBase{1, 16000};
  track.frame_count.reset();
  EXPECT_EQ(probe_duration_ms(track), std::nullopt);
}

TEST(ImportPaths, ExpansionFollowsLinksToFilesAndKeepsMissingAudioPaths) {
  test::TempDir dir;
  test::write_file(dir / "real" / "x.wav", "x");
  fs::create_symlink(dir / "real" / "x.wav", dir / "link.wav");
  std::vector<std::string> out;
  expand_audio_paths((dir / "link.wav").string(), out);
  expand_audio_paths((dir / "gone.mp3").string(), out);
  expand_audio_paths((dir / "gone.txt").string(), out);
  expand_audio_paths((dir / "real").string() + "/", out);
  EXPECT_EQ(out, (std::vector<std::string>{(dir / "link.wav").string(), (dir / "gone.mp3").string(),
                                           (dir / "real" / "x.wav").string()}));
}

// Names that are not UTF-8 and read alike as text: each file is named by its own text (util::path_text),
// and a shown text stands for the path it spells, never for the files that read so.
TEST(ImportPaths, ExpansionTakesEachFileByItsOwnTextNeverByAShownOne) {
  test::TempDir dir;
  const fs::path ivan = dir / "\xc8\xe2\xe0\xed.wav";  // "Иван.wav" and "Петр.wav" in CP1251
  const fs::path petr = dir / "\xcf\xe5\xf2\xf0.wav";
  const fs::path latin1 = dir / "caf\xe9.wav";
  const fs::path real_fffd = dir / "caf\uFFFD.wav";
  for (const auto& file : {ivan, petr, latin1, real_fffd}) test::write_file(file, "x");
  const std::pair<fs::path, std::vector<std::string>> cases[] = {
      {ivan, {ivan}},
      {petr, {petr}},
      {latin1, {latin1}},
      {real_fffd, {real_fffd}},
      {dir / "\uFFFD\uFFFD\uFFFD\uFFFD.wav", {dir / "\uFFFD\uFFFD\uFFFD\uFFFD.wav"}},
  };
  for (const auto& [file, expected] : cases) {
    std::vector<std::string> out;
    expand_audio_paths(util::path_text(file.native()), out);
    EXPECT_EQ(out, expected) << util::path_text(file.native());
  }
}

// Watched folders that copy their recordings into `store` and delete them there.
class ImportFromWatched : public Import {
 protected:
  void watch_deleting(const fs::path& watched, const fs::path& store) {
    set("storage_dir", store.string());
    set("watch_folders", storage::watch_folders_to_json({{watched.string(), true, true, true}}).dump());
  }
};

// The copy's bytes reach the disk before its source's deletion: a power cut right after the import leaves
// the recording in the copy. Both folders on one real ext4 disk, read back as the cut leaves it.
TEST_F(ImportFromWatched, ACopiedRecordingIsOnTheDiskBeforeItsSourceGoes) {
  test::DiskImage disk(dir.path());
  if (disk.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *disk.unavailable_reason();
  const fs::path watched = disk.root() / "watched";
  const fs::path store = disk.root() / "Zaltrin" / "Записи";  // made by the copy, folder by folder
  watch_deleting(watched, store);
  const std::string bytes = test::pattern_bytes(4 << 20);
  test::write_file(watched / "rec.wav", bytes);
  ASSERT_EQ(disk.flush(), std::nullopt);

  auto result = import({watched / "rec.wav"});
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->added, 1u);
  wait_for_waveform_threads();  // the waveform reads the copy: the disk must have no file open to go down
  ASSERT_EQ(disk.power_cut(), std::nullopt);
  EXPECT_FALSE(fs::exists(watched / "rec.wav"));
  EXPECT_EQ(test::size_if_present(store / "rec.wav"), bytes.size());
  EXPECT_TRUE(test::read_file(store / "rec.wav") == bytes);
}

// A watched folder that is an overlay over the storage folder shows each stored recording as its own
// source: the import takes the stored file as the copy, and the recording stays.
TEST_F(ImportFromWatched, AWatchedFolderThatShowsTheStorageFolderThroughAnOverlayKeepsItsRecordings) {
  const fs::path store = dir / "store";
  const fs::path watched = dir / "watched";
  make_tone(store / "talk.wav");
  const std::string bytes = test::read_file(store / "talk.wav");
  test::choose_storage_folder(app.state(), store);
  test::OverlayMount overlay(store, watched, dir.path());
  if (overlay.unavailable_reason()) GTEST_SKIP() << "no overlay: " << *overlay.unavailable_reason();
  watch_deleting(watched, store);

  auto result = import({watched / "talk.wav"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 1u);
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "talk.wav").string()});
  EXPECT_EQ(test::read_file(store / "talk.wav"), bytes);
  EXPECT_EQ(test::read_file(watched / "talk.wav"), bytes);
}

// The storage folder is a caching view of the watched folder (bindfs): the import takes the source seen
// through the view for a copy made before, and the removal, reading that copy back once the source is set
// aside, finds nothing there. The only recording stays.
TEST_F(ImportFromWatched, AStorageFolderThatIsACachingViewOfTheWatchedFolderKeepsItsRecordings) {
  const fs::path watched = dir / "watched";
  const fs::path view = dir / "view";
  make_tone(watched / "talk.wav");
  const std::string bytes = test::read_file(watched / "talk.wav");
  test::CachingView caching(watched, view);
  if (caching.unavailable_reason()) GTEST_SKIP() << "no bindfs view: " << *caching.unavailable_reason();
  watch_deleting(watched, view);
  test::choose_storage_folder(app.state(), view);

  ImportResult result;
  ASSERT_TRUE(import_paths_into(app, {(watched / "talk.wav").string()}, result, ImportOrigin::WatchedFolder));
  EXPECT_EQ(result.added, 1u);
  EXPECT_EQ(test::read_file(watched / "talk.wav"), bytes);
  // The storage folder's mark, written through the view, stands in the watched folder: from now on it shows
  // the storage folder at another path, and the scans import nothing more of it.
  EXPECT_EQ(storage_folder_as_known(app.state(), view.string()).place_of((watched / "talk.wav").string()),
            storage::Place::SeenElsewhere);
}

// A backslash is part of a name: x\.wav is a recording of its own, copied under its whole name, and
// REC.WAV\ (a backslash last) is no recording at all.
TEST_F(Import, ABackslashIsPartOfTheName) {
  const fs::path store = dir / "store";
  copy_into(store);
  make_tone(dir / "in" / "x\\.wav");
  make_tone(dir / "in" / "back\\slash.wav");
  test::write_file(dir / "in" / "REC.WAV\\", test::read_file(dir / "in" / "x\\.wav"));
  EXPECT_EQ(add({dir / "in"}), R"({"added":2,"skipped":[]})");
  EXPECT_EQ(job_paths(),
            (std::vector<std::string>{(store / "back\\slash.wav").string(), (store / "x\\.wav").string()}));
}

// A storage folder on FAT, through FUSE: names FAT refuses get the name it takes, their characters in
// full-width forms that read the same, and are copied at the first try; the recording's bytes are its own.
TEST_F(ImportFromWatched, AStorageFolderOnFatTakesEveryRecordingUnderANameItTakes) {
  test::FatCard card(dir.path());
  if (card.unavailable_reason()) GTEST_SKIP() << "no FAT card: " << *card.unavailable_reason();
  const fs::path watched = dir / "watched";
  for (const char* name : {"a:b.wav", "what?.wav", "back\\slash.wav"}) make_tone(watched / name);
  watch_deleting(watched, card.root());
  auto result = import({watched});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->added, 3u);
  EXPECT_TRUE(result->skipped.empty());
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(card.root() / "a_b.wav").string(),
                                                   (card.root() / "back_slash.wav").string(),
                                                   (card.root() / "what_.wav").string()}));
  EXPECT_TRUE(fs::is_empty(watched));
}

// The storage folder is a drive's mount point, chosen in the settings while the drive is in, and the drive is
// unplugged: the empty mount point lacks the mark the database remembers, so a watched recording waits with
// its source, and nothing is written under the bare mount point, also once the drive's jobs were all
// removed (no job names a copy there). Once the drive is back, the recording is copied beside the drive's
// older one of the same name.
TEST_F(ImportFromWatched, ARecordingWaitsWhileTheStorageDriveIsUnplugged) {
  test::DiskImage drive(dir.path());
  if (drive.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *drive.unavailable_reason();
  const fs::path watched = dir / "watched";
  const fs::path store = drive.root();
  watch_deleting(watched, store);
  test::choose_storage_folder(app.state(), store);
  auto import_watched = [&] {
    ImportResult result;
    EXPECT_TRUE(
        import_paths_into(app, {(watched / "REC001.wav").string()}, result, ImportOrigin::WatchedFolder));
    return result;
  };
  make_tone(watched / "REC001.wav");
  const std::string older = test::read_file(watched / "REC001.wav");
  EXPECT_EQ(import_watched().added, 1u);
  EXPECT_FALSE(fs::exists(watched / "REC001.wav"));
  ASSERT_TRUE((*app.state().db.lock())->exec("DELETE FROM jobs"));
  wait_for_waveform_threads();  // the waveform reads the copy: the drive must have no file open to go

  ASSERT_EQ(drive.unplug(), std::nullopt);
  make_tone(watched / "REC001.wav", {"-af", "volume=0.5"});
  const std::string newer = test::read_file(watched / "REC001.wav");
  ASSERT_NE(newer, older);
  for (int scan = 0; scan < 3; ++scan) {
    const ImportResult waiting = import_watched();
    EXPECT_EQ(waiting.added, 0u);
    EXPECT_EQ(waiting.storage_away, storage::CopyFailure::NotStorageFolder);
  }
  EXPECT_TRUE(fs::exists(watched / "REC001.wav"));
  EXPECT_TRUE(fs::is_empty(store));

  ASSERT_EQ(drive.plug_in(), std::nullopt);
  EXPECT_EQ(import_watched().added, 1u);
  EXPECT_FALSE(fs::exists(watched / "REC001.wav"));
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "REC001 (2).wav").string()});
  EXPECT_EQ(test::read_file(store / "REC001.wav"), older);
  EXPECT_EQ(test::read_file(store / "REC001 (2).wav"), newer);
}

// The storage folder lies on an automounted drive that is away: a recording added by hand makes neither
// the storage folder nor the folders above it under the bare mount root. It is skipped with its reason, and
// copied once the drive is back.
TEST_F(ImportFromWatched, AHandAddWhileTheStorageDriveIsAwayMakesNoFolder) {
  test::DiskImage drive(dir.path());
  if (drive.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *drive.unavailable_reason();
  const fs::path store = drive.root() / "Zaltrin" / "Записи";
  copy_into(store);
  ASSERT_EQ(drive.unplug(), std::nullopt);
  make_tone(dir / "desk" / "talk.wav");
  EXPECT_EQ(add({dir / "desk" / "talk.wav"}),
            R"({"added":0,"skipped":[{"name":"talk.wav","reason":"storage_missing"}]})");
  EXPECT_TRUE(fs::is_empty(drive.root()));
  ASSERT_EQ(drive.plug_in(), std::nullopt);
  EXPECT_EQ(add({dir / "desk" / "talk.wav"}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "talk.wav").string()});
}

// A job added by hand through a link to the watched folder works on the watched file: the watched
// import of the same file by its own path copies it, and the file stays for the first job.
TEST_F(ImportFromWatched, ASourceThatAJobHoldsUnderAnotherPathStays) {
  const fs::path watched = dir / "watched";
  make_tone(watched / "talk.wav");
  fs::create_directory_symlink(watched, dir / "alias");
  EXPECT_EQ(add({dir / "alias" / "talk.wav"}), R"({"added":1,"skipped":[]})");
  watch_deleting(watched, dir / "store");

  auto result = import({watched / "talk.wav"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(job_paths(), (std::vector<std::string>{(dir / "alias" / "talk.wav").string(),
                                                   (dir / "store" / "talk.wav").string()}));
  EXPECT_TRUE(fs::exists(watched / "talk.wav"));
}

// Only '/' separates names here: "watched\old" is a folder of its own beside "watched", and a recording
// added from it by hand is neither copied nor deleted as one of the watched folder's.
TEST_F(ImportFromWatched, AFolderWhoseNameHoldsABackslashIsNotInsideTheWatchedFolder) {
  const fs::path watched = dir / "watched";
  const fs::path sibling = dir / "watched\\old";
  fs::create_directories(watched);
  make_tone(sibling / "rec.wav");
  watch_deleting(watched, dir / "store");
  EXPECT_EQ(add({sibling / "rec.wav"}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(sibling / "rec.wav").string()});
  EXPECT_TRUE(fs::exists(sibling / "rec.wav"));
}

// A recording that changes while it is copied, added by hand from a folder that deletes its sources, is
// neither added nor lost: the answer lists it with its reason, and the recording stays as it is now.
TEST_F(ImportFromWatched, AddPathsSaysWhyARecordingThatChangedWhileCopiedWasNotAdded) {
  const fs::path watched = dir / "watched";
  make_tone(watched / "rec.wav");
  watch_deleting(watched, dir / "store");
  storage::set_before_placing_copy(
      [&](const std::string&) { std::ofstream(watched / "rec.wav", std::ios::app) << "more"; });
  const std::string answer = add({watched / "rec.wav"});
  storage::set_before_placing_copy(nullptr);
  EXPECT_EQ(answer, R"({"added":0,"skipped":[{"name":"rec.wav","reason":"changed_while_copied"}]})");
  EXPECT_TRUE(job_paths().empty());
  EXPECT_TRUE(fs::exists(watched / "rec.wav"));
  EXPECT_TRUE(part_files(dir / "store").empty());
}

// A storage folder that is not there is made for a recording the user adds, never for a watched folder's:
// its drive may be unplugged, and a folder made under the empty mount point would hide the copy once the
// drive is back. The watched recording waits, with its source.
TEST_F(ImportFromWatched, OnlyARecordingAddedByHandMakesAMissingStorageFolder) {
  const fs::path watched = dir / "watched";
  const fs::path store = dir / "drive" / "store";
  make_tone(watched / "rec.wav");
  watch_deleting(watched, store);
  ImportResult result;
  ASSERT_TRUE(import_paths_into(app, {(watched / "rec.wav").string()}, result, ImportOrigin::WatchedFolder));
  EXPECT_EQ(result.added, 0u);
  EXPECT_EQ(result.storage_away, storage::CopyFailure::NoStorageFolder);
  EXPECT_TRUE(result.skipped.empty());
  EXPECT_FALSE(fs::exists(dir / "drive"));
  EXPECT_TRUE(fs::exists(watched / "rec.wav"));

  EXPECT_EQ(add({watched / "rec.wav"}), R"({"added":1,"skipped":[]})");
  EXPECT_EQ(job_paths(), std::vector<std::string>{(store / "rec.wav").string()});
  EXPECT_FALSE(fs::exists(watched / "rec.wav"));
}

}  // namespace
}  // namespace zaltrin::commands
