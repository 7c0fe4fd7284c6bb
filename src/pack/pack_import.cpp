/*
 * Installs the models of a pack, either a folder or a ZIP file, into the data folder.
 * import_pack_blocking picks the reader; both readers load the manifest, pass each entry through
 * settle_entry and hand its bytes as a ByteSource to install_pack_entry, which copies them, checks
 * the digest and unpacks the GigaAM archive. Entries run in manifest order, and the first error
 * ends the import while models already installed stay. Running the import again skips those,
 * because presence is tested before any copy.
 */
#include "pack/pack_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "download/gigaam.h"
#include "download/sha256.h"
#include "embeddings/engine.h"
#include "models/catalog.h"
#include "pack/pack_path.h"
#include "pack/zip_archive.h"
#include "platform/regular_file.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/try.h"

namespace zaltrin::pack {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view PACK_NOT_FOUND = "Выбранная папка или архив не найдены";
constexpr std::string_view NO_FOLDER_MANIFEST = "В выбранной папке нет manifest.json";
constexpr std::string_view NO_ARCHIVE_MANIFEST = "В архиве нет manifest.json";
constexpr std::string_view UNSAFE_MANIFEST_NAME = "Некорректный путь manifest.json в архиве";
// The manifest is read whole: a bound keeps a hostile one (a ZIP entry that inflates without end, say)
// from taking all memory. Real manifests are a few hundred bytes.
constexpr size_t MANIFEST_MAX_BYTES = size_t{16} << 20;

std::string manifest_error(std::string_view message) {
  return fmt::format("manifest.json: {}", message);
}
std::string unsafe_path(std::string_view path) {
  return fmt::format("Некорректный путь в манифесте: {}", path);
}
std::string unsafe_archive_name(std::string_view name) {
  return fmt::format("Некорректный путь в архиве: {}", name);
}
std::string missing_file(std::string_view path) {
  return fmt::format("Нет файла: {}", path);
}
std::string missing_entry(std::string_view path) {
  return fmt::format("В архиве нет файла: {}", path);
}
std::string size_mismatch(std::string_view path) {
  return fmt::format("Размер не совпадает: {}", path);
}

// A regular file of a folder pack.
class FileSource : public ByteSource {
 public:
  explicit FileSource(platform::UniqueFd fd) : fd_(std::move(fd)) {}

  // A signal can interrupt the call before any byte arrives; that is retried, not reported. A
  // short read is passed on as it is, so callers must loop until 0.
  std::expected<size_t, std::string> read(std::span<char> buffer) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return std::unexpected(util::os_error_text(errno));
    }
  }

 private:
  platform::UniqueFd fd_;
};

// Reads only a regular file, and never waits on what stands in its place (a FIFO, a device).
std::expected<std::unique_ptr<FileSource>, platform::OpenError> open_file_source(const fs::path& path) {
  ZTRY(file, platform::open_regular_file(path));
  return std::make_unique<FileSource>(std::move(file.fd));
}

// The whole source, up to MANIFEST_MAX_BYTES; the read error's text.
std::expected<std::string, std::string> read_manifest_text(ByteSource& source) {
  std::string text;
  std::vector<char> block(64 * 1024);
  for (;;) {
    ZTRY(got, source.read(block));
    if (got == 0) return text;
    // Tested before the append, so the text stays within the bound of 16 << 20 = 16 777 216 bytes;
    // a manifest of exactly that size still passes.
    if (text.size() + got > MANIFEST_MAX_BYTES) {
      return std::unexpected(manifest_error(fmt::format("larger than {} bytes", MANIFEST_MAX_BYTES)));
    }
    text.append(block.data(), got);
  }
}

std::expected<Manifest, std::string> parse(const std::string& text) {
  auto manifest = parse_manifest(text);
  if (!manifest) return std::unexpected(manifest_error(manifest.error()));
  return manifest;
}

