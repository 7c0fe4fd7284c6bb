#include "platform/autostart.h"

#include <cerrno>

#include "platform/folders.h"
#include "util/files.h"
#include "util/os_error.h"

namespace zaltrin::platform {
namespace fs = std::filesystem;

namespace {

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

std::string autostart_entry_text(const fs::path& exe) {
  return "[Desktop Entry]\nType=Application\nName=Zaltrin\nExec=" + desktop_exec_argument(exe.string()) +
         " --minimized\n";
}

std::expected<void, std::string> set_autostart(bool enabled) {
  const fs::path entry = autostart_entry_path();
  std::error_code ec;
  if (!enabled) {
    fs::remove(entry, ec);
    if (ec && ec.value() != ENOENT) return std::unexpected(util::os_error_text(ec));
    return {};
  }
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  fs::create_directories(entry.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  return util::write_whole_file(entry, autostart_entry_text(exe));
}

}  // namespace zaltrin::platform
