#pragma once
// The HTTP client every request of the program goes through: libcurl with the house settings (user
// agent, redirects, timeouts, certificates, the proxy of the environment or the desktop), and a plain GET
// whose body is handed over block by block, for callers that check what they fetch themselves.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "download/download_file.h"

namespace zaltrin::download {

using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// HttpOrHttps: http or https, except that a request starting over https stays on https (no redirect
// to plain http). HttpsOnly: https from the first hop on.
enum class Schemes { HttpOrHttps, HttpsOnly };

// A client for one request to url: at most MAX_REDIRECTS redirects, every hop (the first included) over
// the schemes allowed, never from https down to http; CONNECT_TIMEOUT, and an abort once the transfer
// has received nothing for options.stall_limit (libcurl's "Operation too slow. ..."), no other bound;
// HTTP/1.1; certificates verified.
[[nodiscard]] std::expected<Curl, std::string> build_http_client(std::string_view url,
                                                                 const DownloadOptions& options,
                                                                 Schemes schemes = Schemes::HttpOrHttps);

// The scheme of an absolute address in lower case ("https"), or the URL parser's message.
[[nodiscard]] std::expected<std::string, std::string> address_scheme(std::string_view address);

// How long the updater's requests may go without receiving a byte before they are aborted.
inline constexpr std::chrono::seconds STALL_LIMIT{30};

struct GetOptions {
  Schemes schemes = Schemes::HttpsOnly;
  // A body longer than this fails the request ("the answer is larger than N bytes").
  std::optional<uint64_t> max_body_bytes;
  // The client's: the test certificate, and the stall limit, past which a server that accepts the
  // request and then sends nothing fails it with the client's text ("Operation too slow. ...").
  DownloadOptions download;
};

// Receives each block of the body as it arrives, with the length the server announced (none without
// one). Answering false stops the request.
using BodyConsumer = std::function<bool(std::string_view block, std::optional<uint64_t> total)>;

enum class GetFailure {
  Transfer,  // the client, the connection, the status, a refused scheme or redirect, the size limit
  Consumer,  // the consumer answered false
};

struct GetError {
  GetFailure kind = GetFailure::Transfer;
  std::string text;  // "<url>: <reason>"; empty for Consumer (the consumer knows why it stopped)
};

// One GET of url; a status outside 2xx fails with "HTTP <code> <phrase>". Blocks the calling thread.
[[nodiscard]] std::expected<void, GetError> http_get(std::string_view url, const GetOptions& options,
                                                     const BodyConsumer& consume);

// http_get into memory.
[[nodiscard]] std::expected<std::string, GetError> http_get_text(std::string_view url,
                                                                 const GetOptions& options);

}  // namespace zaltrin::download