// The outcome is dropped so that the caller's own result or error stands; a file that is already
// gone is fine.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The temporary copy of a target while it is copied: ".<name>.part" beside it.
fs::path temporary_copy(const fs::path& target) {
  // Staying in the target's folder lets the final rename work within one file system. For example,
  // diarization/embedding.onnx is copied as diarization/.embedding.onnx.part.
  return target.parent_path() / fmt::format(".{}.part", target.filename().string());
}

// What each id installs to: the file of its target under the data folder, in the table's order.
std::vector<std::pair<std::string_view, fs::path>> target_files(const fs::path& data) {
  // Pack ids are a set of their own: "qwen-1.7b" here is "qwen17b" in the catalogue. The lookups
  // below are dereferenced unchecked, so an id removed from the Whisper or speech catalogue must
  // be removed here too. Joining the names creates no folder, unlike
  // models::transcribe_model_path.
  const fs::path models = data / models::MODELS_DIR_NAME;
  const fs::path transcribe = models / models::TRANSCRIBE_DIR_NAME;
  std::vector<std::pair<std::string_view, fs::path>> files{
      {"gigaam", models / GIGAAM_PACK_ARCHIVE_NAME},
      {"qwen-1.7b", models / models::llm_model_by_id("qwen17b").file},
      {"qwen-7b", models / models::llm_model_by_id("qwen7b").file},
      {"gigaam-ctc", transcribe / models::transcribe_model_by_id("gigaam-ctc")->file},
      {"parakeet-v2", transcribe / models::transcribe_model_by_id("parakeet-v2")->file},
      {"parakeet-v3", transcribe / models::transcribe_model_by_id("parakeet-v3")->file},
      {"whisper-turbo-q5", models / models::whisper_model_by_id("turbo-q5")->file},
      {"whisper-turbo", models / models::whisper_model_by_id("turbo")->file},
      {"whisper-large", models / models::whisper_model_by_id("large")->file},
      {"diarization-segmentation", models / models::DIARIZATION_DIR_NAME / models::SEGMENTATION_FILE},
      {"diarization-embedding", models / models::DIARIZATION_DIR_NAME / models::EMBEDDING_FILE},
  };
  // When an embedding path cannot be given, its row is left out, and pack_target then treats that
  // id as unknown.
  if (auto path = embeddings::embedding_model_path(data, embeddings::E5_MODEL_ID))
    files.emplace_back("e5-small-model", std::move(*path));
  if (auto path = embeddings::embedding_tokenizer_path(data, embeddings::E5_MODEL_ID))
    files.emplace_back("e5-small-tokenizer", std::move(*path));
  return files;
}

// What every entry goes through before its bytes are looked for: target, path rule, presence. None
// when the entry is counted (unknown or skipped) and needs nothing more.
std::expected<std::optional<PackTarget>, std::string> settle_entry(core::AppHandle& app,
                                                                   const ManifestEntry& entry,
                                                                   PackCounts& counts) {
  // An id without a target is passed over before its path is looked at, so a pack holding
  // additional models still installs the known ones.
  auto target = pack_target(app, entry.id);
  if (!target) {
    ++counts.unknown;
    return std::nullopt;
  }
  // Comes before the presence test: a bad path for a known id ends the import even if that model
  // is already installed.
  if (!is_safe_pack_path(entry.path)) return std::unexpected(unsafe_path(entry.path));
  if (pack_entry_installed(app, *target, entry.id)) {
    ++counts.skipped;
    return std::nullopt;
  }
  return target;
}

