#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/export_command.h"
#include "storage/settings/settings_store.h"
#include "support/fake_app.h"
#include "support/jobs.h"
#include "support/other_account.h"
#include "support/temp_dir.h"

namespace zaltrin::commands {
namespace {

struct ExportJob : ::testing::Test {
  test::FakeApp app;
  test::TempDir out;
  core::AppState& state() { return app.state(); }

  void SetUp() override {
    app.run_setup();
    test::insert_job(state(),
                     {.id = "j1", .created_at = 1709800000000, .source_path = "/rec/Interview 3.m4a"});
    set("output_dir", (out / "exports").string());
  }
  void set(std::string_view key, std::string_view value) {
    ASSERT_TRUE(storage::set_setting(**state().db.lock(), key, value).has_value());
  }
  void exec(const std::string& sql) { ASSERT_TRUE((*state().db.lock())->exec(sql).has_value()) << sql; }
  std::string exported(std::optional<bool> include_summary, const std::string& format = "txt") {
    auto path = core::answer_here(export_job(app, "j1", format, "en", include_summary));
    EXPECT_TRUE(path.has_value()) << path.error();
    return path ? test::read_file(path->get<std::string>()) : "";
  }
};

TEST_F(ExportJob, WritesTheFileAndAnswersItsPath) {
  const std::string expected_path = (out / "exports" / "2024-03-07_Interview 3.md").string();
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "md", "en", std::nullopt)), util::Json(expected_path));
  EXPECT_EQ(test::read_file(expected_path),
            "# Interview 3\n\n- Date: 2024-03-07\n\n## Transcript\n\nNo speech recognized\n");
  test::insert_transcript(state(), "j1", R"([{"startMs":0,"endMs":1,"text":"Hi","speaker":"speaker_00"}])");
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "md", "ru", std::nullopt)), util::Json(expected_path));
  EXPECT_NE(test::read_file(expected_path).find("**00:00 · Спикер 1** — Hi"), std::string::npos);
}

TEST_F(ExportJob, SummaryFollowsTheArgumentOrTheSetting) {
  exec(
      R"(INSERT INTO summaries (job_id, model, json, created_at) VALUES ('j1', 'm', '{"headline":"Budget"}', 1))");
  EXPECT_NE(exported(true).find("Summary:\nBudget\n"), std::string::npos);
  EXPECT_EQ(exported(false).find("Summary:"), std::string::npos);
  EXPECT_NE(exported(std::nullopt).find("Summary:"), std::string::npos);  // export_summary is on by default
  set("export_summary", "0");
  EXPECT_EQ(exported(std::nullopt).find("Summary:"), std::string::npos);
  EXPECT_NE(exported(true).find("Summary:"), std::string::npos);
  // A summary that does not parse, or none at all, exports without one.
  exec("UPDATE summaries SET json = 'not json'");
  EXPECT_NE(exported(true, "json").find("\"summary\": null,"), std::string::npos);
  exec("DELETE FROM summaries");
  EXPECT_NE(exported(true, "json").find("\"summary\": null,"), std::string::npos);
}

TEST_F(ExportJob, DamagedTranscriptsExportTheNoSpeechText) {
  test::insert_transcript(state(), "j1", "[1, 2");
  EXPECT_TRUE(exported(std::nullopt).ends_with("\n\nNo speech recognized\n"));
  EXPECT_NE(exported(std::nullopt, "json").find("\"segments\": []"), std::string::npos);
}

TEST_F(ExportJob, RefusalsCreateNothing) {
  EXPECT_EQ(core::answer_here(export_job(app, "nope", "txt", "en", std::nullopt)).error(), "job not found");
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "TXT", "en", std::nullopt)).error(),
            "unsupported format: TXT");
  EXPECT_FALSE(std::filesystem::exists(out / "exports"));
  exec("DROP TABLE summaries");
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "txt", "en", true)).error(), "no such table: summaries");
  EXPECT_FALSE(std::filesystem::exists(out / "exports"));
  test::write_file(out / "blocked", "x");
  set("output_dir", (out / "blocked" / "sub").string());
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "txt", "en", false)).error(),
            "Not a directory (os error 20)");
  state().db.poison_for_test();
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "txt", "en", false)).error(),
            "poisoned lock: another task failed inside");
}

// Another account plants the export's name in a shared output folder as a link to a file of the user's:
// the export is refused with a text and the file stays as it was. The user's own link is followed.
TEST_F(ExportJob, ALinkPlantedInASharedFolderIsRefused) {
  const std::filesystem::path shared = out / "team";
  const std::filesystem::path notes = out / "notes.txt";
  const std::filesystem::path link = shared / "2024-03-07_Interview 3.txt";
  test::write_file(notes, "the user's notes");
  std::filesystem::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  std::filesystem::create_symlink(notes, link);
  if (auto why = test::links_cannot_be_given_away(out.path())) GTEST_SKIP() << *why;
  ASSERT_TRUE(test::give_link_to(link, test::OTHER_ACCOUNT));
  set("output_dir", shared.string());

  auto refused = core::answer_here(export_job(app, "j1", "txt", "en", std::nullopt));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "refused to follow another user's link in a shared folder: " + link.string());
  EXPECT_EQ(test::read_file(notes), "the user's notes");

  ASSERT_TRUE(test::give_link_to(link, ::geteuid()));
  EXPECT_EQ(core::answer_here(export_job(app, "j1", "txt", "en", std::nullopt)), util::Json(link.string()));
  EXPECT_TRUE(test::read_file(notes).ends_with("No speech recognized\n"));
}

}  // namespace
}  // namespace zaltrin::commands
