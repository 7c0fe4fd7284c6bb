/*
 * Turns an encoded path and a Range header into a complete HTTP-style answer. The path is decoded,
 * looked up in the scope, opened as a regular file, and only then is the range measured against
 * the file's size. A refusal at any step returns at once with a short text body and no descriptor.
 * A success carries the open descriptor with an offset and a length, and the answer object closes
 * it unless the caller takes it over.
 */
#include "shell/asset_files.h"

#include <glib.h>
#include <unistd.h>

#include "platform/regular_file.h"
#include "shell/assets.h"
#include "shell/http_range.h"

namespace zaltrin::shell {

AssetAnswer::AssetAnswer(AssetAnswer&& other) noexcept {
  *this = std::move(other);
}

AssetAnswer& AssetAnswer::operator=(AssetAnswer&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed before it is overwritten, and the source is left with
    // -1, so two answers never close the same one.
    if (fd >= 0) ::close(fd);
    status = other.status;
    reason = std::move(other.reason);
    content_type = std::move(other.content_type);
    headers = std::move(other.headers);
    fd = std::exchange(other.fd, -1);
    offset = other.offset;
    length = other.length;
    text = std::move(other.text);
  }
  return *this;
}

AssetAnswer::~AssetAnswer() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Builds an answer whose body is the reason itself: "Forbidden" gives a length of 9. fd stays at
// -1, which marks the body as text.
AssetAnswer text_answer(int status, const char* reason) {
  AssetAnswer answer;
  answer.status = status;
  answer.reason = reason;
  answer.content_type = "text/plain";
  answer.text = reason;
  answer.length = answer.text.size();
  answer.headers = {{"Access-Control-Allow-Origin", PAGE_ORIGIN}, {"Cache-Control", "no-store"}};
  return answer;
}

}  // namespace

AssetAnswer answer_asset_request(const AssetScope& scope, std::string_view encoded_path,
                                 std::string_view range_header) {
  std::string path;
  // A NUL anywhere (also encoded as %00) makes the decoding fail.
  if (encoded_path.find('\0') == std::string_view::npos) {
    std::string encoded(encoded_path);
    // A malformed escape gives null, which leaves path empty and so ends in the 403 below.
    if (gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr)) {
      path = decoded;
      g_free(decoded);
    }
  }
  // The scope compares lexically normal paths; the file opened is exactly the one that was checked, so
  // "/a/link/../x.wav" (checked as "/a/x.wav") never follows the link to a file beside its target.
  const auto allowed = path.empty() ? std::nullopt : scope.resolve(path);
  if (!allowed) return text_answer(403, "Forbidden");
  const std::filesystem::path& checked = *allowed;

  // A named pipe, a device or anything else but a regular file is refused without waiting on it.
  auto file = platform::open_regular_file(checked);
  if (!file) return text_answer(404, "Not Found");
  auto size = static_cast<uint64_t>(file->info.st_size);
  RangeRequest range = parse_range(range_header, size);
  if (range.kind == RangeRequest::Kind::Unsatisfiable) {
    AssetAnswer answer = text_answer(416, "Range Not Satisfiable");
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }

  AssetAnswer answer;
  answer.content_type = std::string(mime_type_for(checked.string()));
  // The page's origin differs from that of the assets, so its scripts can read Content-Range and
  // Accept-Ranges only because they are exposed here.
  answer.headers = {{"Accept-Ranges", "bytes"},
                    {"Access-Control-Allow-Origin", PAGE_ORIGIN},
                    {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges"},
                    {"Cache-Control", "no-store"}};
  // Ownership passes to the answer only after the 416 return, where the body is text and no
  // descriptor is needed.
  answer.fd = file->fd.release();
  if (range.kind == RangeRequest::Kind::Partial) {
    answer.status = 206;
    answer.reason = "Partial Content";
    answer.offset = range.range.first;
    answer.length = range.range.length();
    // Both ends are inclusive: bytes 100 to 199 of a 1000-byte file are announced as "bytes
    // 100-199/1000", sent from offset 100.
    answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                     std::to_string(range.range.last) + "/" +
                                                     std::to_string(size));
  } else {
    answer.status = 200;
    answer.reason = "OK";
    answer.offset = 0;
    answer.length = size;
  }
  return answer;
}

}  // namespace zaltrin::shell
