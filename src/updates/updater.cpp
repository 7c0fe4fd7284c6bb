/*
 * Finds, downloads, verifies and installs updates. Both commands build an Updater from the brand
 * and the configuration, fetch the manifest, keep its offer only when it is newer than the running
 * version, and check the dealer. The install command then passes one open descriptor through
 * download, signature check and installation, so the bytes that were verified are in the same file
 * that is installed. Failures travel up as text in std::expected, and ZCHECK returns them early.
 * The state shared between calls is the mutex that lets one installation run at a time.
 */
#include "updates/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <span>

#include "download/http_client.h"
#include "platform/process.h"
#include "updates/install.h"
#include "updates/minisign.h"
#include "updates/semver.h"
#include "util/files.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"
#include "util/unicode_text.h"

namespace zaltrin::updates {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return util::logger(UPDATES_LOG_TARGET);
}

std::unexpected<std::string> manifest_error(std::string_view reason) {
  return std::unexpected(fmt::format("update manifest: {}", reason));
}

// The package of this platform: {"url","signature"} under platforms.linux-x86_64.
std::expected<void, std::string> read_package(const util::Json& manifest, Update& update) {
  // Each level is tested for presence and type before it is read, so a malformed manifest ends in
  // an error text rather than an exception from the JSON library.
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return manifest_error("no platforms");
  const auto package = platforms->find(PLATFORM_KEY);
  if (package == platforms->end() || !package->is_object())
    return manifest_error(fmt::format("no package for {}", PLATFORM_KEY));
  const auto url = package->find("url");
  const auto signature = package->find("signature");
  if (url == package->end() || !url->is_string() || signature == package->end() || !signature->is_string())
    return manifest_error(fmt::format("the package for {} needs a url and a signature", PLATFORM_KEY));
  // Both fields are known to be strings by now, so update is either filled with the pair or left
  // untouched.
  update.url = url->get<std::string>();
  update.signature = signature->get<std::string>();
  return {};
}

// Turns the manifest text into an offer. An empty optional means a well-formed answer with nothing
// newer, while an error means the manifest or the running version could not be used.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view text,
                                                                const std::string& current) {
  auto manifest = util::parse_json_strict(text);
  if (!manifest) return manifest_error(manifest.error());
  if (!manifest->is_object()) return manifest_error("not a JSON object");
  const auto version = manifest->find("version");
  if (version == manifest->end() || !version->is_string()) return manifest_error("no version");
  auto offered = parse_semver(version->get<std::string>());
  if (!offered) return manifest_error(offered.error());
  auto running = parse_semver(current);
  if (!running) return std::unexpected(fmt::format("running version: {}", running.error()));
  // Equal precedence is no update either: 1.5.0+b2 offered to 1.5.0 gives none. Returning here
  // also means that notes and packages are examined only for a newer version, so a manifest
  // without a package for this platform is no error for a program that is up to date.
  if (compare_precedence(*offered, *running) <= 0) return std::optional<Update>{};

  Update update;
  // Kept as the manifest writes it, build part included, because verify_package later looks for
  // this text in the trusted comment of the signature.
  update.version = version->get<std::string>();
  update.current_version = current;
  // Missing and null notes both leave the optional empty; any other value that is not a string
  // refuses the whole manifest.
  if (const auto notes = manifest->find("notes"); notes != manifest->end() && !notes->is_null()) {
    if (!notes->is_string()) return manifest_error("notes are not text");
    update.notes = notes->get<std::string>();
  }
  ZCHECK(read_package(*manifest, update));
  // Moved last: version, notes and the package are read out of this object above, and the iterator
  // version points into it.
  update.manifest = std::move(*manifest);
  return std::optional<Update>(std::move(update));
}

// Folds only A to Z, byte by byte and independent of the locale; bytes of non-ASCII letters must
// match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A file without a name in folder: nobody can put anything else in its place between the check of the
// signature and the unpacking.
std::expected<int, std::string> unnamed_file(const fs::path& folder) {
  // Needs both reading and writing, since the download writes through this descriptor and the
  // signature check maps it for reading. If the open fails, for instance on a file system without
  // O_TMPFILE, a named file is made and its name removed at once.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = (folder / ".zaltrin-update-XXXXXX").string();
  // mkostemp writes the chosen name over the X characters, so it needs the string's own writable
  // buffer, and the unlink that follows uses the changed name.
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  ::unlink(name.c_str());
  return fd;
}

// Every request of the updater: https only, a bound on the answer's size and on a silent server.
download::GetOptions get_options(const Updater& updater, uint64_t max_bytes) {
  return download::GetOptions{download::Schemes::HttpsOnly, max_bytes, updater.config.http};
}

