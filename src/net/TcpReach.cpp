/*
 * Tells whether a server accepts TCP connections. It parses scheme, host and port out of a URL and
 * resolves the host. It then tries a non-blocking connect to each resolved address in order until
 * one succeeds, with all attempts sharing one deadline.
 */
#include "net/TcpReach.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/Text.h"

namespace ovag::net {

bool tcpReachable(const std::string& url, std::chrono::milliseconds timeout) {
    std::string rest = url;
    // 443 stays the port for a URL without a scheme and for any scheme other than http.
    std::string port = "443";
    const std::size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        if (lowerAscii(rest.substr(0, scheme)) == "http") port = "80";
        rest.erase(0, scheme + 3);
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string::npos) rest.erase(0, at + 1);
    std::string host = rest;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return false;
        host = rest.substr(1, close - 1);
        // For "[::1]:8080": close = 4 and the size 10 exceeds 6, so the port is "8080". A bare
        // "[::1]:" keeps the default port.
        if (rest.size() > close + 2 && rest[close + 1] == ':') port = rest.substr(close + 2);
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string::npos) {
        host = rest.substr(0, colon);
        // A trailing colon with no digits, as in "host:", keeps the default port.
        if (colon + 1 < rest.size()) port = rest.substr(colon + 1);
    }
    if (host.empty()) return false;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool reached = false;
    for (const addrinfo* a = found; a && !reached; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // A connect on a non-blocking socket can still complete at once, as it may on loopback.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            reached = true;
        } else if (errno == EINPROGRESS) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLOUT, 0};
            // Writability means the connect finished, either way, and `SO_ERROR` tells which. Once
            // the deadline has passed, later addresses get no wait.
            if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                reached =
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
        }
        ::close(fd);
    }
    // The address list is freed on every path that got past resolution.
    freeaddrinfo(found);
    return reached;
}

}  // namespace ovag::net
