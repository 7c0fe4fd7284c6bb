#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <expected>

#include "platform/autostart.h"
#include "platform/opener.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "support/temp_dir.h"

namespace zaltrin::platform {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, ExecArgumentsAreQuotedAndEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/zaltrin/bin/zaltrin", R"("/opt/zaltrin/bin/zaltrin")"},
      {"/home/a b/zaltrin", R"("/home/a b/zaltrin")"},
      {R"(/x/"q"/z)", R"("/x/\\"q\\"/z")"},
      {"/x/`cmd`/$HOME/z", R"("/x/\\`cmd\\`/\\$HOME/z")"},
      {R"(/x/back\slash)", R"("/x/back\\\\slash")"},
      {"/x/100%/z", R"("/x/100%%/z")"},
      {"/x/line\nbreak", R"("/x/line\nbreak")"},
  };
  for (const auto& [argument, expected] : cases)
    EXPECT_EQ(desktop_exec_argument(argument), expected) << argument;
  EXPECT_EQ(autostart_entry_text("/a b/zaltrin").value(),
            "[Desktop Entry]\nType=Application\nName=Zaltrin\nExec=\"/a b/zaltrin\" --minimized\n");
  // A path with "%" is started by the shell, which GIO finds (it looks up the program before "%%").
  EXPECT_EQ(autostart_entry_text("/x/100%/zaltrin").value(), R"([Desktop Entry]
Type=Application
Name=Zaltrin
Exec=/bin/sh -c "exec \\"\\$0\\" \\"\\$@\\"" "/x/100%%/zaltrin" --minimized
)");
  EXPECT_EQ(autostart_entry_text("/x/\xff/zaltrin").error(), "the program's path is not valid UTF-8");
}

// The program an entry starts: a script that records its arguments, $0 first, each ended by a NUL.
void install_recorder(const fs::path& program, const fs::path& record) {
  test::write_file(program, "#!/bin/sh\nprintf '%s\\000' \"$0\" \"$@\" > '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
}

// What GIO makes of a desktop entry: the arguments that the program it starts receives, or why it starts
// none ("refused" when it does not take the file at all, else its launch error).
std::expected<std::vector<std::string>, std::string> started_by_gio(const fs::path& entry,
                                                                    const fs::path& record) {
  fs::remove(record);
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  if (info == nullptr) return std::unexpected(std::string("refused"));
  GPid pid = 0;
  GError* error = nullptr;
  const auto keep_pid = [](GDesktopAppInfo*, GPid started, gpointer out) {
    *static_cast<GPid*>(out) = started;
  };
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      info, nullptr, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
      nullptr, nullptr, keep_pid, &pid, &error);
  g_object_unref(info);
  if (!launched) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  std::vector<std::string> arguments;
  const std::string recorded = test::read_file(record);
  for (size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1)
    arguments.push_back(recorded.substr(start, end - start));
  return arguments;
}

// GIO (the desktop-entry reader of GNOME's session) reads the written entry and starts exactly the program
// with --minimized, whatever the program's path holds; a path that no entry can hold is refused with a
// plain text, and the earlier entry stays.
TEST(Autostart, GioStartsTheProgramOfTheEntryWithItsExactPath) {
  test::TempDir dir;
  test::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  const fs::path record = dir / "record";
  const std::string folders[] = {
      "plain", "a b",         "100%",       "%f %u %%", "q\"uote",   "`tick`",
      "$HOME", "back\\slash", "semi;colon", "it's",     "tab\there", "line\nbreak",
      "ünï €", "#hash",       "~tilde",     "a=b",      "<>|&*?()",  "\\%\\$%",
  };
  for (const auto& folder : folders) {
    const fs::path program = dir / "programs" / folder / "zaltrin";
    install_recorder(program, record);
    auto written = write_autostart_entry(program);
    ASSERT_TRUE(written.has_value()) << folder << ": " << written.error();
    const auto started = started_by_gio(autostart_entry_path(), record);
    ASSERT_TRUE(started.has_value()) << "GIO starts nothing for " << folder << " (" << started.error()
                                     << "):\n"
                                     << test::read_file(autostart_entry_path());
    EXPECT_EQ(*started, (std::vector<std::string>{program.string(), "--minimized"})) << folder;
  }

  const std::string before = test::read_file(autostart_entry_path());
  const fs::path not_utf8 = dir / "programs" / "caf\xe9" / "zaltrin";
  install_recorder(not_utf8, record);
  auto refused = write_autostart_entry(not_utf8);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the program's path is not valid UTF-8");
  EXPECT_EQ(test::read_file(autostart_entry_path()), before);

  // Why: GIO starts nothing from an entry whose Exec holds bytes that are not UTF-8, nor from one that
  // names the program with "%%" for "%", although both follow the quoting rules.
  for (const fs::path& program : {not_utf8, dir / "programs" / "100%" / "zaltrin"}) {
    test::write_file(dir / "plain.desktop", "[Desktop Entry]\nType=Application\nName=Zaltrin\nExec=" +
                                                desktop_exec_argument(program.string()) + " --minimized\n");
    EXPECT_FALSE(started_by_gio(dir / "plain.desktop", record).has_value()) << program;
  }
}

