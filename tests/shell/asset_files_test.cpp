#include "shell/asset_files.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/named_pipe.h"
#include "support/temp_dir.h"
#include "util/paths.h"

namespace zaltrin::shell {
namespace {

std::string encode(const std::filesystem::path& path) {
  gchar* e = g_uri_escape_string(path.c_str(), nullptr, FALSE);
  std::string s(e);
  g_free(e);
  return s;
}

std::string body_of(AssetAnswer& answer) {
  if (answer.fd < 0) return answer.text;
  std::string out(answer.length, '\0');
  EXPECT_EQ(pread(answer.fd, out.data(), out.size(), static_cast<off_t>(answer.offset)),
            static_cast<ssize_t>(out.size()));
  return out;
}

std::string header(const AssetAnswer& answer, const std::string& name) {
  for (const auto& [n, v] : answer.headers) {
    if (n == name) return v;
  }
  return "";
}

TEST(AssetScope, AllowsExactlyTheFilesAdded) {
  AssetScope scope;
  EXPECT_FALSE(scope.resolve("/music/a.mp3"));
  scope.allow("/music/a.mp3");
  scope.allow("relative/b.mp3");  // ignored
  EXPECT_EQ(scope.resolve("/music/a.mp3"), "/music/a.mp3");
  EXPECT_EQ(scope.resolve("/music/./x/../a.mp3"), "/music/a.mp3");
  EXPECT_FALSE(scope.resolve("/music/a.mp3/../b.mp3"));
  EXPECT_FALSE(scope.resolve("/music"));
  EXPECT_FALSE(scope.resolve("/music/A.mp3"));
  EXPECT_FALSE(scope.resolve("relative/b.mp3"));
}

// Old cards' recordings named in CP1251, "Иван.wav" and "Петр.wav", read alike as text ("����.wav"): each
// reaches the page as its own text (util::path_text) and is served by it with its own bytes, whichever
// was allowed last. Their shown text names neither, nor a file really named so unless that is allowed.
TEST(AssetFiles, ServesEachFileWhoseNameIsNotUtf8ByItsOwnText) {
  test::TempDir dir;
  const auto ivan = dir / "\xc8\xe2\xe0\xed.wav";
  const auto petr = dir / "\xcf\xe5\xf2\xf0.wav";
  const auto shown = dir / "\uFFFD\uFFFD\uFFFD\uFFFD.wav";
  test::write_file(ivan, "ivan");
  test::write_file(petr, "petr");
  test::write_file(shown, "another file");
  AssetScope scope;
  EXPECT_EQ(answer_asset_request(scope, encode(util::path_text(ivan.native())), "").status, 403);
  scope.allow(ivan);
  scope.allow(petr);
  const std::pair<std::string, std::string> served[] = {
      {util::path_text(ivan.native()), "ivan"}, {util::path_text(petr.native()), "petr"}, {ivan, "ivan"}};
  for (const auto& [text, bytes] : served) {
    auto answer = answer_asset_request(scope, encode(text), "");
    EXPECT_EQ(body_of(answer), bytes) << text;
  }
  EXPECT_EQ(answer_asset_request(scope, encode(shown), "").status, 403);
}

TEST(AssetFiles, ServesOnlyAllowedFilesWithRanges) {
  test::TempDir dir;
  auto audio = dir / "запись 1#.mp3";
  test::write_file(audio, "0123456789");
  test::write_file(dir / "other.mp3", "secret");
  AssetScope scope;

  auto before = answer_asset_request(scope, encode(audio), "");
  EXPECT_EQ(before.status, 403);
  EXPECT_EQ(before.fd, -1);

  scope.allow(audio);
  auto whole = answer_asset_request(scope, encode(audio), "");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_type, "audio/mpeg");
  EXPECT_EQ(body_of(whole), "0123456789");
  EXPECT_EQ(header(whole, "Accept-Ranges"), "bytes");
  EXPECT_EQ(header(whole, "Access-Control-Allow-Origin"), "app://localhost");

  auto part = answer_asset_request(scope, encode(audio), "bytes=2-4");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(body_of(part), "234");
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-4/10");

  auto past = answer_asset_request(scope, encode(audio), "bytes=10-");
  EXPECT_EQ(past.status, 416);
  EXPECT_EQ(header(past, "Content-Range"), "bytes */10");

  // Neighbours, detours, encodings that smuggle a NUL, and unencoded separators stay refused.
  EXPECT_EQ(answer_asset_request(scope, encode(dir / "other.mp3"), "").status, 403);
  EXPECT_EQ(answer_asset_request(scope, encode(audio.string() + "/../other.mp3"), "").status, 403);
  EXPECT_EQ(answer_asset_request(scope, encode(audio) + "%00", "").status, 403);
  EXPECT_EQ(answer_asset_request(scope, "", "").status, 403);
  EXPECT_EQ(answer_asset_request(scope, encode(dir.path()), "").status, 403);

  // In the scope but gone, or not a regular file.
  std::filesystem::remove(audio);
  EXPECT_EQ(answer_asset_request(scope, encode(audio), "").status, 404);
  std::filesystem::create_directory(audio);
  EXPECT_EQ(answer_asset_request(scope, encode(audio), "").status, 404);
}

// The scope checks "/a/link/../x.wav" as "/a/x.wav"; opening the raw path would follow the link first and
// read the x.wav that lies beside the link's target.
TEST(AssetFiles, OpensExactlyThePathThatPassedTheCheck) {
  test::TempDir dir;
  test::write_file(dir / "a" / "x.wav", "allowed");
  test::write_file(dir / "b" / "x.wav", "secret");
  std::filesystem::create_directories(dir / "b" / "target");
  std::filesystem::create_directory_symlink(dir / "b" / "target", dir / "a" / "link");
  AssetScope scope;
  scope.allow(dir / "a" / "x.wav");

  auto answer = answer_asset_request(scope, encode((dir / "a" / "link" / ".." / "x.wav").string()), "");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(body_of(answer), "allowed");
}

// A named pipe in the scope is refused at once: opening it for reading must not wait for a writer.
TEST(AssetFiles, RefusesANamedPipeWithoutWaitingForAWriter) {
  test::TempDir dir;
  const auto pipe_path = dir / "audio.wav";
  test::make_named_pipe(pipe_path);
  AssetScope scope;
  scope.allow(pipe_path);

  auto status = test::unless_waiting_on(
      pipe_path, [&] { return answer_asset_request(scope, encode(pipe_path), "").status; });
  ASSERT_TRUE(status.has_value()) << "the request waited for a writer of the named pipe";
  EXPECT_EQ(*status, 404);
}

}  // namespace
}  // namespace zaltrin::shell
