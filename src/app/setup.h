#pragma once
// The setup hook: everything the application does once at start, before the first command.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "embeddings/vector_indexer.h"

namespace zaltrin::app {

struct SetupOptions {
  std::vector<std::string> args;  // process arguments (for --minimized)
  bool tray_available = false;    // the shell could create the tray icon
  bool start_threads = true;      // the long-running background threads (tests leave them off)
  // The pause of the embeddings loop before each pass (shorter in tests).
  std::chrono::milliseconds embeddings_interval = embeddings::EMBEDDINGS_LOOP_INTERVAL;
};

struct SetupOutcome {
  bool start_hidden = false;  // keep the main window hidden (--minimized with a tray icon)
};

// Creates the data folder, opens and migrates the database, creates AppState (app.manage) and starts
// the background threads. An error ends start-up.
[[nodiscard]] std::expected<SetupOutcome, std::string> setup(core::AppHandle& app,
                                                             const SetupOptions& options);

// Moves model.onnx (and tokenizer.json) of the older layout from embeddings/ into embeddings/e5-small/.
// Every failure is ignored.
void migrate_e5_files(const std::filesystem::path& embeddings_dir);

}  // namespace zaltrin::app
