#pragma once
// The proxy for an outgoing HTTP(S) request. The environment's variables (https_proxy, no_proxy, ...)
// come first and are read by the HTTP client itself; only when none is set is the desktop's network
// setting asked (GIO's proxy resolver).
#include <optional>
#include <string>
#include <string_view>

namespace zaltrin::platform {

// Whether any of the proxy variables the HTTP client reads is set (and not empty).
bool environment_names_proxy();

// The desktop's proxy for url as an address the HTTP client understands ("http://host:port",
// "socks5://host:port"); none for a direct connection or a proxy kind the client cannot use.
// May block while the desktop's resolver works (a PAC script): call it on the downloading thread.
std::optional<std::string> desktop_proxy_for(std::string_view url);

}  // namespace zaltrin::platform
