#include "storage/mark/copy_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace zaltrin::storage {
namespace {
namespace fs = std::filesystem;

constexpr size_t KIB = 1024;

// Bytes that differ from place to place, as a recording's do.
std::string recording_bytes(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t state = seed;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Each sample tells recordings apart, and so does the size; a small file is read whole.
TEST(CopyDigest, TheSamplesAndTheSizeTellRecordingsApart) {
  test::TempDir dir;
  const std::string large = recording_bytes(1024 * KIB);
  test::write_file(dir / "a.wav", large);
  test::write_file(dir / "copy.wav", large);
  const auto digest = sampled_digest_of((dir / "a.wav").string());
  ASSERT_TRUE(digest.has_value());
  EXPECT_EQ(sampled_digest_of((dir / "copy.wav").string()), digest);

  struct Case {
    const char* what;
    std::string bytes;
  };
  auto changed_at = [&](size_t at) {
    std::string bytes = large;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  const Case cases[] = {
      {"first sample", changed_at(10)},
      {"middle sample", changed_at(large.size() / 2)},
      {"last sample", changed_at(large.size() - 1)},
      {"one byte longer", large + "x"},
      {"one byte shorter", large.substr(0, large.size() - 1)},
      {"another recording", recording_bytes(large.size(), 2)},
  };
  for (const Case& other : cases) {
    test::write_file(dir / "other.wav", other.bytes);
    EXPECT_NE(sampled_digest_of((dir / "other.wav").string()), digest) << other.what;
  }

  const std::string small = recording_bytes(100 * KIB);
  test::write_file(dir / "small.wav", small);
  std::string small_changed = small;
  small_changed[small.size() / 3] ^= 1;  // between where the samples of a large file would lie
  test::write_file(dir / "small2.wav", small_changed);
  EXPECT_NE(sampled_digest_of((dir / "small.wav").string()),
            sampled_digest_of((dir / "small2.wav").string()));
  test::write_file(dir / "empty.wav", "");
  EXPECT_TRUE(sampled_digest_of((dir / "empty.wav").string()).has_value());
}

// A recording is known at another path only as a file of its own with those bytes: never through a link,
// never a folder, never a missing file.
TEST(CopyDigest, IsRecordingTakesOnlyAFileOfItsOwn) {
  test::TempDir dir;
  test::write_file(dir / "a.wav", recording_bytes(300 * KIB));
  const int64_t digest = *sampled_digest_of((dir / "a.wav").string());
  fs::create_symlink(dir / "a.wav", dir / "link.wav");
  fs::create_directory(dir / "folder.wav");

  EXPECT_TRUE(is_recording((dir / "a.wav").string(), digest));
  EXPECT_FALSE(is_recording((dir / "a.wav").string(), digest + 1));
  EXPECT_FALSE(is_recording((dir / "link.wav").string(), digest));
  EXPECT_FALSE(is_recording((dir / "folder.wav").string(), digest));
  EXPECT_FALSE(is_recording((dir / "gone.wav").string(), digest));
  EXPECT_FALSE(sampled_digest_of((dir / "folder.wav").string()).has_value());
  EXPECT_FALSE(sampled_digest_of((dir / "gone.wav").string()).has_value());
}

}  // namespace
}  // namespace zaltrin::storage
