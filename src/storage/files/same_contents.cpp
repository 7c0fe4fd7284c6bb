/*
 * Decides whether two open files are equal by the cheapest proof that suffices: differing sizes,
 * then an answer remembered for the two stamps, then hashes of the heads, and last a
 * block-by-block read. Equal hashes alone never count as equality; they only lead to the full
 * read. Two process-wide tables, each behind its own mutex, hold pair answers and head hashes, and
 * a stamp is the key to both, so a changed file simply misses its old entries. Results read from
 * files enter the tables only if the stamps still match afterwards and are settled, whereas a copy
 * reported by its maker is entered without being read.
 */
#include "storage/files/same_contents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "storage/files/long_path.h"

namespace zaltrin::storage {
namespace {

constexpr size_t BLOCK_BYTES = 1024 * 1024;
// The first bytes of a file, whose hash tells most files of the same size apart without reading on.
constexpr size_t HEAD_BYTES = 64 * 1024;

std::atomic<int64_t> settled_age_ns{5'000'000'000};

int64_t nanoseconds(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// With the default age, a change time of 100 s counts as settled from 105 s on. A change time
// ahead of this machine's clock is not settled, so nothing that depends on it is remembered yet.
bool settled(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return stamp.changed_ns <= nanoseconds(now) - settled_age_ns.load();
}

enum class Answer { Same, Different };

// The key is an ordered pair: an answer stored for (a, b) is not found when asked as (b, a), so
// callers gain from keeping the same file first.
class Comparisons {
 public:
  std::optional<Answer> find(const FileStamp& first, const FileStamp& second) {
    std::lock_guard lock(mutex_);
    const auto found = answers_.find({first, second});
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

  void remember(const FileStamp& first, const FileStamp& second, Answer answer) {
    std::lock_guard lock(mutex_);
    // The table is emptied whole at its limit, even when the new pair would only overwrite an
    // entry, which bounds memory without tracking age or use.
    if (answers_.size() >= MAX_ANSWERS) answers_.clear();  // forgetting costs one comparison each
    answers_[{first, second}] = answer;
  }

 private:
  static constexpr size_t MAX_ANSWERS = 4096;
  std::mutex mutex_;
  std::map<std::pair<FileStamp, FileStamp>, Answer> answers_;
};

Comparisons& comparisons() {
  static Comparisons memory;
  return memory;
}

// The hashes of files' first bytes, by the files' stamps: a storage folder holding many recordings of one
// name and size (a recorder that counts from REC001 again on each card) has each of them read once for
// all the copies that meet them, not once per copy.
class HeadHashes {
 public:
  // The hash is copied out under the lock, so a clear by another thread cannot pull it away from
  // the caller.
  std::optional<size_t> find(const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    const auto found = hashes_.find(stamp);
    if (found == hashes_.end()) return std::nullopt;
    return found->second;
  }

  void remember(const FileStamp& stamp, size_t hash) {
    std::lock_guard lock(mutex_);
    if (hashes_.size() >= MAX_HASHES) hashes_.clear();  // forgetting costs one read of a head each
    hashes_[stamp] = hash;
  }

 private:
  static constexpr size_t MAX_HASHES = 16384;
  std::mutex mutex_;
  std::map<FileStamp, size_t> hashes_;
};

HeadHashes& head_hashes() {
  static HeadHashes memory;
  return memory;
}

// Up to size bytes, fewer only at the end of the file.
std::expected<size_t, int> read_block(int fd, uint8_t* buffer, size_t size) {
  // A read may return less than was asked before the end of the file. Filling the block keeps both
  // files in step: otherwise one short read would make the sizes in compare_blocks differ and
  // equal files look different.
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, buffer + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

// The hash of the file's first HEAD_BYTES, read where they are; remembered while the file's stamp is
// settled.
std::expected<size_t, int> head_hash_of(int fd, const FileStamp& stamp) {
  if (auto known = head_hashes().find(stamp)) return *known;
  std::string head(HEAD_BYTES, '\0');
  size_t filled = 0;
  while (filled < head.size()) {
    // pread takes its own position, so the descriptor's offset is untouched and a caller of
    // head_hash can go on reading where it was.
    const ssize_t got = ::pread(fd, head.data() + filled, head.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(errno);
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  // A file shorter than the head is hashed over its real bytes only, not over the zero padding; an
  // empty file gives the hash of an empty string.
  head.resize(filled);
  const size_t hash = std::hash<std::string>{}(head);
  // The stamp was taken before the read. Asking for it again shows whether the file changed
  // meanwhile, in which case the hash may mix old and new bytes and is returned but not kept.
  if (settled(stamp) && stamp_of(fd) == stamp) head_hashes().remember(stamp, hash);
  return hash;
}

// Both files read to the first difference; a read error of the second is a difference, unless
// `second_errors` asks for it.
std::expected<Answer, int> compare_blocks(int first, int second, const std::atomic<bool>& cancel,
                                          bool second_errors = false) {
  auto first_block = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_BYTES);
  auto second_block = std::make_unique_for_overwrite<uint8_t[]>(BLOCK_BYTES);
  // A file of 2.5 MiB takes four rounds: 1 MiB, 1 MiB, 0.5 MiB, then zero bytes from both, which
  // is what proves them the same. The flag is looked at after each equal, non-empty block, so a
  // difference found in a block wins over a cancel, while a cancel set during the last full block
  // still gives ECANCELED.
  for (;;) {
    auto first_size = read_block(first, first_block.get(), BLOCK_BYTES);
    if (!first_size) return std::unexpected(first_size.error());
    auto second_size = read_block(second, second_block.get(), BLOCK_BYTES);
    if (!second_size && second_errors) return std::unexpected(second_size.error());
    if (!second_size || *second_size != *first_size ||
        std::memcmp(first_block.get(), second_block.get(), *first_size) != 0)
      return Answer::Different;
    if (*first_size == 0) return Answer::Same;
    if (cancel.load()) return std::unexpected(ECANCELED);
  }
}

}  // namespace

// Both times are kept in nanoseconds as one number each, so stamps compare and sort field by
// field.
FileStamp stamp_from(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
          static_cast<int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::optional<FileStamp> stamp_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  return stamp_from(info);
}

// lstat describes a link itself, so the stamp of a link never stands for the file it points to.
std::optional<FileStamp> stamp_at(const std::string& path) {
  struct stat info {};
  if (::lstat(extended_length_path(path).c_str(), &info) != 0) return std::nullopt;
  return stamp_from(info);
}

std::expected<bool, int> same_contents(int first, int second, const std::atomic<bool>& cancel) {
  const auto our_stamp = stamp_of(first);
  // errno still holds the failure of fstat, as nothing else is called in between.
  if (!our_stamp) return std::unexpected(errno);
  const auto their_stamp = stamp_of(second);
  if (!their_stamp || their_stamp->size != our_stamp->size) return false;
  // The lookup comes before any read, so a pair already compared costs two fstat calls and no file
  // data.
  if (auto known = comparisons().find(*our_stamp, *their_stamp)) return *known == Answer::Same;

  auto our_head = head_hash_of(first, *our_stamp);
  if (!our_head) return std::unexpected(our_head.error());
  auto their_head = head_hash_of(second, *their_stamp);
  std::expected<Answer, int> answer = Answer::Different;
  if (their_head && *their_head == *our_head) {
    // The heads left the offsets alone, but the caller may have read from these descriptors. Both
    // must start at zero for the blocks to line up, and they are left wherever the comparison
    // stops.
    if (::lseek(first, 0, SEEK_SET) < 0) return std::unexpected(errno);
    if (::lseek(second, 0, SEEK_SET) < 0) return false;
    answer = compare_blocks(first, second, cancel);
  }
  if (!answer) return std::unexpected(answer.error());
  // The optionals are compared whole, so an fstat that fails now counts as a change and the answer
  // is not remembered.
  const bool unchanged = our_stamp == stamp_of(first) && their_stamp == stamp_of(second);
  if (unchanged && settled(*our_stamp) && settled(*their_stamp))
    comparisons().remember(*our_stamp, *their_stamp, *answer);
  return *answer == Answer::Same;
}

// Here a failure of either file is an error rather than a difference, so false means that
// differing bytes or lengths were really read.
std::expected<bool, int> same_contents_read_now(int first, int second) {
  static const std::atomic<bool> never_canceled{false};
  if (::lseek(first, 0, SEEK_SET) < 0 || ::lseek(second, 0, SEEK_SET) < 0) return std::unexpected(errno);
  auto answer = compare_blocks(first, second, never_canceled, true);
  if (!answer) return std::unexpected(answer.error());
  return *answer == Answer::Same;
}

std::expected<size_t, int> head_hash(int fd) {
  const auto stamp = stamp_of(fd);
  if (!stamp) return std::unexpected(errno);
  return head_hash_of(fd, *stamp);
}

std::optional<size_t> known_head_hash(const FileStamp& stamp) {
  return head_hashes().find(stamp);
}

void remember_copy(const FileStamp& source, size_t source_head, const std::string& copy_path) {
  // A copy that can no longer be looked at leaves nothing remembered; its head is then read when
  // first needed.
  const auto copy = stamp_at(copy_path);
  if (!copy) return;
  head_hashes().remember(*copy, source_head);
  if (settled(source)) comparisons().remember(source, *copy, Answer::Same);
}

void set_settled_age(std::chrono::nanoseconds age) {
  settled_age_ns = age.count();
}

}  // namespace zaltrin::storage
