#pragma once
// The one way a file comes from the network: an HTTP(S) GET that resumes from a temporary file, reports
// progress to a sink, stops when a shared cancel flag is raised, checks the finished file against a
// pinned SHA-256 digest and only then gives it its final name.
//
// Runs on the calling thread and blocks it until it ends. Every log line goes to the target "download".
// Callers keep two downloads of one destination apart; different destinations may run in parallel.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::download {

inline constexpr std::string_view DOWNLOAD_LOG_TARGET = "download";
inline constexpr size_t DOWNLOAD_BLOCK_BYTES = 65536;
inline constexpr std::chrono::milliseconds REPORT_INTERVAL{250};
inline constexpr long MAX_REDIRECTS = 10;
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{20};
inline constexpr const char* USER_AGENT = "Zaltrin";

enum class DownloadState { Downloading, Verifying, Extracting, Done, Canceled, Error };

// "downloading", "verifying", "extracting", "done", "canceled", "error".
std::string_view state_text(DownloadState state);
// Done, Canceled and Error end a download.
bool is_final(DownloadState state);

enum class DownloadFailure {
  Transfer,  // client, request, HTTP status, temporary file open, body read or write; the file stays
  Digest,    // the digest of the finished temporary file could not be computed; the file stays
  Mismatch,  // the digest differs from the pinned one; the temporary file was deleted
  Install,   // the final step (rename, or a caller's own step such as unpacking) failed
};

struct DownloadError {
  DownloadFailure kind = DownloadFailure::Transfer;
  std::string text;  // shown to the user as it is
};

// One report to the progress sink; the four values of the download events.
struct DownloadReport {
  uint64_t downloaded = 0;
  std::optional<uint64_t> total;  // none while the server declared no length
  DownloadState state = DownloadState::Downloading;
  std::optional<std::string> error;        // only with Error
  std::optional<DownloadFailure> failure;  // only with Error
};

// Called on the downloading thread: on every state change, and at most every REPORT_INTERVAL while
// data flows.
using ProgressSink = std::function<void(const DownloadReport&)>;

// How long a model download may receive nothing before it fails as stalled.
inline constexpr std::chrono::seconds DOWNLOAD_STALL_LIMIT{60};

struct DownloadOptions {
  // Tests only: a PEM file whose certificates are trusted in place of the system's store, so a test
  // can serve TLS with a certificate made at its start. Never filled from a setting or the environment;
  // empty in every download the application starts.
  std::filesystem::path test_ca_file;
  // A transfer that receives less than a byte a second for this long is aborted (libcurl's low-speed
  // limit): a server that went silent, or never answered. Tests shorten it.
  std::chrono::seconds stall_limit = DOWNLOAD_STALL_LIMIT;
};

// The destination with its extension replaced by "part" (model.onnx -> model.part; a name without an
// extension gets ".part").
std::filesystem::path part_path_for(const std::filesystem::path& destination);

// Downloads url into destination through its temporary file (part_path_for). Succeeds without a request
// or a report when destination exists, and succeeds after a cancellation (the sink's "canceled" tells).
// A transfer that receives nothing for options.stall_limit fails ("<url>: the transfer stalled: nothing
// arrived for <n> s"), keeping what arrived for the next attempt.
// Reports, in order: one "error" for a failure before data; otherwise "downloading" (starting count),
// more "downloading", then "canceled", "error", or "verifying" followed by "done" or "error".
//
// A temporary file that already holds the whole size (a run that ended while verifying) meets "416 Range
// Not Satisfiable": it is checked ("verifying") and installed when its digest matches; otherwise it is
// deleted and the transfer starts over from nothing, once ("verifying", then the reports above).
// The caller makes sure destination's folder exists.
[[nodiscard]] std::expected<void, DownloadError> download_file(std::string_view url, std::string_view sha256,
                                                               const std::filesystem::path& destination,
                                                               const std::atomic<bool>& cancel,
                                                               const ProgressSink& sink,
                                                               const DownloadOptions& options = {});

// download_file without the presence check and with the temporary path given.
[[nodiscard]] std::expected<void, DownloadError> fetch_and_install(
    std::string_view url, std::string_view sha256, const std::filesystem::path& destination,
    const std::filesystem::path& part, const std::atomic<bool>& cancel, const ProgressSink& sink,
    const DownloadOptions& options = {});

enum class Fetched { Verified, Canceled };

// The transfer into part and the digest check, without installing: Verified leaves the checked file
// under part, reported up to "verifying"; what follows (rename, unpacking, "done") is the caller's.
[[nodiscard]] std::expected<Fetched, DownloadError> fetch_verified(
    std::string_view url, std::string_view sha256, const std::filesystem::path& part,
    const std::atomic<bool>& cancel, const ProgressSink& sink, const DownloadOptions& options = {});

// "206 Partial Content"; a code without a standard phrase gives "<unknown status code>" as phrase.
std::string http_status_text(long code);

}  // namespace zaltrin::download
