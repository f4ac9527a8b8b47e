// Whether a server accepts TCP connections, tried before a request is sent so that an
// unreachable service costs a short, bounded wait instead of a request's full time-out.
#pragma once

#include <chrono>
#include <string>

namespace ovag::net {

// Whether a TCP connection to host and port of `url` opens within `timeout`. The URL may name
// a scheme (the default port is 80 for "http", else 443), user information, a bracketed IPv6
// host, a path, query or fragment; every address the host resolves to is tried, all within the
// one `timeout`. False when the URL names no host or the name does not resolve.
bool tcpReachable(const std::string& url, std::chrono::milliseconds timeout);

}  // namespace ovag::net
