/*
 * Downloads a URL into a temporary file, checks its SHA-256 digest and renames it into place.
 * Control runs from download_file through fetch_and_install and fetch_verified to receive, which
 * sets up one libcurl request and lets a Transfer handle its callbacks. The size of the temporary
 * file is the only resume state: it becomes the Range offset of the next request. Errors are
 * reported to the sink where they arise and then returned, so outer functions pass them on without
 * reporting again. The file must be closed before it is hashed, and hashed before it is renamed.
 */
#include "download/download_file.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "download/http_client.h"
#include "download/sha256.h"
#include "util/log.h"
#include "util/os_error.h"
#include "util/try.h"

namespace zaltrin::download {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

spdlog::logger& log() {
  return util::logger(DOWNLOAD_LOG_TARGET);
}

// Gives nullopt for a missing file as well as for one whose size cannot be read; callers then take
// it as absent or as zero bytes.
std::optional<uint64_t> readable_size(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

DownloadReport report(DownloadState state, uint64_t downloaded, std::optional<uint64_t> total) {
  return DownloadReport{downloaded, total, state, std::nullopt, std::nullopt};
}

// The count is 0 and the total absent, whatever had arrived before the failure.
DownloadReport error_report(DownloadFailure kind, const std::string& text) {
  return DownloadReport{0, std::nullopt, DownloadState::Error, text, kind};
}

// Writes all of data; a partial write continues, an interrupted one is retried.
std::expected<void, std::string> write_all(int fd, const char* data, size_t size) {
  // With 10 bytes to write and a first write of 4, the loop continues at data + 4 with size 6. A
  // size of 0 writes nothing and succeeds.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(util::os_error_text(errno));
    }
    // Neither progress nor an errno to report: without this exit the loop would spin for ever.
    if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data += written;
    size -= static_cast<size_t>(written);
  }
  return {};
}

// Owns one descriptor and closes it on destruction. Copying is deleted because two owners would
// close the same descriptor twice.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }

  // Expects no file to be open: fd_ is overwritten without closing the old descriptor. Append
  // keeps the bytes already there, otherwise the file is emptied; both create it when missing.
  std::expected<void, std::string> open(const fs::path& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) return std::unexpected(util::os_error_text(errno));
    return {};
  }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second close harmless, which matters because receive closes the file
    // before the destructor does.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// One GET through libcurl. libcurl pushes the body: the first block (or the end of an empty body)
// is where the response is looked at, the mode chosen and the file opened.
class Transfer {
 public:
  // Keeps a view of the URL and references to the path, flag and sink, so these must outlive the
  // object. It serves a single run, since its flags are not reset.
  Transfer(std::string_view url, const fs::path& part, uint64_t offset, const std::atomic<bool>& cancel,
           const ProgressSink& sink, std::chrono::seconds stall_limit)
      : url_(url), part_(part), offset_(offset), cancel_(cancel), sink_(sink), stall_limit_(stall_limit) {}

  // KeptWhole: the server answered 416 to a resumed request, so the temporary file already holds the
  // whole file or more (a run that ended while verifying).
  enum class End { Complete, Canceled, Failed, KeptWhole };

  // Turns the result of libcurl and the flags left by the callbacks into one End. The flags are
  // looked at before the code, because a callback that stops the transfer makes libcurl return a
  // general error that hides the cause.
  End run(CURL* curl, std::string& failure) {
    curl_ = curl;
    const CURLcode code = curl_easy_perform(curl);
    if (canceled_) return finish_canceled();
    // An empty body: the response is only seen now.
    if (code == CURLE_OK && !failure_ && !response_seen_) on_response();
    // When the 416 answer had a body, write_block returned 0 and code is a write error, so this
    // must come before the check of code.
    if (kept_whole_) return End::KeptWhole;
    if (failure_) {
      failure = std::move(*failure_);
      return End::Failed;
    }
    if (code != CURLE_OK) {
      failure = stalled(code)
                    ? fmt::format("the transfer stalled: nothing arrived for {} s", stall_limit_.count())
                    : client_text(code);
      return End::Failed;
    }
    // The body ended; a cancel raised after the last block still counts.
    if (cancel_.load()) return finish_canceled();
    return End::Complete;
  }

