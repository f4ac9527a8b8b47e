// Plain http carries Google's and the cloud's credentials (bearer tokens, passwords) readable
// by anyone on the way: it is allowed only to this computer, where tests and the demo run
// their fake servers.
#pragma once

#include <string>
#include <string_view>

namespace ovag::net {

// The host of a URL, without scheme, user information, port or brackets ("[::1]" → "::1").
std::string urlHost(std::string_view url);

// Whether `host` is this computer: "localhost" (any case, a final dot allowed), an IPv4
// address in 127.0.0.0/8, or ::1. A name is never looked up.
bool isLoopbackHost(std::string_view host);

// Whether a request to `url` would travel unencrypted to another computer: its scheme is not
// https (a URL without one is sent as plain http) and its host is not this computer.
bool travelsInClear(std::string_view url);

}  // namespace ovag::net
