#pragma once
// Logging by target. Every module logs under its own target ("app", "asr", "zaltrin_lib::worker", ...);
// all targets share one sink that writes the house line format to standard output and to the log file.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace zaltrin::util {

inline constexpr const char* LOG_FILE_NAME = "Zaltrin.log";
inline constexpr uint64_t LOG_FILE_MAX_BYTES = 40000;

// The logger of one target, created on first use. Level Info.
spdlog::logger& logger(std::string_view target);

// Starts writing to <log_dir>/Zaltrin.log (created with its folder when missing). Until this is
// called, and when to_stdout is false, nothing goes to standard output.
void init_logging(const std::filesystem::path& log_dir, bool to_stdout);

// Stops file and standard-output writing again (tests).
void shutdown_logging();

// One formatted line without its newline: "[2026-12-13][18:05:30][app][INFO] text" (UTC).
std::string format_log_line(int64_t unix_ms, std::string_view target, spdlog::level::level_enum level,
                            std::string_view message);

}  // namespace zaltrin::util

#define ZLOG_INFO(target, ...) ::zaltrin::util::logger(target).info(__VA_ARGS__)
#define ZLOG_WARN(target, ...) ::zaltrin::util::logger(target).warn(__VA_ARGS__)
#define ZLOG_ERROR(target, ...) ::zaltrin::util::logger(target).error(__VA_ARGS__)
#define ZLOG_DEBUG(target, ...) ::zaltrin::util::logger(target).debug(__VA_ARGS__)