  void set_error_buffer(char* buffer) { error_buffer_ = buffer; }
  void close_file() { file_.close(); }

  // libcurl takes a return value other than size * count as a failed write and ends the transfer;
  // that is how write_block stops it.
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->write_block(data, size * count);
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Runs while libcurl waits too, so a silent server cannot hold a cancel.
    auto* transfer = static_cast<Transfer*>(self);
    // A nonzero return makes libcurl abort; canceled_ lets run tell this apart from a network
    // failure.
    if (!transfer->cancel_.load()) return 0;
    transfer->canceled_ = true;
    return 1;
  }

 private:
  size_t write_block(const char* data, size_t size) {
    if (!response_seen_ && !on_response()) return 0;
    // Tested after on_response, so a cancel seen here finds the temporary file already open and
    // the starting count reported.
    if (cancel_.load()) {
      canceled_ = true;
      return 0;
    }
    if (downloaded_ == 0) log().info("first read {}", size);
    if (auto written = write_all(file_.fd(), data, size); !written) {
      failure_ = std::move(written.error());
      return 0;
    }
    downloaded_ += size;
    const auto now = Clock::now();
    // on_response reports first and sets last_report_, so with an interval of 250 ms, blocks
    // arriving 100 ms and 200 ms later stay silent and one at 260 ms is reported. The last bytes
    // may go unreported here; the "verifying" report carries the full size.
    if (now - last_report_ >= REPORT_INTERVAL) {
      sink_(report(DownloadState::Downloading, downloaded_, total_));
      last_report_ = now;
    }
    return size;
  }

  // Looks at the status, chooses between resuming and starting afresh, opens the file, reports.
  bool on_response() {
    response_seen_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    char* final_url = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &final_url);
    // Stays negative when the server declared no length, and total_ is then left empty.
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::string status_text = http_status_text(status);
    log().info("response {} len={} url={}", status_text,
               length >= 0 ? fmt::format("Some({})", length) : std::string("None"),
               final_url != nullptr ? final_url : url_);

    // Without an offset no range was asked for, so a 416 then falls through to the status check
    // below and counts as a failure.
    if (status == 416 && offset_ > 0) {
      kept_whole_ = true;
      return false;
    }
    // Returns before the file is opened, so an error page neither truncates the temporary file nor
    // gets appended to it.
    if (status < 200 || status > 299) {
      failure_ = fmt::format("HTTP {}", status_text);
      return false;
    }
    // Only a 206 continues the old bytes. A server that ignores the range answers 200 with the
    // whole file, and appending that would corrupt the result, so the file is truncated instead.
    const bool resume = status == 206 && offset_ > 0;
    if (auto opened = file_.open(part_, resume); !opened) {
      failure_ = std::move(opened.error());
      return false;
    }
    downloaded_ = resume ? offset_ : 0;
    // The declared length covers this response alone. Resuming at 400 with a length of 600 gives a
    // total of 1000; a fresh 200 with length 1000 adds 0.
    if (length >= 0) total_ = static_cast<uint64_t>(length) + downloaded_;
    sink_(report(DownloadState::Downloading, downloaded_, total_));
    last_report_ = Clock::now();
    return true;
  }

  End finish_canceled() {
    if (!response_seen_) {
      // Stopped before any answer: say where the download stood, and leave the temporary file as
      // a stop after the answer would have left it (present, with the bytes it held).
      sink_(report(DownloadState::Downloading, offset_, std::nullopt));
      (void)file_.open(part_, true);
    }
    file_.close();
    return End::Canceled;
  }

  // The low-speed abort: the one time limit left once the request is on its way (the connect timeout
  // ends the transfer before).
  bool stalled(CURLcode code) const {
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // A timeout while still connecting leaves pretransfer at 0, so run gives libcurl's own text
    // for it rather than the stall message.
    return code == CURLE_OPERATION_TIMEDOUT && pretransfer > 0;
  }

  // Prefers the detailed message libcurl put in the buffer and falls back to the general text for
  // the code when the buffer is empty.
  std::string client_text(CURLcode code) const {
    if (error_buffer_ != nullptr && error_buffer_[0] != '\0') return error_buffer_;
    return curl_easy_strerror(code);
  }

  std::string_view url_;
  const fs::path& part_;
  uint64_t offset_;
  const std::atomic<bool>& cancel_;
  const ProgressSink& sink_;
  std::chrono::seconds stall_limit_;
  // Borrowed from receive, which owns the handle.
  CURL* curl_ = nullptr;
  char* error_buffer_ = nullptr;
  File file_;
  bool response_seen_ = false;
  bool canceled_ = false;
  bool kept_whole_ = false;
  // Set by the callbacks with the specific cause, which run prefers to the libcurl code.
  std::optional<std::string> failure_;
  // Bytes in the temporary file, including those from earlier runs when resuming, and not just
  // those of this response.
  uint64_t downloaded_ = 0;
  std::optional<uint64_t> total_;
  Clock::time_point last_report_{};
};

