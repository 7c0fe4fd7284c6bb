#pragma once
// Summary presets: named instructions that shape a summary. A job holds the id of one (jobs.preset_id);
// the settings key summary_preset names the default. Neither is a foreign key, so both may name a
// preset that is gone. The list order is sort, then created_at.
//
// Every function takes the shared connection; the caller holds the db lock.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/db/database.h"
#include "util/json_reader.h"

namespace zaltrin::summarize {

struct Preset {
  std::string id;  // "preset-0" … "preset-9" for the seeded built-ins, a UUID v7 otherwise
  std::string name;
  std::string instruction;

  bool operator==(const Preset&) const = default;
};

// A row of (id, name, instruction); fails when a column is not text.
[[nodiscard]] storage::DbResult<Preset> preset_from_row(const storage::Statement& row);

// The preset with that id; none when no row has it.
[[nodiscard]] storage::DbResult<std::optional<Preset>> get_preset(storage::Database& db, std::string_view id);

// Every preset in list order; one row that cannot be read fails the whole list.
[[nodiscard]] storage::DbResult<std::vector<Preset>> load_presets(storage::Database& db);

// The id under summary_preset while a preset has it; otherwise the first preset in list order; none
// when there is no preset. Read errors count as absent.
[[nodiscard]] std::optional<std::string> default_preset_id(storage::Database& db);

// At every start: an empty preset table gets the ten built-in presets ("preset-<index>", sort = index).
[[nodiscard]] storage::DbResult<void> seed_default_presets(storage::Database& db);

// {"id","name","instruction"}
util::Json serialize_preset(const Preset& preset);

// The longest name or instruction a new preset may have, in bytes. Every listing carries every preset
// whole, so a bound keeps the list quick; a real instruction is a few lines.
inline constexpr size_t MAX_PRESET_TEXT_BYTES = 65536;

// A new preset with a UUID v7 id, listed after every existing one. Name and instruction are stored as
// given (no trimming, empty allowed); the command refuses texts past MAX_PRESET_TEXT_BYTES first.
[[nodiscard]] storage::DbResult<Preset> create_preset(storage::Database& db, std::string_view name,
                                                      std::string_view instruction);

// Adds every built-in preset whose name no preset has (exact comparison), each with a new id after
// the existing ones; answers how many were added. A failed insert ends it (earlier ones stay).
[[nodiscard]] storage::DbResult<int64_t> restore_default_presets(storage::Database& db);

}  // namespace zaltrin::summarize
