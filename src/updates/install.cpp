/*
 * Replaces an installation folder with the contents of an update package. install_package unpacks
 * into a sibling folder, checks the result and swaps it with the installation; the steps run in
 * that order, so a bad package is refused before the installation is touched. The package marker
 * decides throughout which folders may be replaced or deleted. The replaced tree stays beside the
 * new one until remove_replaced_install clears it, and the renaming calls come in through
 * RenameSteps.
 */
#include "updates/install.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "download/safe_unpack.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/paths.h"
#include "util/try.h"

namespace zaltrin::updates {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() {
  return util::logger("zaltrin_lib::updates");
}

std::unexpected<InstallError> fail(InstallFault fault, std::string text) {
  return std::unexpected(InstallError{fault, std::move(text)});
}

// The folder and the marker inside it must both be plain, as the util helpers judge it.
bool holds_marker(const fs::path& folder) {
  return util::is_plain_folder(folder) && util::is_plain_file(folder / PACKAGE_MARKER_NAME);
}

// Whether this process (by its effective ids) may change the folder's entries.
bool writable(const fs::path& folder) {
  // Creating, renaming or deleting entries takes write and search permission on the folder
  // together. A failing call, such as for a folder that does not exist, also counts as not
  // writable.
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Must wrap the system call directly, as another call in between could overwrite errno.
int errno_of(int rc) {
  return rc == 0 ? 0 : errno;
}

// A folder of ours that stands in the way is removed; a folder of someone else's is left alone.
std::expected<void, InstallError> clear_sibling(const fs::path& sibling, bool ours_without_marker) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link at this path is seen as being in the
  // way too.
  if (!fs::exists(fs::symlink_status(sibling, ec))) return {};
  if (!ours_without_marker && !holds_marker(sibling)) {
    return fail(InstallFault::Swap, fmt::format("cannot update: {} is in the way", sibling.string()));
  }
  // remove_all deletes a symbolic link itself and not the folder it points to.
  fs::remove_all(sibling, ec);
  if (ec)
    return fail(InstallFault::Swap,
                fmt::format("cannot remove {}: {}", sibling.string(), util::os_error_text(ec)));
  return {};
}

std::expected<void, InstallError> unpack_into(int fd, const fs::path& fresh) {
  // "<install>.new" is named after our installation: whatever is there is what an earlier attempt left.
  if (auto cleared = clear_sibling(fresh, true); !cleared) return cleared;
  std::error_code ec;
  // The path was cleared just above, so the folder starts empty and holds no leftovers of an
  // earlier attempt.
  fs::create_directory(fresh, ec);
  if (ec)
    return fail(InstallFault::Unpack,
                fmt::format("cannot create {}: {}", fresh.string(), util::os_error_text(ec)));
  ::chmod(fresh.c_str(), 0755);
  // Without links on the way, so the guard against writing through links judges only what is unpacked.
  const fs::path real = fs::canonical(fresh, ec);
  if (ec) return fail(InstallFault::Unpack, util::os_error_text(ec));
  // The offset of fd may stand anywhere, for instance at the end after the package was read, and
  // unpacking has to begin at the first byte.
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(InstallFault::Unpack, util::os_error_text(errno));
  // The limit is 4 << 30, that is 4294967296 bytes of unpacked data.
  auto unpacked = download::unpack_tar(fd, download::TarCompression::Xz, real, UPDATE_UNPACKED_MAX_BYTES);
  if (!unpacked)
    return fail(InstallFault::Unpack,
                fmt::format("the update package cannot be unpacked: {}", unpacked.error()));
  return {};
}

// Runs before the swap, while the installation is still untouched.
std::expected<void, InstallError> check_unpacked(const fs::path& fresh) {
  const fs::path program = fresh / PACKAGE_PROGRAM;
  struct stat info {};
  // lstat does not follow links, so a symbolic link in the program's place is refused, as is a
  // file that its owner may not execute.
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) {
    return fail(InstallFault::Incomplete,
                fmt::format("the update package holds no program {}", PACKAGE_PROGRAM));
  }
  // Without the marker the new installation would be refused by check_install_target at the next
  // update, and remove_replaced_install would skip its siblings.
  if (!util::is_plain_file(fresh / PACKAGE_MARKER_NAME)) {
    return fail(InstallFault::Incomplete, fmt::format("the update package holds no {}", PACKAGE_MARKER_NAME));
  }
  return {};
}

