/*
 * Answers the web view's requests for both URL schemes. App requests are served at once from the
 * embedded asset table. Asset requests are packed into a job, answered on a detached thread and
 * handed back to the main thread, or answered in place if no thread starts. Both paths end in
 * respond, which gives WebKit a stream, a status and headers. A file's bytes flow through
 * SliceStream, which owns the descriptor and ends where the requested range ends.
 */
#include "shell/schemes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "shell/asset_files.h"
#include "shell/main_thread.h"
#include "util/threads.h"

namespace zaltrin::shell {

namespace {

// ---- a read-only stream over a byte range of an open file -------------------------------------------
// WebKit reads a response stream until its end, so a partial answer needs a stream that ends where the
// range ends. Reads run on GIO's worker threads (the default asynchronous read).

struct SliceStream {
  // Must stay first: GObject treats a pointer to the instance as a pointer to its parent.
  GInputStream parent;
  // Owned by the stream; -1 when there is nothing to close.
  int fd;
  // Position in the file of the next read, counted from the start of the file.
  guint64 offset;
  // Bytes of the range still to be read; 0 means the end of the stream.
  guint64 remaining;
};

struct SliceStreamClass {
  GInputStreamClass parent_class;
};

// Also declares slice_stream_init and slice_stream_class_init, defined below, and
// slice_stream_parent_class, which slice_finalize needs.
G_DEFINE_TYPE(SliceStream, slice_stream, G_TYPE_INPUT_STREAM)

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                  GError** error) {
  auto* self = reinterpret_cast<SliceStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->remaining == 0) return 0;
  // Never reads past the range: with 100 bytes remaining, a request for 8192 asks for 100.
  gsize want = count < self->remaining ? count : static_cast<gsize>(self->remaining);
  for (;;) {
    // pread takes the position from the stream, so the descriptor's own file position does not
    // matter.
    ssize_t n = pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the calls that build the error may change errno.
      int err = errno;
      g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), std::strerror(err));
      return -1;
    }
    // With offset 1000 and remaining 500, a read of 300 leaves 1300 and 200.
    self->offset += static_cast<guint64>(n);
    self->remaining = n == 0 ? 0 : self->remaining - static_cast<guint64>(n);  // a shrunken file ends early
    return n;
  }
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<SliceStream*>(stream);
  if (self->fd >= 0) {
    ::close(self->fd);
    // Keeps slice_finalize from closing the same number again, which may belong to another file by
    // then.
    self->fd = -1;
  }
  return TRUE;
}

// Closes the descriptor if slice_close has not, then lets the parent class release its part.
void slice_finalize(GObject* object) {
  auto* self = reinterpret_cast<SliceStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(slice_stream_parent_class)->finalize(object);
}

void slice_stream_class_init(SliceStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
}

void slice_stream_init(SliceStream* self) {
  // GObject fills a new instance with zeros, and 0 is a valid descriptor, so "none" has to be set
  // explicitly.
  self->fd = -1;
}