// Streams the package into fd block by block, so its size, up to PACKAGE_MAX_BYTES, is never held
// in memory here.
std::expected<void, std::string> fetch_package(const Updater& updater, const Update& update, int fd,
                                               const ChunkCallback& on_chunk) {
  std::string write_failure;
  const download::GetOptions options = get_options(updater, PACKAGE_MAX_BYTES);
  auto fetched =
      download::http_get(update.url, options, [&](std::string_view block, std::optional<uint64_t> total) {
        if (const int error = util::write_all(fd, block); error != 0) {
          // Saved outside the callback, which can only answer false; the Consumer branch below
          // puts this text into the error.
          write_failure = util::os_error_text(error);
          return false;
        }
        // Reported only after the block is written, so progress does not count bytes that could
        // not be kept.
        on_chunk(block.size(), total);
        return true;
      });
  if (fetched) return {};
  if (fetched.error().kind == download::GetFailure::Consumer)
    return std::unexpected(fmt::format("cannot keep the update package: {}", write_failure));
  return std::unexpected(std::move(fetched.error().text));
}

// Checks the file's whole content through a read-only mapping, which does not depend on the file
// position that the download left at the end.
std::expected<void, std::string> verify_package(int fd, const Updater& updater, const Update& update) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(util::os_error_text(errno));
  const size_t size = static_cast<size_t>(info.st_size);
  void* mapped = nullptr;
  // mmap refuses a length of zero, so an empty file skips it and reaches the signature check as an
  // empty span.
  if (size > 0) {
    mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(util::os_error_text(errno));
  }
  const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(mapped), size);
  auto verified = verify_minisign(updater.config.pubkey, update.signature, bytes, update.version);
  // The mapping must last until verify_minisign has returned. It is released before the result is
  // examined, so both outcomes free it; the error owns its text and does not need the mapping.
  if (mapped != nullptr) ::munmap(mapped, size);
  if (!verified) return std::unexpected(fmt::format("signature check failed: {}", verified.error().text));
  return {};
}

