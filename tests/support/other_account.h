#pragma once
// Files that another account owns, for tests of what a shared folder lets others plant.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace zaltrin::test {

// Two accounts other than the one the tests run as (root): 65534 is "nobody", 65533 usually no one.
inline constexpr uid_t OTHER_ACCOUNT = 65534;
inline constexpr uid_t FOLDER_OWNER = 65533;

// Gives the link itself (not what it names) to owner; false when that is not permitted.
bool give_link_to(const std::filesystem::path& link, uid_t owner);

// Why this process cannot give links to both accounts above (only root may give a file away), or none.
// Tries on a link of its own in folder, which it removes again. The caller skips with the answer.
std::optional<std::string> links_cannot_be_given_away(const std::filesystem::path& folder);

}  // namespace zaltrin::test
