#include "storage/copies/part_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "storage/files/held_files.h"
#include "storage/files/long_path.h"
#include "storage/mark/storage_mark.h"
#include "util/files.h"
#include "util/unicode_text.h"
#include "util/uuid.h"

namespace zaltrin::storage {
namespace {

constexpr std::string_view PART_SUFFIX = ".part";
constexpr size_t UUID_TEXT_BYTES = 36;
// How often a new name is tried while another process holds the one drawn.
constexpr int PART_FILE_TRIES = 32;

// ".<name>.<uuid>.part". The name is cut between two characters where the whole would pass what a file
// name may hold, so a source whose own name fits can always be copied.
std::string part_file_name(std::string_view name) {
  const std::string id = util::uuid_v7();
  const size_t around = std::string_view("...part").size() + id.size();
  return fmt::format(".{}.{}{}", util::prefix_within_bytes(name, util::FILE_NAME_MAX_BYTES - around), id,
                     PART_SUFFIX);
}

}  // namespace

std::expected<PartFile, int> create_part_file(int folder_fd, std::string_view name) {
  int error_number = EAGAIN;
  for (int tries = 0; tries < PART_FILE_TRIES && error_number == EAGAIN; ++tries) {
    PartFile part{part_file_name(name), {}};
    auto made = create_held_file(folder_fd, part.name, 0666);
    if (made) {
      part.fd = std::move(*made);
      return part;
    }
    error_number = made.error();
  }
  return std::unexpected(error_number);
}

bool is_part_file_name(std::string_view name) {
  // "." + at least one byte of the source's name + "." + uuid + ".part"
  if (name.size() < 3 + UUID_TEXT_BYTES + PART_SUFFIX.size()) return false;
  if (!name.starts_with('.') || !name.ends_with(PART_SUFFIX)) return false;
  const std::string_view rest = name.substr(0, name.size() - PART_SUFFIX.size());
  const std::string_view id = rest.substr(rest.size() - UUID_TEXT_BYTES);
  return rest[rest.size() - UUID_TEXT_BYTES - 1] == '.' && util::is_uuid_v7_text(id);
}

void remove_leftover_part_files(std::string_view storage_dir) {
  if (storage_dir.empty()) return;
  platform::UniqueFd folder(
      ::open(extended_length_path(storage_dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return;
  remove_unheld_files(
      folder.get(), [](std::string_view name) { return is_part_file_name(name) || is_mark_temp_name(name); });
}

void remove_leftovers_before_first_copy(std::string_view storage_dir) {
  static auto& cleaned = *new util::OncePerFolder();  // never destroyed: copies may run at exit
  cleaned.run(std::filesystem::path(extended_length_path(storage_dir)),
              [&] { remove_leftover_part_files(storage_dir); });
}

}  // namespace zaltrin::storage