// A value of the environment that only a program built for the update tests reads.
const char* test_seam(const char* name) {
  // The build fact is tested before the environment is read. A variable set to empty text counts
  // as unset.
  if (!brand::build_facts().update_test_seams) return nullptr;
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

brand::Brand update_brand() {
  // Works on a copy, so the replacement address stays out of the record that brand_record returns.
  brand::Brand brand = brand::brand_record();
  if (const char* base = test_seam(TEST_UPDATE_BASE_ENV)) brand.updates = base;
  return brand;
}

std::mutex& install_mutex() {
  // Created on the first call, which C++ makes safe between threads, and shared by every caller
  // afterwards.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

UpdaterConfig default_updater_config() {
  UpdaterConfig config;
  config.pubkey = brand::build_facts().update_pubkey;
  config.install_dir = running_install_dir();
  if (const char* ca = test_seam(TEST_UPDATE_CA_ENV)) config.http.test_ca_file = ca;
  return config;
}

// Surrounding white space and trailing slashes are removed and the code is lowercased, so a code
// of " ABC " gives an endpoint ending in "/abc/latest.json". The defaults replace values that are
// empty after trimming, not only missing ones.
std::expected<Updater, std::string> build_updater(const brand::Brand& brand, UpdaterConfig config) {
  std::string base(util::trim_unicode(brand.updates));
  if (base.empty()) base = DEFAULT_UPDATE_BASE;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string code = util::to_lower_unicode(util::trim_unicode(brand.code));
  if (code.empty()) code = DEFAULT_DEALER_CODE;

  std::string endpoint = fmt::format("{}/{}/latest.json", base, code);
  // The assembled endpoint is judged rather than the base, so the address tested is exactly the
  // one that check will request.
  auto scheme = download::address_scheme(endpoint);
  if (!scheme) return std::unexpected(fmt::format("update endpoint {}: {}", endpoint, scheme.error()));
  if (*scheme != "https")
    return std::unexpected(fmt::format("the update address must use https: {}", endpoint));
  return Updater{std::move(endpoint), std::move(config)};
}

std::expected<std::optional<Update>, std::string> check(const Updater& updater) {
  const download::GetOptions options = get_options(updater, MANIFEST_MAX_BYTES);
  auto text = download::http_get_text(updater.endpoint, options);
  if (!text) return std::unexpected(std::move(text.error().text));
  return read_manifest(*text, updater.config.current_version);
}

// Refuses only a manifest that names a different dealer. A dealer that is absent, not a string or
// empty passes, and letter case does not matter: "ABC" matches "abc".
std::expected<void, std::string> check_dealer(const Update& update, const brand::Brand& brand) {
  std::string dealer;
  if (update.manifest.is_object()) {
    const auto field = update.manifest.find("dealer");
    if (field != update.manifest.end() && field->is_string()) dealer = field->get<std::string>();
  }
  if (dealer.empty()) return {};
  const std::string_view code = util::trim_unicode(brand.code);
  if (equal_ignoring_ascii_case(dealer, code)) return {};
  log().warn("manifest is for dealer {}, expected {}", dealer, code);
  return std::unexpected(fmt::format("update belongs to another dealer: {}", dealer));
}

std::expected<fs::path, std::string> download_and_install(const Updater& updater, const Update& update,
                                                          const ChunkCallback& on_chunk) {
  // Held until the function returns, so a second caller waits through the whole download and
  // installation of the first and only then checks the target.
  std::lock_guard lock(install_mutex());
  const fs::path& install = updater.config.install_dir;
  // Asked before the download, so an installation that cannot be replaced is reported without
  // fetching the package.
  if (auto target = check_install_target(install); !target)
    return std::unexpected(std::move(target.error().text));

  auto file = unnamed_file(install.parent_path());
  if (!file) return std::unexpected(fmt::format("cannot keep the update package: {}", file.error()));
  const platform::UniqueFd package(*file);
  log().info("downloading update {} from {}", update.version, update.url);
  ZCHECK(fetch_package(updater, update, package.get(), on_chunk));
  // Must stay between the download and install_package: a failed check returns here, before
  // anything of the package is installed.
  ZCHECK(verify_package(package.get(), updater, update));
  auto program = install_package(package.get(), install);
  if (!program) return std::unexpected(std::move(program.error().text));
  return *program;
}

util::Json update_info_to_json(const Update& update) {
  util::Json out = util::Json::object();
  out["version"] = update.version;
  out["currentVersion"] = update.current_version;
  // The key is present even without notes, as null, so the receiver finds the same three fields
  // each time.
  out["notes"] = update.notes ? util::Json(*update.notes) : util::Json(nullptr);
  return out;
}

core::CommandResult run_check_update(core::AppHandle&, const brand::Brand& brand,
                                     const UpdaterConfig& config) {
  if (!installed_from_package(config.install_dir)) return std::unexpected(std::string(SYSTEM_PACKAGE));
  auto updater = build_updater(brand, config);
  if (!updater) return std::unexpected(std::move(updater.error()));
  auto found = check(*updater);
  if (!found) {
    log().warn("update check failed: {}", found.error());
    return std::unexpected(std::move(found.error()));
  }
  // Null tells the caller that the program is up to date; failures are errors instead.
  if (!*found) return util::Json(nullptr);
  ZCHECK(check_dealer(**found, brand));
  return update_info_to_json(**found);
}

// The refusals that need no network come first. Then the manifest is fetched anew, so what gets
// installed is the offer of this moment, which may differ from the one an earlier check_update
// showed.
core::CommandResult run_install_update(core::AppHandle& app, const brand::Brand& brand,
                                       const UpdaterConfig& config) {
  // Without an AppState there is no queue to ask, and the installation goes on.
  if (core::AppState* state = app.try_state(); state != nullptr && state->queue_running.load())
    return std::unexpected(std::string("busy"));
  if (!installed_from_package(config.install_dir)) return std::unexpected(std::string(SYSTEM_PACKAGE));
  if (config.pubkey.empty()) return std::unexpected(std::string(NO_UPDATE_KEY));
  auto updater = build_updater(brand, config);
  if (!updater) return std::unexpected(std::move(updater.error()));
  auto found = check(*updater);
  if (!found) {
    log().warn("update check before install failed: {}", found.error());
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    log().info("no update available before install");
    // Unlike run_check_update, having nothing newer is an error here, because the caller asked for
    // an installation.
    return std::unexpected(std::string("no_update"));
  }
  const Update& update = **found;
  ZCHECK(check_dealer(update, brand));

  // Lives outside the callback so that it adds up over the blocks: chunks of 1000 and 500 bytes
  // emit 1000 and then 1500.
  uint64_t downloaded = 0;
  auto program = download_and_install(*updater, update, [&](uint64_t chunk, std::optional<uint64_t> total) {
    downloaded += chunk;
    util::Json progress = util::Json::object();
    progress["downloaded"] = downloaded;
    progress["total"] = total ? util::Json(*total) : util::Json(nullptr);
    app.emit(UPDATE_PROGRESS_EVENT, progress);
  });
  if (!program) {
    // Covers every step of download_and_install, so a failed signature check or installation is
    // logged with this wording too.
    log().warn("update download failed: {}", program.error());
    return std::unexpected(std::move(program.error()));
  }
  app.restart(*program);
  return util::Json(nullptr);
}

core::CommandResult check_update(core::AppHandle& app) {
  return run_check_update(app, update_brand(), default_updater_config());
}

core::CommandResult install_update(core::AppHandle& app) {
  return run_install_update(app, update_brand(), default_updater_config());
}

}  // namespace zaltrin::updates