std::expected<PackCounts, std::string> import_folder(core::AppHandle& app, const fs::path& dir) {
  auto manifest_file = open_file_source(dir / MANIFEST_FILE_NAME);
  // Every failure to open or read the manifest, including one over the size bound, gets this one
  // text; a parse error keeps its own.
  if (!manifest_file) return std::unexpected(std::string(NO_FOLDER_MANIFEST));
  auto text = read_manifest_text(**manifest_file);
  if (!text) return std::unexpected(std::string(NO_FOLDER_MANIFEST));
  // Destroys the source now, so the manifest is not held open during the long copies.
  manifest_file->reset();
  ZTRY(manifest, parse(*text));

  PackCounts counts;
  for (const ManifestEntry& entry : manifest.files) {
    ZTRY(target, settle_entry(app, entry, counts));
    if (!target) continue;
    // settle_entry has already applied the path rule to entry.path, which must happen before it is
    // joined to the folder.
    const fs::path source_path = join_pack_path(dir, entry.path);
    struct stat status {};
    // Only a regular file is a pack's file: a device or FIFO would never end.
    if (::stat(source_path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      return std::unexpected(missing_file(entry.path));
    }
    // Compared before the copy, so a file of the wrong length is refused without writing anything.
    if (static_cast<uint64_t>(status.st_size) != entry.size)
      return std::unexpected(size_mismatch(entry.path));
    auto source = open_file_source(source_path);
    // The file can change between stat and open, so opening tests its kind again, and something no
    // longer regular gets the same text as a missing file.
    if (!source) {
      const bool not_regular = source.error().kind == platform::OpenFailure::NotRegular;
      return std::unexpected(not_regular ? missing_file(entry.path) : source.error().text);
    }
    ZCHECK(install_pack_entry(app, entry, **source, *target));
    // Reached only after the copy and any extraction succeeded, since ZCHECK returns on an error.
    ++counts.installed;
  }
  return counts;
}

// The manifest among the entry names: "manifest.json" at the top or after a "/" at any depth, ASCII
// case ignored; the shortest wins, the first of equally short ones.
std::optional<std::string> choose_manifest(const std::vector<std::string>& names) {
  const std::string_view file = MANIFEST_FILE_NAME;
  auto is_manifest = [&](std::string_view name) {
    if (name.size() < file.size()) return false;
    const size_t start = name.size() - file.size();
    // The name must fill a whole path component: "pack/manifest.json" matches, "oldmanifest.json"
    // does not.
    if (start > 0 && name[start - 1] != '/') return false;
    for (size_t i = 0; i < file.size(); ++i) {
      char c = name[start + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != file[i]) return false;
    }
    return true;
  };
  std::optional<std::string> chosen;
  for (const std::string& name : names) {
    // Length is that of the full name, not its depth: "a/b/manifest.json" (17) wins over
    // "models/manifest.json" (20). The strict comparison keeps the earlier of two equals.
    if (is_manifest(name) && (!chosen || name.size() < chosen->size())) chosen = name;
  }
  return chosen;
}

std::expected<PackCounts, std::string> import_zip(core::AppHandle& app, const fs::path& file) {
  ZTRY(zip, ZipArchive::open(file));
  const auto manifest_name = choose_manifest(zip.names());
  if (!manifest_name) return std::unexpected(std::string(NO_ARCHIVE_MANIFEST));
  if (!is_safe_pack_path(*manifest_name)) return std::unexpected(std::string(UNSAFE_MANIFEST_NAME));
  // Entry paths count from the manifest's own folder. "pack/manifest.json" has 18 characters; less
  // the 13 of the file name, "pack/" remains. A manifest at the top leaves an empty base.
  const std::string base = manifest_name->substr(0, manifest_name->size() - MANIFEST_FILE_NAME.size());

  std::string text;
  {
    // The block ends the life of the manifest's source before the loop opens other entries.
    ZTRY(manifest_entry, zip.open_entry(*manifest_name));
    ZTRY(read, read_manifest_text(*manifest_entry));
    text = std::move(read);
  }
  ZTRY(manifest, parse(text));

  PackCounts counts;
  for (const ManifestEntry& entry : manifest.files) {
    ZTRY(target, settle_entry(app, entry, counts));
    if (!target) continue;
    std::string name = base + entry.path;
    // A manifest may separate folders with "\", while ZIP names use "/", so the name is converted
    // before the lookup. The path rule then runs on the joined name, because settle_entry saw only
    // the manifest's part of it.
    std::ranges::replace(name, '\\', '/');
    if (!is_safe_pack_path(name)) return std::unexpected(unsafe_archive_name(name));
    auto source = zip.open_entry(name);
    // Any failure to open the entry is reported as a missing one, whatever the archive's own error
    // says.
    if (!source) return std::unexpected(missing_entry(entry.path));
    if ((*source)->size() != entry.size) return std::unexpected(size_mismatch(entry.path));
    ZCHECK(install_pack_entry(app, entry, **source, *target));
    ++counts.installed;
  }
  return counts;
}

}  // namespace

