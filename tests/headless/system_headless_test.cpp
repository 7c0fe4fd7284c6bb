#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <thread>

#include "support/eventually.h"
#include "support/headless_session.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace zaltrin::test {
namespace {

namespace fs = std::filesystem;

const char* on_off(const util::Json& value) {
  return value.get<bool>() ? "on" : "off";
}

// A program that writes its arguments to <home>/opened.txt, set up as the default for web and mail
// addresses, folders and plain text. GIO hands it local files as paths.
void install_stand_in_handler(const fs::path& home) {
  const fs::path script = home / "handler.sh";
  write_file(script,
             fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '{}'\n", (home / "opened.txt").string()));
  chmod(script.c_str(), 0755);
  write_file(
      home / "data/applications/zaltrin-stand-in.desktop",
      fmt::format("[Desktop Entry]\nType=Application\nName=Stand-in\nExec={} %u\n"
                  "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;inode/directory;text/plain;\n",
                  script.string()));
  write_file(home / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=zaltrin-stand-in.desktop\n"
             "x-scheme-handler/mailto=zaltrin-stand-in.desktop\ninode/directory=zaltrin-stand-in.desktop\n"
             "text/plain=zaltrin-stand-in.desktop\n");
}

// The lines the stand-in handler received, once there are `count` of them.
std::vector<std::string> opened(const fs::path& home, size_t count) {
  std::vector<std::string> lines;
  eventually(
      [&] {
        lines.clear();
        std::error_code ec;
        if (!fs::exists(home / "opened.txt", ec)) return false;
        std::istringstream text(read_file(home / "opened.txt"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines.size() >= count;
      },
      std::chrono::milliseconds(50));
  return lines;
}

TEST(SystemCommands, SettingsUpdateAutostartEntryAndLogLine) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  const fs::path entry = home / "config/autostart/zaltrin.desktop";
  util::Json settings = session.call("get_settings")["ok"];
  settings["autostart"] = true;
  settings["language"] = "ru";

  EXPECT_EQ(session.call("update_settings", {{"settings", settings}})["ok"], settings);
  ASSERT_TRUE(fs::exists(entry));
  const std::string exe = built_program("zaltrin-headless").string();
  EXPECT_NE(read_file(entry).find("Exec=\"" + exe + "\" --minimized\n"), std::string::npos)
      << read_file(entry);

  settings["autostart"] = false;
  EXPECT_EQ(session.call("update_settings", {{"settings", settings}})["ok"], settings);
  EXPECT_FALSE(fs::exists(entry));

  // A record that does not read is refused and nothing is saved.
  util::Json broken = settings;
  broken.erase("gpu");
  broken["language"] = "en";
  auto refused = session.call("update_settings", {{"settings", broken}});
  EXPECT_TRUE(refused["err"].get<std::string>().starts_with(
      "invalid args `settings` for command `update_settings`: "))
      << refused;
  EXPECT_EQ(session.call("get_settings")["ok"]["language"], "ru");
  EXPECT_EQ(session.close(), 0);

  const std::string line = fmt::format(
      "[settings][INFO] language=ru, gigaam_mode={}, gpu={}, diarization={}, summarize={}, parallel={}, "
      "summary_on_cpu={}, diarization_on_cpu={}, keep_temp={}",
      settings["gigaamMode"].get<std::string>(), on_off(settings["gpu"]), on_off(settings["diarization"]),
      on_off(settings["summarize"]), on_off(settings["parallelDiarization"]),
      on_off(settings["summaryOnCpu"]), on_off(settings["diarizationOnCpu"]), on_off(settings["keepTemp"]));
  EXPECT_NE(read_file(home / "data/ru.zaltrin.desktop/logs/Zaltrin.log").find(line), std::string::npos)
      << line;
}

TEST(SystemCommands, AnswersOnAFreshInstall) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(
      session.call("app_info")["ok"].dump(),
      util::Json({{"version", "1.4.7"}, {"dataDir", (home / "data/ru.zaltrin.desktop").string()}}).dump());
  EXPECT_EQ(session.call("first_run_needed")["ok"], true);
  EXPECT_EQ(session.call("complete_onboarding")["ok"], nullptr);
  EXPECT_EQ(session.call("first_run_needed")["ok"], true);  // onboarded, but no model installed
  EXPECT_EQ(session.call("get_settings")["ok"]["onboarded"], true);

  EXPECT_EQ(session.call("copy_text", {{"text", ""}})["ok"], nullptr);
  for (const char* url : {"ftp://example.org", "HTTPS://example.org", "example.org", " mailt:x"}) {
    EXPECT_EQ(session.call("open_url", {{"url", url}})["err"], "unsupported url") << url;
  }

  write_file(home / "a-file.txt", "x");
  EXPECT_EQ(session.call("folders_available", {{"paths",
                                                {home.path().string(), (home / "a-file.txt").string(),
                                                 (home / "missing").string()}}})["ok"],
            util::Json({true, false, false}));
  for (auto path : {(home / "missing.txt").string(), home.path().string(), std::string()}) {
    EXPECT_EQ(session.call("open_file", {{"path", path}})["err"], "file not found") << path;
  }

  auto space = session.call("storage_space")["ok"];
  ASSERT_TRUE(space.is_object()) << space;
  EXPECT_EQ(space["root"], "/");
  EXPECT_GT(space["totalMb"].get<uint64_t>(), 0u);
  EXPECT_LE(space["freeMb"].get<uint64_t>(), space["totalMb"].get<uint64_t>());

  util::Json settings = session.call("get_settings")["ok"];
  settings["storageDir"] = " \t ";
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(session.call("open_storage_dir")["err"], "storage is not set");
  EXPECT_EQ(session.call("confirm_storage_dir")["err"], "storage is not set");
  EXPECT_EQ(session.close(), 0);
}

// Choosing the storage folder in the settings gives it its mark, once; a folder that is not there is
// answered with the system's text, and nothing is made.
TEST(SystemCommands, TheStorageFolderChosenGetsItsMark) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  util::Json settings = session.call("get_settings")["ok"];
  settings["storageDir"] = (home / "missing").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(session.call("confirm_storage_dir")["err"], "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home / "missing"));

  fs::create_directories(home / "store");
  settings["storageDir"] = (home / "store").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  const std::string mark = read_file(home / "store" / ".zaltrin-storage");
  EXPECT_FALSE(mark.empty());
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  EXPECT_EQ(read_file(home / "store" / ".zaltrin-storage"), mark);  // kept as it was

  // Never a success with a bad mark in place: an empty one (a write cut short) is written whole; a folder
  // or a link under its name is refused and left.
  write_file(home / "store" / ".zaltrin-storage", "");
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  EXPECT_FALSE(read_file(home / "store" / ".zaltrin-storage").empty());
  for (const auto& plant : std::vector<std::function<void(const fs::path&)>>{
           [](const fs::path& at) { fs::create_directory(at); },
           [&](const fs::path& at) { fs::create_symlink(home / "elsewhere", at); }}) {
    fs::remove_all(home / "store" / ".zaltrin-storage");
    plant(home / "store" / ".zaltrin-storage");
    EXPECT_EQ(session.call("confirm_storage_dir")["err"],
              "the folder holds a .zaltrin-storage that is not the storage folder's mark");
    EXPECT_TRUE(fs::exists(fs::symlink_status(home / "store" / ".zaltrin-storage")));
  }
  EXPECT_EQ(session.close(), 0);
}

// What the window says of the storage folder follows the folder: ready while it is new or holds its mark,
// unrecognized while the folder at its path lacks the mark remembered, missing once a folder in use is
// gone, and ready again once it is chosen again. None without a storage folder.
TEST(SystemCommands, TheStorageFolderStateFollowsItsMark) {
  TempDir home;
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  util::Json settings = session.call("get_settings")["ok"];
  auto state = [&] { return session.call("storage_state")["ok"]; };
  settings["storageDir"] = "  ";
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(state(), nullptr);
  settings["storageDir"] = (home / "store").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(state(), "ready");  // made by the first copy
  fs::create_directories(home / "store");
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  EXPECT_EQ(state(), "ready");
  fs::remove(home / "store" / ".zaltrin-storage");
  EXPECT_EQ(state(), "unrecognized");
  fs::rename(home / "store", home / "away");
  EXPECT_EQ(state(), "missing");
  fs::rename(home / "away", home / "store");
  EXPECT_EQ(state(), "unrecognized");
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  EXPECT_EQ(state(), "ready");
  EXPECT_EQ(session.close(), 0);
}

// The storage folder is a drive's root: unplugged, its bare mount point stands at the path, on another file
// system. The window says the drive is not connected, and choosing the path again is refused with that text
// (no mark goes on the mount point) while choosing another folder stays possible; plugged in again, the
// storage folder is ready. A folder holding another archive's mark is said to, and chosen again it is this
// archive's.
TEST(SystemCommands, TheStorageDrivesBareMountPointIsNotChosen) {
  TempDir home;
  DiskImage drive(home / "drive");
  if (drive.unavailable_reason()) GTEST_SKIP() << "no disk image: " << *drive.unavailable_reason();
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  util::Json settings = session.call("get_settings")["ok"];
  auto choose = [&](const fs::path& folder) {
    settings["storageDir"] = folder.string();
    EXPECT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  };
  auto state = [&] { return session.call("storage_state")["ok"]; };
  const fs::path store = drive.root();
  choose(store);
  ASSERT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  const std::string mark = read_file(store / ".zaltrin-storage");
  EXPECT_EQ(state(), "ready");

  ASSERT_EQ(drive.unplug(), std::nullopt);
  EXPECT_EQ(state(), "away");
  EXPECT_EQ(session.call("confirm_storage_dir")["err"],
            "the storage folder's drive is not connected: connect it, or choose another folder");
  EXPECT_FALSE(fs::exists(store / ".zaltrin-storage"));
  fs::create_directories(home / "other");
  choose(home / "other");
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  choose(store);
  EXPECT_EQ(state(), "away");

  ASSERT_EQ(drive.plug_in(), std::nullopt);
  EXPECT_EQ(state(), "ready");
  EXPECT_EQ(read_file(store / ".zaltrin-storage"), mark);

  write_file(store / ".zaltrin-storage", "another archive's mark\n");
  EXPECT_EQ(state(), "other_mark");
  EXPECT_EQ(session.call("confirm_storage_dir")["ok"], nullptr);
  EXPECT_EQ(state(), "ready");
  EXPECT_EQ(session.close(), 0);
}

TEST(SystemCommands, OpensWithTheDefaultProgramsWithoutAShell) {
  TempDir home;
  install_stand_in_handler(home.path());
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());

  EXPECT_EQ(session.call("open_url", {{"url", "  https://example.org/a?b=1&c=$(touch x)  "}})["ok"], nullptr);
  EXPECT_EQ(opened(home.path(), 1), std::vector<std::string>{"https://example.org/a?b=1&c=$(touch x)"});

  // A file path in folders that do not exist yet: the folders are made and the innermost one shown.
  const fs::path inner = home / "made/inner";
  EXPECT_EQ(session.call("open_folder", {{"path", (inner / "take.mp3").string()}})["ok"], nullptr);
  EXPECT_TRUE(fs::is_directory(inner));
  EXPECT_EQ(opened(home.path(), 2).back(), inner.string());

  write_file(home / "notes.txt", "plain text\n");
  EXPECT_EQ(session.call("open_file", {{"path", (home / "notes.txt").string()}})["ok"], nullptr);
  EXPECT_EQ(opened(home.path(), 3).back(), (home / "notes.txt").string());

  util::Json settings = session.call("get_settings")["ok"];
  settings["outputDir"] = (home / "out/exports").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(session.call("open_output_dir")["ok"], nullptr);
  EXPECT_EQ(opened(home.path(), 4).back(), (home / "out/exports").string());
  EXPECT_FALSE(fs::exists(home / "x"));
  EXPECT_EQ(session.close(), 0);
}

TEST(SystemCommands, WithoutADefaultProgramNothingStarts) {
  TempDir home;
  HeadlessSession session(home.path(), {"XDG_DATA_DIRS=" + (home / "no-system-data").string()});
  ASSERT_TRUE(session.ready());
  EXPECT_EQ(session.call("open_url", {{"url", "mailto:"}})["err"], "cannot open (31)");
  util::Json settings = session.call("get_settings")["ok"];
  settings["outputDir"] = (home / "shown/exports").string();
  ASSERT_TRUE(session.call("update_settings", {{"settings", settings}}).contains("ok"));
  EXPECT_EQ(session.call("open_output_dir")["err"], "program not found");
  EXPECT_TRUE(fs::is_directory(home / "shown/exports"));  // made before the file manager was looked for
  EXPECT_EQ(session.close(), 0);
}

// The system reads a path or an address only up to a NUL character: "/etc/passwd\0.txt" would open
// /etc/passwd. Every path and address argument holding one is refused before anything is done.
TEST(SystemCommands, PathsAndAddressesWithANulCharacterAreRefused) {
  TempDir home;
  install_stand_in_handler(home.path());
  HeadlessSession session(home.path());
  ASSERT_TRUE(session.ready());
  write_file(home / "notes", "plain text\n");
  write_file(home / "rec", "RIFF");
  const std::string nul("\0", 1);
  const std::string notes = (home / "notes").string() + nul + ".txt";
  const std::string recording = (home / "rec").string() + nul + ".wav";

  const struct {
    const char* command;
    const char* key;
    util::Json args;
  } cases[] = {
      {"open_file", "path", {{"path", notes}}},
      {"open_folder", "path", {{"path", notes}}},
      {"open_url", "url", {{"url", "https://a" + nul + "b"}}},
      {"add_paths", "paths", {{"paths", {recording}}}},
      {"folders_available", "paths", {{"paths", {home.path().string() + nul}}}},
      {"folder_audio_files", "path", {{"path", home.path().string() + nul}, {"recursive", false}}},
      {"import_model_pack", "dir", {{"dir", home.path().string() + nul}}},
  };
  for (const auto& c : cases) {
    const auto reply = session.call(c.command, c.args);
    EXPECT_EQ(reply["err"],
              fmt::format("invalid args `{}` for command `{}`: invalid value: a path or address "
                          "with a NUL character",
                          c.key, c.command))
        << reply;
  }
  EXPECT_EQ(session.call("list_jobs")["ok"]["jobs"], util::Json::array());

  util::Json settings = session.call("get_settings")["ok"];
  for (const char* field : {"outputDir", "storageDir", "filenameTemplate"}) {
    util::Json changed = settings;
    changed[field] = changed[field].get<std::string>() + nul + "x";
    const std::string refused = session.call("update_settings", {{"settings", changed}})["err"];
    EXPECT_TRUE(refused.ends_with(fmt::format("a path or address with a NUL character (field `{}`)", field)))
        << refused;
  }
  util::Json watched = settings;
  watched["watchFolders"] = util::Json::array({{{"path", home.path().string() + nul}, {"recursive", false}}});
  EXPECT_TRUE(session.call("update_settings", {{"settings", watched}}).contains("err"));
  EXPECT_EQ(session.call("get_settings")["ok"], settings);

  // Only what a valid call opens reaches the desktop.
  EXPECT_EQ(session.call("open_url", {{"url", "https://example.org/"}})["ok"], nullptr);
  EXPECT_EQ(opened(home.path(), 1), std::vector<std::string>{"https://example.org/"});
  EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace zaltrin::test
