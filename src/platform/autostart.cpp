#include "platform/autostart.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/folders.h"
#include "util/files.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PATH_NOT_UTF8 = "the program's path is not valid UTF-8";
constexpr std::string_view MINIMIZED = "--minimized";
constexpr std::string_view SHELL = "/bin/sh";
// The shell's script: the program (the shell's $0) with the arguments after it.
constexpr std::string_view SHELL_START = "exec \"$0\" \"$@\"";

// The quoting rules of an Exec argument.
std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

// The escapes of a desktop-entry string value, applied over the quoting.
std::string escape_string_value(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

}  // namespace

fs::path autostart_entry_path() {
  return config_home() / "autostart" / "zaltrin.desktop";
}

std::string desktop_exec_argument(std::string_view argument) {
  return escape_string_value(quote_exec_argument(argument));
}

std::expected<std::string, std::string> autostart_entry_text(const fs::path& exe) {
  const std::string& path = exe.native();
  if (!util::is_valid_utf8(path)) return std::unexpected(std::string(PATH_NOT_UTF8));
  // GIO looks the program up before it reads "%%" as "%", and so refuses an entry whose program path
  // holds "%"; the shell, which GIO finds, starts such a path instead, handed over as an argument.
  const std::string program = path.find('%') == std::string::npos
                                  ? desktop_exec_argument(path)
                                  : fmt::format("{} -c {} {}", SHELL, desktop_exec_argument(SHELL_START),
                                                desktop_exec_argument(path));
  return fmt::format("[Desktop Entry]\nType=Application\nName=Zaltrin\nExec={} {}\n", program, MINIMIZED);
}

std::expected<void, std::string> write_autostart_entry(const fs::path& exe) {
  ZTRY(text, autostart_entry_text(exe));
  const fs::path entry = autostart_entry_path();
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return util::write_whole_file(entry, text);
}

std::expected<void, std::string> set_autostart(bool enabled) {
  std::error_code ec;
  if (!enabled) {
    fs::remove(autostart_entry_path(), ec);
    if (ec && ec.value() != ENOENT) return std::unexpected(util::os_error_text(ec));
    return {};
  }
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return write_autostart_entry(exe);
}

}  // namespace zaltrin::platform
