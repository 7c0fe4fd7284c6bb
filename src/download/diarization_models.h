#pragma once
// The two models of the speaker-diarization program, fetched by one task into models/diarization:
// embedding.onnx as it is published, segmentation.onnx out of its bzip2 tar archive. Each takes its final
// name only after its digest matched; one already there is not fetched again.
//
//   models/diarization/embedding.part                the embedding model while it downloads (resumable)
//   models/diarization/segmentation.tar.bz2.part     the archive while it downloads (resumable), and
//                                                    until its extraction ends
//   models/diarization/unpacked                      where the archive is unpacked; removed afterwards
//
// Events diarization:progress: {"file": "segmentation"|"embedding"} and the four values of a download;
// the segmentation archive reports "extracting" before its "done". The task ends with exactly one final
// event (download_tasks.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "download/download_file.h"
#include "download/download_tasks.h"
#include "download/registry.h"
#include "models/catalog.h"
#include "util/json_reader.h"

namespace zaltrin::download {

inline constexpr std::string_view DIARIZATION_PROGRESS_EVENT = "diarization:progress";
inline constexpr std::string_view DIARIZATION_DOWNLOAD_KEY = "diarization";
inline constexpr std::string_view SEGMENTATION_ARCHIVE_PART_NAME = "segmentation.tar.bz2.part";
inline constexpr std::string_view DIARIZATION_UNPACKED_DIR_NAME = "unpacked";
// An archive that would unpack to more than this is refused (the real one unpacks to about 12 MB).
inline constexpr uint64_t SEGMENTATION_UNPACKED_MAX_BYTES = uint64_t{256} << 20;

struct DiarizationSources {
  DownloadSource segmentation_archive;
  std::string segmentation_member;  // the model's path inside the archive
  std::string segmentation_sha256;  // the model file's digest
  DownloadSource embedding;
};

// The pinned addresses and digests (models/model_sources.h).
DiarizationSources diarization_sources();

struct DiarizationInfo {
  bool installed = false;
  uint64_t size_bytes = 0;  // both models in models/diarization
  uint32_t size_hint_mb = models::DIARIZATION_SIZE_HINT_MB;
};

// Never fails: a missing file counts 0 bytes.
DiarizationInfo diarization_status(const std::filesystem::path& data_dir);
// {"installed","sizeBytes","sizeHintMb"}
util::Json diarization_info_to_json(const DiarizationInfo& info);

// Unpacks the verified archive into models/diarization/unpacked (emptied first; the unpacking rules of
// safe_unpack.h), checks that member is a regular file with the digest sha256 and renames it to
// destination. The unpacked folder is removed afterwards, whatever happened; the archive stays.
[[nodiscard]] std::expected<void, std::string> extract_segmentation_model(
    const std::filesystem::path& archive, std::string_view member, std::string_view sha256,
    const std::filesystem::path& destination);

// The missing models, one after the other. A models folder that cannot be made ends the task with an
// "error" event; nothing missing ends it without any event.
void download_diarization_task(core::AppHandle& app, const DiarizationSources& sources,
                               DownloadRegistration& registration, const DownloadOptions& options = {});

}  // namespace zaltrin::download
