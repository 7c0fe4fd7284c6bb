#pragma once
// The e5-small model as the user manages it: its status, its one catalogue entry, the download of its
// two files (model.onnx, then tokenizer.json, into <data>/embeddings/e5-small/ through model.part and
// tokenizer.part), the cancel, the deletion, and the re-index of the whole archive.
//
// The download is registered in AppState::downloads under "e5-small" while its task runs; the task
// reports every file's progress as embeddings:download and ends with embeddings:changed (after freeing
// the key), whatever happened.
#include <string_view>

#include "core/app_handle.h"
#include "core/command_result.h"
#include "download/download_file.h"
#include "download/download_tasks.h"
#include "download/registry.h"
#include "storage/db/database.h"

namespace zaltrin::embeddings {

inline constexpr std::string_view EMBEDDINGS_DOWNLOAD_EVENT = "embeddings:download";
inline constexpr std::string_view MODEL_FILE_LABEL = "model";
inline constexpr std::string_view TOKENIZER_FILE_LABEL = "tokenizer";

// The catalogue's one entry.
struct EmbeddingModelEntry {
  std::string_view id;
  std::string_view title;
  int size_mb = 0;
  int dims = 0;
};
inline constexpr EmbeddingModelEntry E5_ENTRY{"e5-small", "multilingual-e5-small", 118, 384};

// Where the two files come from (the pinned rows of models/model_sources.h).
struct EmbeddingSources {
  download::DownloadSource model;
  download::DownloadSource tokenizer;
};
EmbeddingSources e5_sources();

// Jobs with vectors of the model, and jobs with chunks.
struct EmbeddingJobCounts {
  int64_t indexed = 0;
  int64_t total = 0;
};
[[nodiscard]] storage::DbResult<EmbeddingJobCounts> embedding_job_counts(storage::Database& db,
                                                                         std::string_view model_id);

// {"installed","downloading","indexedJobs","totalJobs","indexing","model"}; a database error fails it.
[[nodiscard]] core::CommandResult embeddings_status(core::AppHandle& app);

// [{"id","title","sizeMb","dims","installed","indexedJobs","totalJobs"}]; a count that cannot be read
// is 0.
[[nodiscard]] core::CommandResult embedding_models(core::AppHandle& app);

// Starts the download task for "e5-small" unless it runs already; any other id, a poisoned registry or
// a running download: nothing happens. Always null.
[[nodiscard]] core::CommandResult download_embeddings(core::AppHandle& app, std::string_view model,
                                                      const EmbeddingSources& sources = e5_sources(),
                                                      const download::DownloadOptions& options = {});

// The download thread's body, through download::run_download_task: both files in turn (a file already
// present is skipped without an event; after a cancel the tokenizer is not fetched), every report sent as
// embeddings:download {"model":"e5-small","file","downloaded","total","state","error"}. Unless both files
// were present, the events end with exactly one final one ("done" of the last file, "canceled" or
// "error"; a model folder that cannot be made, or a body that throws, is an "error" too), just after the
// key is freed; a failure is logged as "download of {} failed: {}" (target embeddings); embeddings:changed
// follows whatever happened.
void download_embeddings_task(core::AppHandle& app, std::string_view model_id,
                              const EmbeddingSources& sources, download::DownloadRegistration& registration,
                              const download::DownloadOptions& options = {});

// Raises the running download's cancel flag, if any. Always null.
[[nodiscard]] core::CommandResult cancel_embeddings_download(core::AppHandle& app, std::string_view model);

// A plain folder name: not empty, not "." or "..", without "/" or "\".
bool is_plain_folder_name(std::string_view name);

// Removes the model's files and partial files (failures ignored), drops its vectors and sends
// embeddings:changed. A model text that is not a plain folder name touches nothing and answers null.
[[nodiscard]] core::CommandResult delete_embeddings(core::AppHandle& app, std::string_view model);

// Drops every vector of the model on a connection of its own and starts a forced indexing pass unless
// one runs already. Errors: "model_missing", the data folder's, open's or the delete's text.
[[nodiscard]] core::CommandResult reindex_embeddings(core::AppHandle& app);

}  // namespace zaltrin::embeddings