TEST(Autostart, WritesTheRunningProgramAndDeletes) {
  test::TempDir config;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const fs::path entry = config / "autostart" / "zaltrin.desktop";
  EXPECT_EQ(autostart_entry_path(), entry);

  EXPECT_TRUE(set_autostart(false).has_value());  // never written: success
  test::write_file(config / "autostart" / "zaltrin.desktop", "Exec=/elsewhere/zaltrin --minimized\n");
  ASSERT_TRUE(set_autostart(true).has_value());
  EXPECT_EQ(test::read_file(entry), autostart_entry_text(fs::read_symlink("/proc/self/exe")).value());
  ASSERT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(fs::exists(entry));

  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

TEST(Opener, AMissingTargetIsCode2AndStartsNothing) {
  test::TempDir dir;
  for (auto target : {(dir / "missing.txt").string(), std::string(), "file://" + (dir / "gone").string()}) {
    EXPECT_EQ(shell_open(target).error(), "cannot open (2)") << target;
  }
}

TEST(SystemInfo, OsDescriptionKeepsTheRenameAndUpdateRules) {
  const std::pair<OsFacts, std::string> cases[] = {
      {{"Debian GNU/Linux", "12", "6.1.0-18-amd64", 0}, "Debian GNU/Linux 12 (6.1.0-18-amd64)"},
      {{"Windows 10 Pro", "23H2", "22631", 3007}, "Windows 11 Pro 23H2 (22631.3007)"},
      {{"Windows 10 Pro", "22H2", "21999", 0}, "Windows 10 Pro 22H2 (21999)"},
      {{"Windows 10 Pro", "", "+22000", 0}, "Windows 11 Pro  (+22000)"},
      {{"Windows 10 / Windows 10", "x", "22000", 0}, "Windows 11 / Windows 11 x (22000)"},
      {{"Windows 10", "x", "-22000", 0}, "Windows 10 x (-22000)"},
      {{"Windows 10", "x", "99999999999", 0}, "Windows 10 x (99999999999)"},
      {{"Windows 10", "x", "22000a", 0}, "Windows 10 x (22000a)"},
  };
  for (const auto& [facts, expected] : cases) EXPECT_EQ(describe_os(facts), expected);
}

TEST(SystemInfo, ReadsReleaseProcessorAndMemoryFromTheRoot) {
  test::TempDir root;
  EXPECT_EQ(os_description(root.path()), "linux");
  EXPECT_EQ(cpu_name(root.path()), "unknown");
  EXPECT_FALSE(memory_info(root.path()).has_value());

  test::write_file(root / "usr/lib/os-release", "NAME=\"Fallback OS\"\nVERSION_ID=1\n");
  EXPECT_TRUE(os_description(root.path()).starts_with("Fallback OS 1 ("));
  test::write_file(root / "etc/os-release", "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\n");
  auto facts = read_os_facts(root.path());
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->product, "Debian GNU/Linux");
  EXPECT_EQ(facts->version, "12");
  EXPECT_FALSE(facts->build.empty());

  test::write_file(root / "proc/cpuinfo",
                   "processor\t: 0\nmodel name\t:   AMD Ryzen 7 5800X 8-Core Processor  \n\n"
                   "processor\t: 1\nmodel name\t: other\n");
  EXPECT_EQ(cpu_name(root.path()), "AMD Ryzen 7 5800X 8-Core Processor");

  test::write_file(root / "proc/meminfo", "MemTotal:       16384 kB\nMemFree:  1 kB\n");
  EXPECT_FALSE(memory_info(root.path()).has_value());  // no MemAvailable
  test::write_file(root / "proc/meminfo", "MemTotal:       16777216 kB\nMemAvailable:    8388608 kB\n");
  auto memory = memory_info(root.path());
  ASSERT_TRUE(memory.has_value());
  EXPECT_EQ(memory->total_bytes, 16ull << 30);
  EXPECT_EQ(memory->available_bytes, 8ull << 30);
}

// Children by their parent pid, ended ones left out; a name with ")" and spaces does not confuse the
// reading; the program comes from the executable, else the process name. A stat file that opens but
// cannot be read (a process that ends between the two gives ESRCH; a folder gives EISDIR) is passed over.
TEST(Process, RunningChildrenOfAParent) {
  test::TempDir root;
  test::write_file(root / "10/stat", "10 (WebKitNetworkPr) S 7 10 10 0 -1\n");
  fs::create_symlink("/usr/lib/webkit/WebKitNetworkProcess", root / "10/exe");
  test::write_file(root / "11/stat", "11 (odd) name) R 7 11 11 0 -1\n");
  test::write_file(root / "12/stat", "12 (ended) Z 7 12 12 0 -1\n");
  test::write_file(root / "13/stat", "13 (other) S 8 13 13 0 -1\n");
  test::write_file(root / "14/stat", "garbage");
  fs::create_directories(root / "15/stat");
  test::write_file(root / "self/stat", "7 (self) S 7 7 7 0 -1\n");
  auto children = running_children(7, root.path());
  std::sort(children.begin(), children.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].pid, 10);
  EXPECT_EQ(children[0].program, "WebKitNetworkProcess");
  EXPECT_EQ(children[1].pid, 11);
  EXPECT_EQ(children[1].program, "odd) name");
  EXPECT_TRUE(running_children(99, root.path()).empty());
}

}  // namespace
}  // namespace zaltrin::platform
