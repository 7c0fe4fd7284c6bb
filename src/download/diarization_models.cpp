/*
 * Fetches whichever diarization models are missing and reports on those already there.
 * download_diarization_task first lists the missing files, then handles them in a fixed order,
 * segmentation before embedding. The embedding model is downloaded straight to its place; the
 * segmentation model takes a longer path through a verified archive, an unpacking folder and a
 * second digest check. Errors travel up as text and end the task, while a cancel ends it without
 * an error. Models finished before either one stay installed.
 */
#include "download/diarization_models.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "download/safe_unpack.h"
#include "download/sha256.h"
#include "models/model_sources.h"
#include "platform/unique_fd.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/try.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> os_failure(const std::error_code& ec) {
  return std::unexpected(util::os_error_text(ec));
}

uint64_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // On an error file_size returns the largest possible value, which would wreck a sum or a
  // progress report, hence the 0.
  return ec ? 0 : size;
}

std::expected<void, std::string> unpack_and_place(const fs::path& archive, const fs::path& unpacked,
                                                  std::string_view member, std::string_view sha256,
                                                  const fs::path& destination) {
  std::error_code ec;
  // Files left by an interrupted run must not mix with the new ones, or an old model could be
  // taken for one from this archive.
  fs::remove_all(unpacked, ec);
  fs::create_directories(unpacked, ec);
  if (ec) return os_failure(ec);
  // The folder must exist before canonical can resolve it, so this follows its creation. Unpacking
  // and the member lookup then use the same resolved path.
  const fs::path real = fs::canonical(unpacked, ec);
  if (ec) return os_failure(ec);
  // O_CLOEXEC keeps the descriptor from leaking into programs started meanwhile.
  const platform::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(util::os_error_text(errno));
  ZCHECK(unpack_tar(fd.get(), TarCompression::Bzip2, real, SEGMENTATION_UNPACKED_MAX_BYTES));

  const fs::path model = real / member;
  if (!util::is_plain_file(model))
    return std::unexpected(fmt::format("the segmentation archive holds no file {}", member));
  // This digest belongs to the extracted model, not to the archive, which has its own. It is
  // checked before the rename, so a wrong file never gets the final name.
  ZTRY(digest, sha256_file(model));
  if (!digest_matches(digest, sha256))
    return std::unexpected(fmt::format("checksum mismatch of {}: {}", member, digest));
  // A rename within one file system is atomic: the destination shows either no new model or the
  // whole one. It also replaces a file already there.
  fs::rename(model, destination, ec);
  if (ec) return os_failure(ec);
  return {};
}

// One model to fetch: where it goes and how.
struct Missing {
  std::string_view name;  // "segmentation" or "embedding"
  fs::path destination;
};

}  // namespace

// Segmentation carries two digests, one for the downloaded archive and one for the model inside
// it; embedding needs only one.
DiarizationSources diarization_sources() {
  const auto segmentation = models::model_source("segmentation");
  const auto embedding = models::model_source("embedding");
  return {{std::string(segmentation.url), std::string(segmentation.sha256)},
          std::string(models::SEGMENTATION_ARCHIVE_MEMBER),
          std::string(models::SEGMENTATION_MODEL_SHA256),
          {std::string(embedding.url), std::string(embedding.sha256)}};
}

DiarizationInfo diarization_status(const fs::path& data_dir) {
  DiarizationInfo info;
  info.installed = models::diarization_models_installed(data_dir);
  for (std::string_view file : {models::SEGMENTATION_FILE, models::EMBEDDING_FILE}) {
    // Each file present adds its size, so a single installed model already gives a size above 0.
    if (auto path = models::diarization_model_path(data_dir, file)) info.size_bytes += size_or_zero(*path);
  }
  return info;
}

util::Json diarization_info_to_json(const DiarizationInfo& info) {
  util::Json out = util::Json::object();
  out["installed"] = info.installed;
  out["sizeBytes"] = info.size_bytes;
  out["sizeHintMb"] = info.size_hint_mb;
  return out;
}

