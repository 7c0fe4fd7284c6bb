#pragma once
// The diagnostics report: a plain text for support requests (version, system, processor, memory,
// display adapters, the main settings, models and engine programs present, the backend in use, where
// the data and the log live).
#include <expected>
#include <filesystem>
#include <string>

#include "core/app_handle.h"
#include "platform/display_adapters.h"

namespace zaltrin::commands {

// Where the machine's readings come from; tests stand in their own.
struct DiagnosticsSources {
  std::filesystem::path system_root = "/";  // etc/os-release, proc/cpuinfo, proc/meminfo under it
  platform::DisplayAdapterSources adapters;
};

// The report's lines joined by "\n" (none after the last). Fails only on a poisoned database lock,
// with "poisoned lock: another task failed inside".
[[nodiscard]] std::expected<std::string, std::string> diagnostics_report(
    core::AppHandle& app, const DiagnosticsSources& sources = {});

}  // namespace zaltrin::commands
