// The reachability check against loopback ports: the host and port taken from every form of
// URL the configuration may hold, and the answers for a listening and a closed port.
#include "net/TcpReach.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "LoopbackServer.h"
#include "support/Ports.h"

namespace ovag::net {
namespace {

constexpr std::chrono::milliseconds kTimeout{3000};

// `pattern` with "{open}" replaced by a listening port and "{closed}" by one nobody listens on.
std::string withPorts(std::string pattern, int open, int closed) {
    for (const auto& [mark, port] :
         {std::pair{std::string("{open}"), open}, std::pair{std::string("{closed}"), closed}}) {
        if (const auto at = pattern.find(mark); at != std::string::npos)
            pattern.replace(at, mark.size(), std::to_string(port));
    }
    return pattern;
}

TEST(TcpReach, HostAndPortComeFromEveryFormOfUrl) {
    const test::LoopbackServer server;
    const int closed = ovag::test::closedPort();
    const struct {
        const char* url;
        bool reached;
    } cases[] = {
        {"http://127.0.0.1:{open}/api/", true},
        {"https://127.0.0.1:{open}", true},               // the port given, not the scheme's
        {"127.0.0.1:{open}/api/", true},                  // no scheme
        {"http://127.0.0.1:{open}?a=1", true},            // query right after the port
        {"http://127.0.0.1:{open}#top", true},            // fragment right after the port
        {"http://user:se:cret@127.0.0.1:{open}/", true},  // user information is not the host
        {"http://127.0.0.1:{open}/a@b", true},  // an "@" in the path is no user information
        {"http://[127.0.0.1]:{open}/", true},   // bracketed host
        {"http://localhost:{open}/", true},     // a name, resolved
        {"http://127.0.0.1:{closed}/api/", false},
        {"http:///api/", false},               // no host
        {"http://user@:{open}/", false},       // user information, then no host
        {"http://[127.0.0.1:{open}/", false},  // bracket never closed
    };
    for (const auto& c : cases) {
        const std::string url = withPorts(c.url, server.port(), closed);
        EXPECT_EQ(tcpReachable(url, kTimeout), c.reached) << url;
    }
}

}  // namespace
}  // namespace ovag::net
