#pragma once
// The update check and installation: the endpoint from the brand record, the manifest latest.json, the
// version order, the dealer check, the download of the signed package with progress events, its
// verification and installation, and the restart. Every request goes over https only, redirects
// included, through the program's HTTP client. Logs under "zaltrin_lib::updates".
//
// latest.json: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}},
// "dealer"}; `signature` is base64 of the package's .minisig file.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brand/brand.h"
#include "brand/build_facts.h"
#include "core/app_handle.h"
#include "core/command_result.h"
#include "download/download_file.h"
#include "download/http_client.h"
#include "util/json_reader.h"

namespace zaltrin::updates {

inline constexpr std::string_view UPDATES_LOG_TARGET = "zaltrin_lib::updates";
inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "update:progress";
// The maker's update service, when the brand record names none.
inline constexpr std::string_view DEFAULT_UPDATE_BASE = "https://updates.zaltrin.ru";
inline constexpr std::string_view DEFAULT_DEALER_CODE = "tovl";
inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";
inline constexpr uint64_t MANIFEST_MAX_BYTES = uint64_t{1} << 20;
inline constexpr uint64_t PACKAGE_MAX_BYTES = uint64_t{4} << 30;
// The answer of both commands for an installation that no update package made (no package marker: the
// Debian package's under /usr): the system's package manager updates it. Nothing is fetched.
inline constexpr std::string_view SYSTEM_PACKAGE = "system_package";

// A program built for the update tests (brand::BuildFacts::update_test_seams) takes the update server's
// base address, and the file of the certificate that server's own is checked against, from these
// variables; every other program reads neither.
inline constexpr const char* TEST_UPDATE_BASE_ENV = "ZALTRIN_TEST_UPDATE_BASE";
inline constexpr const char* TEST_UPDATE_CA_ENV = "ZALTRIN_TEST_UPDATE_CA";

// What an updater is made from besides the brand record.
struct UpdaterConfig {
  std::string pubkey;  // base64 of a minisign .pub file; empty refuses every package
  std::string current_version{brand::build_facts().version};
  std::filesystem::path install_dir;  // the installation to replace
  // Every request's: a request that receives nothing for stall_limit fails (a server that went silent);
  // tests shorten it and give the certificate of their server.
  download::DownloadOptions http{.stall_limit = download::STALL_LIMIT};
};

// The build's key and version (brand::build_facts; the key is the `pubkey` cache variable of the build,
// empty by default: updates are still found, but every package is refused), and the running program's
// installation.
UpdaterConfig default_updater_config();

struct Updater {
  std::string endpoint;
  UpdaterConfig config;
};

// What a check found.
struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  util::Json manifest;    // as fetched, for `dealer`
  std::string url;        // the package of this platform
  std::string signature;  // base64 of its .minisig
};

// "{base}/{dealer code}/latest.json"; a text that is no address gives "update endpoint {}: {}", an
// address that is not https the updater's own refusal.
[[nodiscard]] std::expected<Updater, std::string> build_updater(const brand::Brand& brand,
                                                                UpdaterConfig config);

// The manifest's offer when it is newer than the running version (semantic-version precedence); none
// otherwise. A failure (network, status, malformed manifest, no package for this platform) is its text.
[[nodiscard]] std::expected<std::optional<Update>, std::string> check(const Updater& updater);

// A manifest published for another dealer is refused.
[[nodiscard]] std::expected<void, std::string> check_dealer(const Update& update, const brand::Brand& brand);

// Receives the length of each block of the package as it arrives, with the announced size.
using ChunkCallback = std::function<void(uint64_t chunk_bytes, std::optional<uint64_t> total)>;

// Checks that the installation may be replaced, downloads the package into an unnamed file, verifies its
// signature and only then installs it. Answers the program to start. One installation runs at a time.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_and_install(
    const Updater& updater, const Update& update, const ChunkCallback& on_chunk);

// {"version","currentVersion","notes"}
util::Json update_info_to_json(const Update& update);

// The two commands over a given brand record and configuration. Both answer SYSTEM_PACKAGE for an
// installation without the package marker before any request; install_update answers "busy" first, and
// NO_UPDATE_KEY (updates/minisign.h) in a build without a key, since no package could pass the signature
// check: also before any request.
[[nodiscard]] core::CommandResult run_check_update(core::AppHandle& app, const brand::Brand& brand,
                                                   const UpdaterConfig& config);
// Restarts through app.restart on success (the shell's does not return); answers null when it returns.
[[nodiscard]] core::CommandResult run_install_update(core::AppHandle& app, const brand::Brand& brand,
                                                     const UpdaterConfig& config);

// `check_update` and `install_update`: the built-in brand record and configuration (with a test build's
// server from the environment).
[[nodiscard]] core::CommandResult check_update(core::AppHandle& app);
[[nodiscard]] core::CommandResult install_update(core::AppHandle& app);

}  // namespace zaltrin::updates