// The transfer and its failure report; the temporary file keeps what was written.
DownloadError transfer_failed(std::string_view url, const std::string& text, const ProgressSink& sink) {
  log().warn("{}: {}", url, text);
  DownloadError error{DownloadFailure::Transfer, fmt::format("{}: {}", url, text)};
  sink(error_report(error.kind, error.text));
  return error;
}

// Reports "verifying" and computes the digest of the finished temporary file; a failure is reported.
std::expected<std::string, DownloadError> digest_of(const fs::path& part, const ProgressSink& sink) {
  // An unreadable size shows as 0 here; the hashing that follows decides whether this is an error.
  const uint64_t size = readable_size(part).value_or(0);
  sink(report(DownloadState::Verifying, size, size));
  auto digest = sha256_file(part);
  if (!digest) {
    DownloadError error{DownloadFailure::Digest, std::move(digest.error())};
    sink(error_report(error.kind, error.text));
    return std::unexpected(std::move(error));
  }
  return std::move(*digest);
}

// Deletes the file on a mismatch, since a later run would otherwise resume from wrong bytes. The
// deletion comes before the report, and a failure to delete does not replace the mismatch as the
// error.
std::expected<Fetched, DownloadError> verify(std::string_view url, std::string_view sha256,
                                             const fs::path& part, const ProgressSink& sink) {
  ZTRY(digest, digest_of(part, sink));
  if (digest_matches(digest, sha256)) return Fetched::Verified;
  log().warn("{}: checksum mismatch: {}", url, digest);
  DownloadError error{DownloadFailure::Mismatch, fmt::format("checksum mismatch from {}: {}", url, digest)};
  std::error_code ignored;
  fs::remove(part, ignored);
  sink(error_report(error.kind, error.text));
  return std::unexpected(std::move(error));
}

// One GET into part, resumed from its size. A failure is logged and reported; a cancellation reported.
std::expected<Transfer::End, DownloadError> receive(std::string_view url, const fs::path& part,
                                                    const std::atomic<bool>& cancel, const ProgressSink& sink,
                                                    const DownloadOptions& options) {
  auto client = build_http_client(url, options);
  if (!client) return std::unexpected(transfer_failed(url, client.error(), sink));
  Curl curl = std::move(*client);

  // A missing or empty temporary file gives 0, and the request then goes out without a Range
  // header.
  const uint64_t offset = readable_size(part).value_or(0);
  log().info("GET {} offset={}", url, offset);
  // libcurl does not copy the list, so it has to live until the transfer is over.
  HeaderList headers(nullptr, &curl_slist_free_all);
  if (offset > 0) {
    // An offset of 4096 asks for "bytes=4096-": everything from the first byte not yet held.
    headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", offset).c_str()));
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  }

  Transfer transfer(url, part, offset, cancel, sink, options.stall_limit);
  char error_buffer[CURL_ERROR_SIZE] = {};
  transfer.set_error_buffer(error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  // libcurl calls the progress function only when this option is 0; without it a cancel would go
  // unnoticed while no data arrives.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

  std::string failure;
  const Transfer::End end = transfer.run(curl.get(), failure);
  // Closed before the sink hears of the end and before the caller hashes, renames or removes the
  // file.
  transfer.close_file();
  // The handle still points at the header list, so it goes first.
  curl.reset();
  headers.reset();

  // Complete and KeptWhole send no report here, as fetch_verified goes on to verify the file.
  if (end == Transfer::End::Canceled) sink(report(DownloadState::Canceled, 0, std::nullopt));
  if (end == Transfer::End::Failed) return std::unexpected(transfer_failed(url, failure, sink));
  return end;
}

}  // namespace

