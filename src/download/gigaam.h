#pragma once
// The GigaAM model of the sherpa-onnx recogniser: published only inside a bzip2 tar archive of a whole
// model folder, of which models/gigaam keeps exactly model.int8.onnx and tokens.txt.
//
//   models/gigaam.tar.bz2.part   the archive while it downloads, and until its extraction ends
//   models/gigaam-staging        where the archive is unpacked (unpacked/) and the new models/gigaam is
//                                made (gigaam/) before it takes its place; removed after every extraction
//   models/gigaam                the installed model
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "download/download_file.h"
#include "download/download_tasks.h"
#include "download/registry.h"
#include "util/json_reader.h"

namespace zaltrin::download {

inline constexpr std::string_view GIGAAM_ARCHIVE_TOP_FOLDER =
    "sherpa-onnx-nemo-ctc-punct-giga-am-v3-russian-2025-12-16";
inline constexpr std::string_view GIGAAM_ARCHIVE_PART_NAME = "gigaam.tar.bz2.part";
inline constexpr std::string_view GIGAAM_STAGING_DIR_NAME = "gigaam-staging";
// An archive that would unpack to more than this is refused before the entry that passes it is
// written (the real one unpacks to well under 1 GiB).
inline constexpr uint64_t GIGAAM_UNPACKED_MAX_BYTES = uint64_t{4} << 30;

// The archive's address and pinned digest.
DownloadSource gigaam_source();

struct GigaamInfo {
  bool installed = false;
  uint64_t size_bytes = 0;  // the entries directly inside models/gigaam; a sub-folder counts 0
  uint32_t size_hint_mb = models::GIGAAM_SIZE_HINT_MB;
};

// Never fails: a missing folder gives 0 bytes.
GigaamInfo gigaam_status(const std::filesystem::path& data_dir);
// {"installed","sizeBytes","sizeHintMb"}
util::Json gigaam_info_to_json(const GigaamInfo& info);

// Unpacks the bzip2 tar archive into models/gigaam-staging (emptied first), checks that the archive's top
// folder holds model.int8.onnx and tokens.txt as regular files, and only then puts a folder with exactly
// those two in place of models/gigaam (in one step where the file system can exchange folders). Any
// failure leaves the earlier models/gigaam as it was: an archive that lacks one of the files fails with
// "the GigaAM archive holds no file <top folder>/<name>". The staging folder is removed afterwards,
// whatever happened. The archive itself stays; callers delete it after success.
//
// Only plain files and folders are unpacked, each strictly below the staging folder: an entry whose
// name is absolute or has a ".." component, a link, a device or a FIFO fails the extraction with a
// text naming the entry, and so does the entry that would take the unpacked total past
// GIGAAM_UNPACKED_MAX_BYTES. No owner and no set-id bit is restored.
//
// One extraction runs at a time in the process (a download's and a pack import's wait for each other).
[[nodiscard]] std::expected<void, std::string> extract_gigaam_archive(const std::filesystem::path& data_dir,
                                                                      const std::filesystem::path& archive);

// Start-up: removes what an extraction cut short (a crash, a kill) left in models/gigaam-staging. An
// earlier installation it had moved aside goes back to models/gigaam first when nothing took its place.
// Only that one folder is touched; failures are ignored.
void remove_extraction_leftovers(const std::filesystem::path& data_dir);

// Tests: called at the start of every extraction, with the extraction lock held.
void set_gigaam_extract_hook(std::function<void()> hook);

// Downloads the archive into models/gigaam.tar.bz2.part (resumable), reports "extracting", extracts
// it, deletes it and reports "done" with the installed size; events gigaam:progress without "id".
// A models folder that cannot be created ends the task with an "error" event.
void download_gigaam_task(core::AppHandle& app, const DownloadSource& source,
                          DownloadRegistration& registration, const DownloadOptions& options = {});

}  // namespace zaltrin::download