util::Json pack_counts_to_json(const PackCounts& counts) {
  util::Json out = util::Json::object();
  out["installed"] = counts.installed;
  out["skipped"] = counts.skipped;
  out["unknown"] = counts.unknown;
  return out;
}

std::optional<PackTarget> pack_target(const core::AppHandle& app, std::string_view id) {
  const fs::path data = app.app_data_dir();
  // Without a data folder no id has a target, so an import counts all its entries as unknown and
  // still succeeds.
  if (data.empty()) return std::nullopt;
  for (auto& [target_id, file] : target_files(data)) {
    if (target_id != id) continue;
    // Only the exact id "gigaam" is an archive to unpack; "gigaam-ctc" is a plain file. The list
    // is a temporary of this loop, so its path can be moved out.
    const auto kind = id == models::GIGAAM_ID ? PackTarget::Kind::GigaamArchive : PackTarget::Kind::File;
    return PackTarget{kind, std::move(file)};
  }
  return std::nullopt;
}

// The archive is deleted after extraction, so for GigaAM the two unpacked files are tested instead
// of target.path. This is more than a query: a present model also sends a "skipped" event, so a
// second call reports it again.
bool pack_entry_installed(core::AppHandle& app, const PackTarget& target, std::string_view id) {
  const bool present = target.kind == PackTarget::Kind::GigaamArchive
                           ? models::gigaam_installed(app.app_data_dir())
                           : util::path_exists(target.path);
  if (present) emit_pack_progress(app, id, 0, 0, "skipped");
  return present;
}

void emit_pack_progress(core::AppHandle& app, std::string_view name, uint64_t done, uint64_t total,
                        std::string_view state, const std::optional<std::string>& error) {
  util::Json payload = util::Json::object();
  payload["name"] = name;
  payload["done"] = done;
  payload["total"] = total;
  payload["state"] = state;
  // The key is sent even without an error, as null, so the payload keeps one shape.
  payload["error"] = error ? util::Json(*error) : util::Json(nullptr);
  app.emit(PACK_PROGRESS_EVENT, payload);
}