std::string_view state_text(DownloadState state) {
  switch (state) {
    case DownloadState::Downloading:
      return "downloading";
    case DownloadState::Verifying:
      return "verifying";
    case DownloadState::Extracting:
      return "extracting";
    case DownloadState::Done:
      return "done";
    case DownloadState::Canceled:
      return "canceled";
    case DownloadState::Error:
      return "error";
  }
  // Reached only by a value outside the enumeration.
  return "error";
}

bool is_final(DownloadState state) {
  return state == DownloadState::Done || state == DownloadState::Canceled || state == DownloadState::Error;
}

fs::path part_path_for(const fs::path& destination) {
  fs::path part = destination;
  // Replaces just the last extension: model.tar.gz becomes model.tar.part.
  return part.replace_extension("part");
}

std::expected<Fetched, DownloadError> fetch_verified(std::string_view url, std::string_view sha256,
                                                     const fs::path& part, const std::atomic<bool>& cancel,
                                                     const ProgressSink& sink,
                                                     const DownloadOptions& options) {
  // Runs at most twice. KeptWhole on the first pass means hashing what is there and, on a
  // mismatch, deleting it, so the second request starts at offset 0. A second KeptWhole is given
  // up as an HTTP 416 failure instead of looping.
  for (bool first = true;; first = false) {
    ZTRY(end, receive(url, part, cancel, sink, options));
    if (end == Transfer::End::Canceled) return Fetched::Canceled;
    if (end == Transfer::End::Complete) return verify(url, sha256, part, sink);
    // A temporary file that holds the whole size already: installed when it is the file, else the
    // download starts over from nothing (once).
    if (!first)
      return std::unexpected(transfer_failed(url, fmt::format("HTTP {}", http_status_text(416)), sink));
    ZTRY(digest, digest_of(part, sink));
    if (digest_matches(digest, sha256)) return Fetched::Verified;
    log().warn("{}: checksum mismatch: {}", url, digest);
    std::error_code ec;
    fs::remove(part, ec);
    // Going on with the file still there would send the same range and meet the same 416.
    if (ec) return std::unexpected(transfer_failed(url, util::os_error_text(ec), sink));
  }
}

std::expected<void, DownloadError> fetch_and_install(std::string_view url, std::string_view sha256,
                                                     const fs::path& destination, const fs::path& part,
                                                     const std::atomic<bool>& cancel,
                                                     const ProgressSink& sink,
                                                     const DownloadOptions& options) {
  auto fetched = fetch_verified(url, sha256, part, cancel, sink, options);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Success without a rename or a "done": the sink has already received "canceled".
  if (*fetched == Fetched::Canceled) return {};

  std::error_code ec;
  // Replaces an existing destination. If it fails, the verified temporary file stays for another
  // attempt.
  fs::rename(part, destination, ec);
  if (ec) {
    DownloadError error{DownloadFailure::Install, util::os_error_text(ec)};
    sink(error_report(error.kind, error.text));
    return std::unexpected(std::move(error));
  }
  const uint64_t size = readable_size(destination).value_or(0);
  sink(report(DownloadState::Done, size, size));
  return {};
}

std::expected<void, DownloadError> download_file(std::string_view url, std::string_view sha256,
                                                 const fs::path& destination, const std::atomic<bool>& cancel,
                                                 const ProgressSink& sink, const DownloadOptions& options) {
  // Presence is all that is tested here: the digest of an existing destination is not computed.
  if (readable_size(destination).has_value()) return {};
  return fetch_and_install(url, sha256, destination, part_path_for(destination), cancel, sink, options);
}

std::string http_status_text(long code) {
  struct Phrase {
    long code;
    std::string_view text;
  };
  static constexpr Phrase PHRASES[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& phrase : PHRASES) {
    if (phrase.code == code) return fmt::format("{} {}", code, phrase.text);
  }
  // For example, 299 gives "299 <unknown status code>".
  return fmt::format("{} <unknown status code>", code);
}

}  // namespace zaltrin::download
