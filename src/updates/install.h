#pragma once
// Installing an update package on Linux: the package is a signed tar.xz of the whole installation
// folder (<exe dir>/..: bin/zaltrin, lib/zaltrin/, the package marker). It is unpacked beside the
// installation into "<install>.new", checked, and swapped with the installation in one step, so a crash
// leaves either the whole old or the whole new installation; the next start removes the old tree.
//
// Only a folder holding the marker that every package carries is replaced: a development build or a
// copy installed otherwise is refused, and so is an installation this user cannot write.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zaltrin::updates {

inline constexpr std::string_view PACKAGE_MARKER_NAME = ".zaltrin-package";
inline constexpr std::string_view PACKAGE_PROGRAM = "bin/zaltrin";
inline constexpr std::string_view NEW_TREE_SUFFIX = ".new";
inline constexpr std::string_view OLD_TREE_SUFFIX = ".old";
// A package that would unpack to more than this is refused.
inline constexpr uint64_t UPDATE_UNPACKED_MAX_BYTES = uint64_t{4} << 30;

enum class InstallFault { NotPackaged, NotWritable, Unpack, Incomplete, Swap };

struct InstallError {
  InstallFault fault = InstallFault::Swap;
  std::string text;
};

// The installation of the running program: <exe dir>/.. (empty when /proc/self/exe cannot be read).
std::filesystem::path running_install_dir();

// "<install>.new", "<install>.old".
std::filesystem::path sibling_tree(const std::filesystem::path& install, std::string_view suffix);

// Whether an update package made install: it holds the package marker.
bool installed_from_package(const std::filesystem::path& install);

// Whether install may be replaced: it holds the package marker, and this user may write it and the
// folder that holds it.
[[nodiscard]] std::expected<void, InstallError> check_install_target(const std::filesystem::path& install);

// The two renaming steps, so tests can make one fail. Each answers 0 or an errno value.
struct RenameSteps {
  // Exchanges the two folders atomically (renameat2 with RENAME_EXCHANGE).
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> exchange;
  std::function<int(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
RenameSteps system_rename_steps();

// Unpacks the verified package open on fd into "<install>.new" (emptied first), checks that it holds the
// program and the marker, and puts it in install's place. Answers the path of the new program. On any
// failure the installation is as it was and "<install>.new" is gone.
[[nodiscard]] std::expected<std::filesystem::path, InstallError> install_package(
    int fd, const std::filesystem::path& install, const RenameSteps& steps = system_rename_steps());

// Removes what an earlier update left beside install ("<install>.old", and a "<install>.new" that a
// crash left), each only when it holds the package marker, and only when install holds it too (an update
// package's installation; a system package's has none). Called at start-up; failures are logged.
void remove_replaced_install(const std::filesystem::path& install);

}  // namespace zaltrin::updates