// Takes ownership of fd.
GInputStream* slice_stream_new(int fd, guint64 offset, guint64 length) {
  auto* self = static_cast<SliceStream*>(g_object_new(slice_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

// ---- responses -----------------------------------------------------------------------------------------

void respond(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, int status,
             const char* reason, std::string_view content_type, SoupMessageHeaders* headers) {
  // The caller keeps its own reference to the stream and drops it after respond returns.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  // A string_view need not end in a null character, which the C calls below rely on.
  std::string type(content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());  // also visible to fetch()
  webkit_uri_scheme_response_set_http_headers(response, headers);       // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The host must match exactly; a URI that cannot be parsed, or has no host, is refused.
bool is_localhost(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* host = g_uri_get_host(parsed);
  bool ok = host && std::strcmp(host, "localhost") == 0;
  g_uri_unref(parsed);
  return ok;
}

// Lives on the heap because requests arrive long after register_schemes has returned.
struct AppSchemeData {
  std::span<const AssetRecord> table;
};

void on_app_request(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const AppSchemeData*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string key = path && *path ? path : "/";
  // An empty path and "/" both lead to the start page.
  if (key == "/") key = "/index.html";
  std::optional<std::string> body;
  // A request for another host skips the lookup and gets the same 404 as a missing asset.
  if (is_localhost(request)) body = asset_bytes(data->table, key);
  bool found = body.has_value();
  if (!found) body = "Not Found";
  // Copies the bytes, so the stream does not depend on body, which ends with this function.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  respond(request, stream, static_cast<gint64>(body->size()), found ? 200 : 404, found ? "OK" : "Not Found",
          found ? mime_type_for(key) : "text/plain", nullptr);
  g_object_unref(stream);
}

// One asset:// request: the file is opened and checked on a thread of its own (a file on a hung mount
// must not freeze the window); the answer is handed to WebKit on the main thread.
struct AssetJob {
  WebKitURISchemeRequest* request;  // one reference, dropped when the answer is given
  // Borrowed, so it must outlive the detached thread that reads it.
  const AssetScope* scope;
  std::string encoded_path;
  std::string range;
};

void finish_asset_request(WebKitURISchemeRequest* request, AssetAnswer answer) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  GInputStream* stream;
  if (answer.fd >= 0) {
    // The descriptor passes from the answer to the stream, which closes it from here on.
    stream = slice_stream_new(answer.release_fd(), answer.offset, answer.length);
  } else {
    GBytes* bytes = g_bytes_new(answer.text.data(), answer.text.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  respond(request, stream, static_cast<gint64>(answer.length), answer.status, answer.reason.c_str(),
          answer.content_type, headers);
  g_object_unref(stream);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer user_data) {
  // Stands in for the real scope when the host is wrong. It is static because the thread may still
  // use it after this handler returns.
  static const AssetScope nothing;
  const auto* scope = static_cast<const AssetScope*>(user_data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Drops only the leading slash: "/%2Ftmp%2Fa" becomes "%2Ftmp%2Fa", still encoded.
  std::string_view encoded = path && path[0] == '/' ? std::string_view(path + 1) : std::string_view();
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range = request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  AssetJob job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), is_localhost(request) ? scope : &nothing,
               std::string(encoded), range ? range : ""};
  // Shared so that the job is still here for the fallback below when no thread starts.
  auto shared_job = std::make_shared<AssetJob>(std::move(job));
  auto started = util::start_detached("asset", [shared_job] {
    auto answer = std::make_shared<AssetAnswer>(
        answer_asset_request(*shared_job->scope, shared_job->encoded_path, shared_job->range));
    // The request's reference travels with the raw pointer and is dropped on the main thread after
    // the answer.
    post_to_main([request = shared_job->request, answer] {
      finish_asset_request(request, std::move(*answer));
      g_object_unref(request);
    });
  });
  if (!started) {
    // No thread to spare: the answer is made here rather than never.
    finish_asset_request(
        shared_job->request,
        answer_asset_request(*shared_job->scope, shared_job->encoded_path, shared_job->range));
    g_object_unref(shared_job->request);
  }
}

}  // namespace

void register_schemes(WebKitWebContext* context, std::span<const AssetRecord> table,
                      const AssetScope& scope) {
  auto* app_data = new AppSchemeData{table};
  webkit_web_context_register_uri_scheme(context, APP_SCHEME, on_app_request, app_data,
                                         [](gpointer p) { delete static_cast<AppSchemeData*>(p); });
  // No destroy function is given, since the scope belongs to the caller.
  webkit_web_context_register_uri_scheme(context, ASSET_SCHEME, on_asset_request,
                                         const_cast<AssetScope*>(&scope), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {APP_SCHEME, ASSET_SCHEME}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && std::strcmp(scheme, APP_SCHEME) == 0 && host && std::strcmp(host, "localhost") == 0;
  g_uri_unref(parsed);
  return ok;
}

}  // namespace zaltrin::shell
