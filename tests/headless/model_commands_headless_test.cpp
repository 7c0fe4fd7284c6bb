/*
 * Drives one headless session through a scripted list of model commands covering the Whisper, GGUF
 * and language-model files and GigaAM. Each step arranges files under the models folder, sends a
 * command, compares the whole reply and then checks the disk. The steps share one home folder and
 * one session, so their order matters: later steps rely on files and on a stored choice that
 * earlier ones left behind. The database is seeded before the session starts and read again after
 * it has closed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "storage/db/database.h"
#include "storage/settings/settings_store.h"
#include "support/headless_session.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

// One step of a session: files placed or removed first, a command, its answer, checks after.
struct Step {
  // Goes to SCOPED_TRACE, so a failure inside the loop names the step it came from.
  const char* what;
  std::function<void()> before;
  std::string cmd;
  // A step written with {} leaves this null; the loop sends an empty object in its place.
  util::Json args;
  util::Json answer;  // {"ok": value} or {"err": text}
  std::function<void()> after;
};

// The nested braces build an object with one key. ok(nullptr) gives {"ok": null}, so a command
// without a result must still answer with the "ok" key.
util::Json ok(util::Json value) {
  return {{"ok", std::move(value)}};
}
util::Json err(const std::string& text) {
  return {{"err", text}};
}

// Lays out the folders that the session will find below its home, and seeds them before the test
// body runs.
class ModelCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // A stored language-model choice, and a GPU build of the language-model program.
    fs::create_directories(data);
    // The handle is local to SetUp, so it is gone before the test body starts the session on the
    // same database.
    auto db = storage::open_db(data / storage::DB_FILE_NAME);
    ASSERT_TRUE(db.has_value());
    // The file for qwen7b is never placed. The llm_info step needs this gap between stored choice
    // and installed files to see qwen17b reported as selected.
    ASSERT_TRUE(storage::set_setting(*db, "llm_model", "qwen7b").has_value());
    write_file(resources / "llama-vulkan" / "llama-cli", "program");
  }

  // The default text is ten bytes long, which is where "sizeBytes":10 for turbo in the Whisper
  // listing comes from.
  void place(const fs::path& path, const std::string& text = "0123456789") {
    write_file(models / path, text);
  }
  // True for a folder as well as a file; the GigaAM deletion step uses it on the folder itself.
  bool exists(const fs::path& path) const { return fs::exists(models / path); }

  // Must stay the first member: the paths below are initialised from it in order of declaration.
  TempDir home;
  // Has to match the folder the session uses below home, or the seeded setting and the placed
  // files would go unseen.
  fs::path data = home / "data" / "ru.zaltrin.desktop";
  fs::path models = data / "models";
  fs::path resources = home / "resources";
};

TEST_F(ModelCommands, ListChooseAndDeleteModels) {
  HeadlessSession session(home.path(), {}, {"--resources", resources.string()});
  ASSERT_TRUE(session.ready());
  auto nothing = [] {};

  // Moving or removing a step changes what later ones find. For example, large is placed and
  // chosen, then deleted; selected_model answers turbo while that file exists, and large again
  // once it is gone.
  const std::vector<Step> steps{
      {"GigaAM before any download",
       nothing,
       "gigaam_info",
       {},
       ok({{"installed", false}, {"sizeBytes", 0}, {"sizeHintMb", 156}}),
       nothing},
      {"the GGUF listing of a fresh folder creates models/transcribe",
       nothing,
       "list_transcribe_models",
       {},
       ok(util::Json::parse(R"([
         {"id":"gigaam-ctc","fileName":"gigaam-v3-e2e-ctc-Q8_0.gguf","sizeHintMb":260,"sizeBytes":0,"installed":false,"languages":["ru"]},
         {"id":"parakeet-v2","fileName":"parakeet-tdt-0.6b-v2-Q8_0.gguf","sizeHintMb":696,"sizeBytes":0,"installed":false,"languages":["en"]},
         {"id":"parakeet-v3","fileName":"parakeet-tdt-0.6b-v3-Q8_0.gguf","sizeHintMb":705,"sizeBytes":0,"installed":false,
          "languages":["de","fr","es","it","pt","nl","pl","bg","hr","cs","da","et","fi","el","hu","lv","lt","mt","ro","sk","sl","sv"]}])")),
       [&] { EXPECT_TRUE(fs::is_directory(models / "transcribe")); }},
      {"the Whisper listing",
       [&] { place("ggml-large-v3-turbo.bin"); },
       "list_models",
       {},
       ok(util::Json::parse(R"([
         {"id":"turbo-q5","fileName":"ggml-large-v3-turbo-q5_0.bin","sizeHintMb":548,"sizeBytes":0,"installed":false,"gpuMb":1800},
         {"id":"turbo","fileName":"ggml-large-v3-turbo.bin","sizeHintMb":1600,"sizeBytes":10,"installed":true,"gpuMb":2800},
         {"id":"large","fileName":"ggml-large-v3.bin","sizeHintMb":3100,"sizeBytes":0,"installed":false,"gpuMb":5000}])")),
       nothing},
      {"choosing a model that is not there",
       nothing,
       "select_model",
       {{"id", "large"}},
       err("model_missing"),
       nothing},
      {"choosing an id outside the catalogue",
       nothing,
       "select_model",
       {{"id", "medium"}},
       err("unknown model"),
       nothing},
      {"nothing stored yet: the first installed model", nothing, "selected_model", {}, ok("turbo"), nothing},
      {"choosing an installed model",
       [&] { place("ggml-large-v3.bin"); },
       "select_model",
       {{"id", "large"}},
       ok(nullptr),
       nothing},
      {"the choice is read back", nothing, "selected_model", {}, ok("large"), nothing},
      {"deleting the chosen model",
       nothing,
       "delete_model",
       {{"id", "large"}},
       ok(nullptr),
       [&] { EXPECT_FALSE(exists("ggml-large-v3.bin")); }},
      {"the deleted choice falls back to an installed model",
       nothing,
       "selected_model",
       {},
       ok("turbo"),
       nothing},
      {"with no Whisper file the stored choice stands",
       [&] { fs::remove(models / "ggml-large-v3-turbo.bin"); },
       "selected_model",
       {},
       ok("large"),
       nothing},
      {"a partial download goes even without the model",
       [&] { place("ggml-large-v3-turbo.part"); },
       "delete_model",
       {{"id", "turbo"}},
       ok(nullptr),
       [&] { EXPECT_FALSE(exists("ggml-large-v3-turbo.part")); }},
      {"deleting an id outside the catalogue",
       nothing,
       "delete_model",
       {{"id", "Turbo"}},
       err("unknown model"),
       nothing},
      {"a GGUF model goes with its partial download",
       [&] {
         // Both files are placed, so the step fails if the command removes only one of them.
         place("transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf");
         place("transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf.part");
       },
       "delete_transcribe_model",
       {{"id", "parakeet-v2"}},
       ok(nullptr),
       [&] {
         EXPECT_FALSE(exists("transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf"));
         EXPECT_FALSE(exists("transcribe/parakeet-tdt-0.6b-v2-Q8_0.gguf.part"));
       }},
      {"a GGUF model that is not installed",
       nothing,
       "delete_transcribe_model",
       {{"id", "parakeet-v2"}},
       ok(nullptr),
       nothing},
      {"a GGUF id outside the catalogue",
       nothing,
       "delete_transcribe_model",
       {{"id", "gigaam"}},
       err("unknown model"),
       nothing},
      {"language models: the stored qwen7b is absent, qwen17b is used",
       [&] { place("qwen3-1.7b-q4_k_m.gguf"); },
       "llm_info",
       {},
       ok(util::Json::parse(R"({"models":[
         {"id":"qwen17b","name":"Qwen3 1.7B","sizeHintMb":1056,"installed":true,"gpuMb":2200},
         {"id":"qwen7b","name":"Qwen2.5 7B","sizeHintMb":4360,"installed":false,"gpuMb":5300}],
         "selected":"qwen17b","gpu":true,"gpuInstalled":true})")),
       nothing},
      {"any other id deletes the qwen17b file and its partial download",
       [&] { place("qwen3-1.7b-q4_k_m.part"); },
       "delete_llm",
       {{"id", "whatever"}},
       ok(nullptr),
       [&] {
         // This file was placed by the llm_info step above; the present step added only the .part
         // file.
         EXPECT_FALSE(exists("qwen3-1.7b-q4_k_m.gguf"));
         EXPECT_FALSE(exists("qwen3-1.7b-q4_k_m.part"));
       }},
      {"cancelling a language model that is not downloading",
       nothing,
       "cancel_llm_download",
       {{"id", "qwen7b"}},
       ok(nullptr),
       nothing},
      {"deleting GigaAM when it is not there", nothing, "delete_gigaam", {}, ok(nullptr), nothing},
      {"GigaAM installed",
       [&] {
         // Five bytes here and three in tokens.txt make the expected sizeBytes of 8.
         place("gigaam/model.int8.onnx", "12345");
         place("gigaam/tokens.txt", "abc");
       },
       "gigaam_info",
       {},
       ok({{"installed", true}, {"sizeBytes", 8}, {"sizeHintMb", 156}}),
       nothing},
      {"deleting GigaAM removes the folder and a partial archive",
       [&] { place("gigaam.tar.bz2.part"); },
       "delete_gigaam",
       {},
       ok(nullptr),
       [&] {
         // Checks the folder, so an emptied gigaam folder left behind would fail too.
         EXPECT_FALSE(exists("gigaam"));
         EXPECT_FALSE(exists("gigaam.tar.bz2.part"));
       }},
      {"a partial archive goes even without the model",
       [&] { place("gigaam.tar.bz2.part"); },
       "delete_gigaam",
       {},
       ok(nullptr),
       [&] { EXPECT_FALSE(exists("gigaam.tar.bz2.part")); }},
      {"download_gigaam when GigaAM is installed starts nothing",
       [&] {
         // The earlier deletion took the folder away, so both files are put back. The reply is a
         // plain null, so it is the check on progress events after the loop that would show a
         // download.
         place("gigaam/model.int8.onnx");
         place("gigaam/tokens.txt");
       },
       "download_gigaam",
       {},
       ok(nullptr),
       nothing},
  };

  // The checks in the loop are EXPECTs, so a wrong reply is reported and the remaining steps still
  // run. They may then fail as a consequence, so read the first failure first.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    util::Json reply = session.call(step.cmd, step.args.is_null() ? util::Json::object() : step.args);
    // Only the reply's outermost id goes, as the expected answers leave it out. Ids inside the
    // "ok" value stay and are compared, and an unexpected extra key fails the step.
    reply.erase("id");
    EXPECT_EQ(reply, step.answer);
    step.after();
  }
  EXPECT_EQ(session.close(), 0);
  // Covers all the steps at once: none of them should have set off a download.
  for (const auto& name : session.event_names()) EXPECT_FALSE(name.ends_with(":progress")) << name;
  auto db = storage::open_db(data / storage::DB_FILE_NAME);
  ASSERT_TRUE(db.has_value());
  // The select_model step stored large. The turbo answer given after its file was deleted was a
  // fallback for that reply and did not overwrite the setting.
  EXPECT_EQ(storage::get_setting(*db, "whisper_model"), "large");  // deleting changes no setting
}

}  // namespace
}  // namespace zaltrin::test
