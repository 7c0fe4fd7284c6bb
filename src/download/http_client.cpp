/*
 * Builds a libcurl easy handle for each request and runs a blocking GET on it, handing the body on
 * as it arrives. http_get takes its handle from build_http_client and attaches a BodyTransfer on
 * its own stack, whose write callback checks the status, enforces the size limit and feeds the
 * consumer. Failures come from two places, the callback's record and the result of
 * curl_easy_perform; the record is read first, since a callback that stops the transfer shows up
 * in libcurl only as a generic write error.
 */
#include "download/http_client.h"

#include <fmt/format.h>

#include <mutex>

#include "platform/proxy.h"

namespace zaltrin::download {
namespace {

// Runs ahead of the first libcurl use on both paths here, the easy handle and the URL parser.
// Threads that arrive together wait until the one initialisation has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Pushes the body of one GET into the consumer; the first block (or the end of an empty body) is where
// the status is looked at.
class BodyTransfer {
 public:
  BodyTransfer(CURL* curl, const GetOptions& options, const BodyConsumer& consume)
      : curl_(curl), options_(options), consume_(consume) {}

  // libcurl takes a plain function pointer, so the object travels as the CURLOPT_WRITEDATA
  // pointer. It must stay at the same address until curl_easy_perform returns.
  static size_t on_write(char* data, size_t size, size_t count, void* self) {
    return static_cast<BodyTransfer*>(self)->write_block(data, size * count);
  }

  // The failure the callbacks saw.
  const std::optional<GetError>& failure() const { return failure_; }

  // A complete answer without a body is only looked at now.
  std::optional<GetError> check_empty_answer() {
    // Without a body libcurl never calls on_write, so an empty 404 would otherwise count as
    // success.
    if (!response_seen_) check_response();
    return failure_;
  }

 private:
  // Returning a count other than size makes libcurl abort; each return of 0 here leaves its reason
  // in failure_ first.
  size_t write_block(const char* data, size_t size) {
    if (!response_seen_ && !check_response()) return 0;
    received_ += size;
    // Counted before the consumer sees the block, so the one that crosses the limit is not
    // delivered. With a limit of 10, blocks of 6 and 6 bytes deliver the first and fail at 12;
    // exactly 10 bytes pass.
    if (options_.max_body_bytes && received_ > *options_.max_body_bytes) {
      failure_ = GetError{GetFailure::Transfer,
                          fmt::format("the answer is larger than {} bytes", *options_.max_body_bytes)};
      return 0;
    }
    if (!consume_(std::string_view(data, size), total_)) {
      failure_ = GetError{GetFailure::Consumer, {}};
      return 0;
    }
    return size;
  }

  // Sees the final answer's status, because libcurl does not pass on the bodies of redirects it
  // follows.
  bool check_response() {
    response_seen_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      failure_ = GetError{GetFailure::Transfer, fmt::format("HTTP {}", http_status_text(status))};
      return false;
    }
    // libcurl reports -1 for an unknown length, which leaves total_ empty; an announced 0 is still
    // a known total.
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) total_ = static_cast<uint64_t>(length);
    return true;
  }

  CURL* curl_;
  // Held by reference, like the consumer below: both must outlive the transfer.
  const GetOptions& options_;
  const BodyConsumer& consume_;
  bool response_seen_ = false;
  uint64_t received_ = 0;
  std::optional<uint64_t> total_;
  std::optional<GetError> failure_;
};

}  // namespace

std::expected<Curl, std::string> build_http_client(std::string_view url, const DownloadOptions& options,
                                                   Schemes schemes) {
  init_curl_once();
  Curl curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("failed to build the HTTP client"));
  CURL* c = curl.get();
  // A string_view need not end in a null byte, which libcurl expects. libcurl copies the string,
  // so this local may end with the function.
  const std::string address(url);
  // A request that starts over https stays on it: no redirect leads down to plain http.
  const bool https_only = schemes == Schemes::HttpsOnly || address_scheme(url).value_or("") == "https";
  const char* allowed = https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, USER_AGENT);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowed);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(CONNECT_TIMEOUT.count() * 1000));
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe with requests running
  // on several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(DOWNLOAD_BLOCK_BYTES));
  // Less than a byte a second over the whole limit: the transfer has stalled.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  if (!options.test_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options.test_ca_file.c_str());
  // libcurl reads the proxy environment variables itself, and CURLOPT_PROXY would override them,
  // so the desktop's proxy is set only when the environment names none.
  if (!platform::environment_names_proxy()) {
    if (auto proxy = platform::desktop_proxy_for(url)) curl_easy_setopt(c, CURLOPT_PROXY, proxy->c_str());
  }
  return curl;
}

std::expected<std::string, std::string> address_scheme(std::string_view address) {
  init_curl_once();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return std::unexpected(std::string("out of memory"));
  const std::string text(address);
  // With no flags the parser does not guess a scheme: "example.com/a" is an error rather than
  // http.
  if (const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(code)));
  char* scheme = nullptr;
  if (const CURLUcode code = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0); code != CURLUE_OK)
    return std::unexpected(std::string(curl_url_strerror(code)));
  // The string belongs to libcurl's allocator, so it is copied and then released with curl_free.
  std::string result(scheme);
  curl_free(scheme);
  return result;
}

std::expected<void, GetError> http_get(std::string_view url, const GetOptions& options,
                                       const BodyConsumer& consume) {
  auto failed = [url](std::string reason) {
    return std::unexpected(GetError{GetFailure::Transfer, fmt::format("{}: {}", url, reason)});
  };
  auto client = build_http_client(url, options.download, options.schemes);
  if (!client) return failed(std::move(client.error()));
  CURL* curl = client->get();

  BodyTransfer transfer(curl, options, consume);
  // Starts empty so that an untouched buffer can be told from a detailed message;
  // curl_easy_strerror then supplies the text.
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BodyTransfer::on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  const CURLcode code = curl_easy_perform(curl);
  auto failure = transfer.failure();
  // A refused redirect ends the transfer before any body: the client's reason, not the redirect's status.
  if (!failure && code != CURLE_OK)
    return failed(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  if (!failure) failure = transfer.check_empty_answer();
  if (!failure) return {};
  // Passed on without the address prefix, keeping the text empty for the caller.
  if (failure->kind == GetFailure::Consumer) return std::unexpected(std::move(*failure));
  return failed(std::move(failure->text));
}

std::expected<std::string, GetError> http_get_text(std::string_view url, const GetOptions& options) {
  std::string body;
  // Blocks gathered before a failure are dropped with body; memory use is bounded only if
  // max_body_bytes is set.
  auto fetched = http_get(url, options, [&body](std::string_view block, std::optional<uint64_t>) {
    body.append(block);
    return true;
  });
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return body;
}

}  // namespace zaltrin::download