std::expected<void, std::string> extract_segmentation_model(const fs::path& archive, std::string_view member,
                                                            std::string_view sha256,
                                                            const fs::path& destination) {
  // The folder lies beside the destination, which keeps the final rename within one folder tree
  // instead of copying from a temporary directory elsewhere.
  const fs::path unpacked = destination.parent_path() / DIARIZATION_UNPACKED_DIR_NAME;
  // The result is held until the folder is gone, so cleanup runs after success and failure alike,
  // and a cleanup error does not replace the result.
  auto placed = unpack_and_place(archive, unpacked, member, sha256, destination);
  std::error_code ignored;
  fs::remove_all(unpacked, ignored);
  return placed;
}

void download_diarization_task(core::AppHandle& app, const DiarizationSources& sources,
                               DownloadRegistration& registration, const DownloadOptions& options) {
  const TaskFamily family{DIARIZATION_PROGRESS_EVENT, util::Json::object(), false, false};
  run_download_task(app, family, registration, [&](TaskEvents& events) -> std::expected<void, std::string> {
    const fs::path data_dir = app.app_data_dir();
    // The whole list is made before the first download because the loop must know which model is
    // the last one.
    std::vector<Missing> missing;
    for (std::string_view name : {std::string_view("segmentation"), std::string_view("embedding")}) {
      const auto file = name == "segmentation" ? models::SEGMENTATION_FILE : models::EMBEDDING_FILE;
      ZTRY(destination, models::diarization_model_path(data_dir, file));
      if (!util::path_exists(destination)) missing.push_back({name, destination});
    }
    if (missing.empty()) {
      events.end_quietly();
      return {};
    }
    std::error_code ec;
    // Both models live in the same folder, so the parent of the first missing one serves for both.
    fs::create_directories(missing.front().destination.parent_path(), ec);
    if (ec) return os_failure(ec);

    const std::atomic<bool>& cancel = registration.cancel();
    for (size_t i = 0; i < missing.size(); ++i) {
      const Missing& model = missing[i];
      // Tells the sink whether this model closes the task. With both missing, only embedding is
      // last; with segmentation alone missing, segmentation is.
      const bool last = i + 1 == missing.size();
      const bool archive = model.name == "segmentation";
      const fs::path part = archive ? model.destination.parent_path() / SEGMENTATION_ARCHIVE_PART_NAME
                                    : part_path_for(model.destination);
      const ProgressSink sink = events.file_sink(part, util::Json{{"file", model.name}}, last);
      // A cancel during the previous model ended the task already; this one is not started.
      if (i > 0 && cancel.load()) {
        // A cancel during the archive's download returns further down, so this catches one set
        // later, such as during unpacking. It needs its own report because no download of this
        // model will send one.
        sink(DownloadReport{0, std::nullopt, DownloadState::Canceled, std::nullopt, std::nullopt});
        return {};
      }
      if (!archive) {
        auto installed = fetch_and_install(sources.embedding.url, sources.embedding.sha256, model.destination,
                                           part, cancel, sink, options);
        if (!installed) return std::unexpected(std::move(installed.error().text));
        continue;
      }
      // Unlike the embedding branch, this leaves the verified download under its part name, since
      // the archive is only the input of the next step.
      auto fetched = fetch_verified(sources.segmentation_archive.url, sources.segmentation_archive.sha256,
                                    part, cancel, sink, options);
      if (!fetched) return std::unexpected(std::move(fetched.error().text));
      // A cancel is a normal result, not an error. Leaving here keeps an incomplete archive from
      // being unpacked.
      if (*fetched == Fetched::Canceled) return {};
      const uint64_t archive_bytes = size_or_zero(part);
      sink(DownloadReport{archive_bytes, archive_bytes, DownloadState::Extracting, std::nullopt,
                          std::nullopt});
      // A failure becomes the task's final "error" event; the verified archive stays for the next attempt.
      ZCHECK(extract_segmentation_model(part, sources.segmentation_member, sources.segmentation_sha256,
                                        model.destination));
      // The archive goes only once the model has its final name. The outcome of the removal is not
      // checked, so a leftover does not fail the task.
      fs::remove(part, ec);
      // The final report gives the size of the installed model, which differs from the archive
      // size reported while extracting.
      const uint64_t size = size_or_zero(model.destination);
      sink(DownloadReport{size, size, DownloadState::Done, std::nullopt, std::nullopt});
    }
    return {};
  });
}

}  // namespace zaltrin::download