// fresh takes install's place; the old installation ends up in "<install>.old".
std::expected<void, InstallError> swap_into_place(const fs::path& install, const fs::path& fresh,
                                                  const RenameSteps& steps) {
  // The old name must be free first, because rename does not replace a folder that has entries. A
  // folder there without the marker stops the update, since it may belong to someone else.
  const fs::path old = sibling_tree(install, OLD_TREE_SUFFIX);
  if (auto cleared = clear_sibling(old, false); !cleared) return cleared;

  const int exchanged = steps.exchange(fresh, install);
  // From here on the update counts as done: failing to rename the old tree is logged and does not
  // turn the result into an error.
  if (exchanged == 0) {
    // fresh now holds the old installation; under ".new" the next start would remove it all the same.
    if (const int moved = steps.rename(fresh, old); moved != 0)
      log().warn("the old installation stays at {}: {}", fresh.string(), util::os_error_text(moved));
    return {};
  }
  // Only a missing exchange leads to the two renames; another error, such as a refused permission,
  // ends the swap with nothing moved.
  if (!util::exchange_unsupported(exchanged)) {
    return fail(InstallFault::Swap, fmt::format("cannot put the update in place of {}: {}", install.string(),
                                                util::os_error_text(exchanged)));
  }
  // No exchange on this file system: two renames, the first undone when the second fails.
  log().info("the file system cannot exchange folders; moving {} aside", install.string());
  if (const int moved = steps.rename(install, old); moved != 0) {
    return fail(InstallFault::Swap,
                fmt::format("cannot move {} aside: {}", install.string(), util::os_error_text(moved)));
  }
  if (const int placed = steps.rename(fresh, install); placed != 0) {
    // Reached with install's path empty and the old tree under ".old". If moving it back works,
    // the update fails with the old installation in place; if not, the message names where the old
    // tree is.
    if (const int restored = steps.rename(old, install); restored != 0) {
      return fail(InstallFault::Swap, fmt::format("cannot put the update in place of {} ({}), and the old "
                                                  "installation could not be moved back from {} ({})",
                                                  install.string(), util::os_error_text(placed), old.string(),
                                                  util::os_error_text(restored)));
    }
    return fail(InstallFault::Swap, fmt::format("cannot put the update in place of {}: {}", install.string(),
                                                util::os_error_text(placed)));
  }
  return {};
}

}  // namespace

// The link names the program file, so two parents up is the installation: /opt/app/bin/zaltrin
// gives /opt/app.
fs::path running_install_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().parent_path();
}

bool installed_from_package(const fs::path& install) {
  return holds_marker(install);
}

// += appends to the last name without a separator, so /opt/app becomes /opt/app.new, in the same
// parent folder. install must not end in a slash, or the result would be an entry inside it.
fs::path sibling_tree(const fs::path& install, std::string_view suffix) {
  fs::path sibling = install;
  sibling += suffix;
  return sibling;
}

std::expected<void, InstallError> check_install_target(const fs::path& install) {
  if (install.empty() || !holds_marker(install)) {
    return fail(InstallFault::NotPackaged,
                fmt::format("{} was not installed from an update package (it has no {}): a development build "
                            "or a copy installed otherwise is not updated in place",
                            install.string(), PACKAGE_MARKER_NAME));
  }
  const fs::path parent = install.parent_path();
  // The parent is needed because the siblings are created and renamed there, the folder itself
  // because its entries are deleted once it has been replaced.
  for (const fs::path& folder : {install, parent}) {
    if (!writable(folder)) {
      return fail(InstallFault::NotWritable,
                  fmt::format("{} cannot be updated: this user may not write to {} (an installation of the "
                              "system is updated by its administrator)",
                              install.string(), folder.string()));
    }
  }
  return {};
}

RenameSteps system_rename_steps() {
  return RenameSteps{
      [](const fs::path& a, const fs::path& b) {
        // Both paths must exist for RENAME_EXCHANGE; AT_FDCWD resolves relative paths against the
        // working directory, as plain rename does.
        return errno_of(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
      },
      [](const fs::path& from, const fs::path& to) { return errno_of(::rename(from.c_str(), to.c_str())); },
  };
}

std::expected<fs::path, InstallError> install_package(int fd, const fs::path& install,
                                                      const RenameSteps& steps) {
  const fs::path fresh = sibling_tree(install, NEW_TREE_SUFFIX);
  // The steps sit in a lambda so that an early return from one of them still reaches the shared
  // cleanup below.
  auto installed = [&]() -> std::expected<void, InstallError> {
    ZCHECK(unpack_into(fd, fresh));
    ZCHECK(check_unpacked(fresh));
    return swap_into_place(install, fresh, steps);
  }();
  if (!installed) {
    std::error_code ec;
    // When the swap could not move the old tree back, install has no marker and fresh is kept. An
    // error of this removal is dropped, so the caller gets the one that stopped the update.
    if (holds_marker(install)) fs::remove_all(fresh, ec);  // never the only copy left
    return std::unexpected(std::move(installed.error()));
  }
  log().info("update installed in {}", install.string());
  // The path lies under install, not fresh, because the new tree has already been moved there.
  return install / PACKAGE_PROGRAM;
}

void remove_replaced_install(const fs::path& install) {
  // Only an update package's installation has siblings that an update left: beside a system package's
  // (/usr) nothing is looked at.
  if (install.empty() || !holds_marker(install)) return;
  for (const auto suffix : {OLD_TREE_SUFFIX, NEW_TREE_SUFFIX}) {
    const fs::path sibling = sibling_tree(install, suffix);
    // A ".new" folder without the marker, as an interrupted unpacking can leave, stays here;
    // unpack_into clears it at the next update.
    if (!holds_marker(sibling)) continue;
    std::error_code ec;
    fs::remove_all(sibling, ec);
    if (ec)
      log().warn("cannot remove the replaced installation {}: {}", sibling.string(), util::os_error_text(ec));
    else
      log().info("removed the replaced installation {}", sibling.string());
  }
}

}  // namespace zaltrin::updates
