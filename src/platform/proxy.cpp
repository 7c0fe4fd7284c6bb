#include "platform/proxy.h"

#include <gio/gio.h>

#include <array>
#include <cstdlib>

namespace zaltrin::platform {

bool environment_names_proxy() {
  // The names libcurl reads (never upper-case HTTP_PROXY); no_proxy alone names no proxy.
  static constexpr std::array<const char*, 5> NAMES{"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                                    "ALL_PROXY"};
  for (const char* name : NAMES) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<std::string> desktop_proxy_for(std::string_view url) {
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  if (resolver == nullptr) return std::nullopt;
  const std::string uri(url);
  GError* error = nullptr;
  gchar** proxies = g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (proxies == nullptr) return std::nullopt;
  std::string first = proxies[0] != nullptr ? proxies[0] : "";
  g_strfreev(proxies);

  // GIO names a SOCKS proxy of unknown version "socks://"; version 5 is what desktops configure.
  if (first.starts_with("socks://")) return "socks5://" + first.substr(8);
  for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://"}) {
    if (first.starts_with(scheme)) return first;
  }
  return std::nullopt;  // "direct://" or a kind the client cannot use
}

}  // namespace zaltrin::platform
