#include "platform/mount_table.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <filesystem>

#include "util/paths.h"

namespace zaltrin::platform {
namespace {

// File systems on a local disk or in memory: a look there answers once the disk has.
constexpr std::array<std::string_view, 27> LOCAL_TYPES = {
    "ext2",    "ext3",     "ext4",  "xfs",   "btrfs", "f2fs",     "jfs",  "reiserfs", "nilfs2",
    "zfs",     "vfat",     "msdos", "exfat", "ntfs",  "ntfs3",    "hfs",  "hfsplus",  "iso9660",
    "udf",     "squashfs", "erofs", "tmpfs", "ramfs", "devtmpfs", "proc", "sysfs",
    "overlay",  // a container's root, over local layers
};

// The kernel writes a space, a tab, a newline and a backslash in a field as \ and three octal digits.
std::string unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() &&
                       std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                                   [](char c) { return c >= '0' && c <= '7'; });
    if (octal) {
      text.push_back(
          static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      text.push_back(field[i]);
    }
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string_view::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// "id parent major:minor root point options [optional fields...] - type source super-options"
std::optional<Mount> parse_line(std::string_view line) {
  const std::vector<std::string_view> fields = split(line, ' ');
  const auto separator = std::find(fields.begin(), fields.end(), "-");
  if (separator - fields.begin() < 6 || fields.end() - separator < 2) return std::nullopt;
  return Mount{std::string(fields[2]), unescaped(fields[4]), unescaped(separator[1])};
}

bool holds(std::string_view point, std::string_view path) {
  if (point == "/") return path.starts_with('/');
  return path.starts_with(point) && (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

std::vector<Mount> parse_mount_info(std::string_view text) {
  std::vector<Mount> mounts;
  for (std::string_view line : split(text, '\n')) {
    if (auto mount = parse_line(line)) mounts.push_back(std::move(*mount));
  }
  return mounts;
}

std::string normal_path(std::string_view path) {
  if (path.empty()) return "";
  return util::normal_absolute_path(std::filesystem::path(path)).string();
}

std::optional<Mount> mount_holding(const std::vector<Mount>& mounts, std::string_view path) {
  const Mount* found = nullptr;
  for (const Mount& mount : mounts) {
    if (holds(mount.point, path) && (found == nullptr || mount.point.size() >= found->point.size()))
      found = &mount;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

bool may_stop_answering(std::string_view type) {
  return std::find(LOCAL_TYPES.begin(), LOCAL_TYPES.end(), type) == LOCAL_TYPES.end();
}

MountTable::MountTable() : table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

std::optional<Mount> MountTable::mount_of(std::string_view path) {
  return holding(normal_path(path));
}

std::optional<Mount> MountTable::holding(std::string_view normal) {
  std::lock_guard lock(mutex_);
  read_if_changed();
  return mount_holding(mounts_, normal);
}

MountTable::Reached MountTable::reach(std::string_view path) {
  // Without the table, nothing is known to be local: nothing is looked at.
  if (path.empty() || !holding("/")) return {normal_path(path), holding(normal_path(path))};
  std::string start(path);
  if (!start.starts_with('/')) {
    std::error_code error;
    start = (std::filesystem::current_path(error) / start).string();
  }
  std::deque<std::string> left;
  for (std::string_view part : split(start, '/'))
    if (!part.empty()) left.emplace_back(part);
  std::string reached;  // "" is the root
  // What is left, by its text, after the part followed.
  auto by_text = [&] {
    std::string rest = reached;
    for (const std::string& part : left) rest += "/" + part;
    const std::string normal = normal_path(rest.empty() ? "/" : rest);
    return Reached{normal, holding(normal)};
  };
  int links = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      reached.resize(reached.empty() ? 0 : reached.rfind('/'));
      continue;
    }
    const std::string next = reached + "/" + part;
    const auto mount = holding(next);
    struct stat entry {};
    if ((mount && may_stop_answering(mount->type)) || ::lstat(next.c_str(), &entry) != 0) {
      left.push_front(part);
      return by_text();
    }
    if (!S_ISLNK(entry.st_mode)) {
      reached = next;
      continue;
    }
    std::string target(4096, '\0');
    const ssize_t got = ++links > MAX_LINKS ? -1 : ::readlink(next.c_str(), target.data(), target.size());
    if (got < 0 || static_cast<size_t>(got) == target.size()) {
      left.push_front(part);
      return by_text();
    }
    target.resize(static_cast<size_t>(got));
    if (target.starts_with('/')) reached.clear();
    const std::vector<std::string_view> parts = split(target, '/');
    for (auto part_in = parts.rbegin(); part_in != parts.rend(); ++part_in)
      if (!part_in->empty()) left.emplace_front(*part_in);
  }
  const std::string normal = reached.empty() ? "/" : reached;
  return {normal, holding(normal)};
}

void MountTable::read_if_changed() {
  if (!table_.valid()) return;
  if (read_) {
    // The kernel marks the open table with POLLPRI (and POLLERR) once a mount of its namespace changed;
    // the poll itself clears the mark.
    pollfd changed{table_.get(), POLLPRI, 0};
    if (::poll(&changed, 1, 0) <= 0 || (changed.revents & (POLLPRI | POLLERR)) == 0) return;
  }
  // Until a read succeeds, the last table read stands and the next question reads again.
  read_ = false;
  if (::lseek(table_.get(), 0, SEEK_SET) != 0) return;
  std::string text;
  std::array<char, 65536> block{};
  for (ssize_t got; (got = ::read(table_.get(), block.data(), block.size())) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.append(block.data(), static_cast<size_t>(got));
  }
  mounts_ = parse_mount_info(text);
  read_ = true;
}

}  // namespace zaltrin::platform