// Hashes the same blocks it writes and gives the file its final name only after the digest
// matches. Until that rename, a file already at the target is untouched.
std::expected<void, std::string> copy_with_sha256(core::AppHandle& app, const ManifestEntry& entry,
                                                  ByteSource& source, const fs::path& target,
                                                  const PackClock& clock) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(util::os_error_text(ec));
  const fs::path part = temporary_copy(target);
  // O_TRUNC empties a part file left by an interrupted copy, so old bytes cannot trail the new
  // ones.
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(util::os_error_text(errno));
  // Errors after the open leave through here, so no part file stays behind. Removing it while the
  // descriptor is still open is allowed on POSIX; closer closes it on the way out.
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    remove_quietly(part);
    return std::unexpected(std::move(text));
  };
  {
    platform::UniqueFd closer(fd);
    download::Sha256 digest;
    std::vector<char> block(PACK_COPY_BLOCK_BYTES);
    // Stays at or below entry.size, because a block that would pass it is refused before being
    // written; this also keeps entry.size - copied from wrapping. With size 100 and 90 copied, a
    // block of 10 passes and one of 11 fails.
    uint64_t copied = 0;
    auto last_report = clock();
    emit_pack_progress(app, entry.id, 0, entry.size, "copying");
    for (;;) {
      auto got = source.read(block);
      if (!got) return fail(got.error());
      if (*got == 0) break;
      // A source that runs past its declared size never gets to fill the disk.
      if (*got > entry.size - copied) return fail(size_mismatch(entry.path));
      // write may take fewer bytes than asked, so the loop continues at the first unwritten one:
      // of 100 bytes with 40 taken, the next call offers 60.
      for (size_t written = 0; written < *got;) {
        const ssize_t put = ::write(fd, block.data() + written, *got - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return fail(util::os_error_text(errno));
        written += static_cast<size_t>(put);
      }
      // Only the first *got bytes are hashed; the rest of the block may hold data from an earlier
      // read.
      digest.update(std::span<const char>(block.data(), *got));
      copied += *got;
      // Limits events to one per interval, however fast the blocks arrive. The first event at 0
      // and the final "done" do not depend on it.
      if (const auto now = clock(); now - last_report >= PACK_PROGRESS_INTERVAL) {
        emit_pack_progress(app, entry.id, copied, entry.size, "copying");
        last_report = now;
      }
    }
    const std::string computed = digest.finish();
    if (!download::digest_matches(computed, entry.sha256)) {
      return fail(fmt::format("Хеш не совпал: {} != {}", computed, entry.sha256));
    }
    // close can deliver a write error that was held back, so it must succeed before the rename.
    // release gives up ownership first, so closer does not close the descriptor a second time.
    if (::close(closer.release()) != 0) return fail(util::os_error_text(errno));
    fs::rename(part, target, ec);
    if (ec) return fail(util::os_error_text(ec));
    // Marks the end of the copy, not of the installation: for the GigaAM archive the extraction
    // still follows.
    emit_pack_progress(app, entry.id, copied, entry.size, "done");
  }
  return {};
}

std::expected<void, std::string> install_pack_entry(core::AppHandle& app, const ManifestEntry& entry,
                                                    ByteSource& source, const PackTarget& target) {
  if (auto copied = copy_with_sha256(app, entry, source, target.path); !copied) return copied;
  // A plain file is complete once it has its final name; what follows concerns the GigaAM archive.
  if (target.kind == PackTarget::Kind::File) return {};
  if (auto extracted = download::extract_gigaam_archive(app.app_data_dir(), target.path); !extracted) {
    return extracted;  // the copied archive stays for a look
  }
  remove_quietly(target.path);
  return {};
}

// Must not run during an import, whose part file or archive it would delete. It goes by the names
// in the target table, so other files in the folders stay.
void remove_import_leftovers(const fs::path& data_dir) {
  if (data_dir.empty()) return;
  for (const auto& [id, target] : target_files(data_dir)) {
    const fs::path part = temporary_copy(target);
    if (util::is_plain_file(part)) remove_quietly(part);
    // The GigaAM archive stands under its own target's name from its copy until its extraction ends.
    if (id == models::GIGAAM_ID && util::is_plain_file(target)) remove_quietly(target);
  }
}

std::expected<PackCounts, std::string> import_pack_blocking(core::AppHandle& app, const fs::path& dir) {
  std::error_code ec;
  // The error_code forms read a failed query as false, so a path that cannot be examined ends as
  // not found, like an empty one. Both tests follow links.
  if (!dir.empty() && fs::is_directory(dir, ec)) return import_folder(app, dir);
  if (!dir.empty() && fs::is_regular_file(dir, ec)) return import_zip(app, dir);
  return std::unexpected(std::string(PACK_NOT_FOUND));
}

// Skipped and unknown entries are no error: a pack of three unknown ids answers installed 0,
// skipped 0, unknown 3.
core::CommandResult import_model_pack(core::AppHandle& app, const std::string& dir) {
  ZTRY(counts, import_pack_blocking(app, dir));
  return pack_counts_to_json(counts);
}

}  // namespace zaltrin::pack
