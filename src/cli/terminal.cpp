/*
 * Implements the terminal interface over this process's own streams, environment and working
 * folder. Both output methods go through write_whole, whose single mutex keeps texts from
 * different threads from interleaving, across the two streams as well.
 */
#include "cli/terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace zaltrin::cli {
namespace {

std::mutex& stream_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_whole(FILE* stream, std::string_view text) {
  std::lock_guard lock(stream_mutex());
  std::fwrite(text.data(), 1, text.size(), stream);
  // Standard output into a pipe or file is normally buffered in blocks; flushing lets a reader see
  // each text at once.
  std::fflush(stream);
}

}  // namespace

void ProcessTerminal::out(std::string_view text) {
  write_whole(stdout, text);
}

void ProcessTerminal::err(std::string_view text) {
  write_whole(stderr, text);
}

bool ProcessTerminal::err_is_terminal() const {
  return ::isatty(STDERR_FILENO) == 1;
}

std::string ProcessTerminal::cwd() const {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  return ec ? std::string() : path.string();
}

std::string ProcessTerminal::env(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string labels_language(const Terminal& terminal) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string value = terminal.env(name);
    // An empty variable counts as unset: with LC_ALL empty and LANG=ru_RU.UTF-8 the answer is
    // "ru".
    if (value.empty()) continue;
    return value.starts_with("ru") ? "ru" : "en";
  }
  return "en";
}

}  // namespace zaltrin::cli
