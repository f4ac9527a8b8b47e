/*
 * Decides whether a URL would carry credentials unencrypted off this computer. `urlHost` strips a
 * URL down to its bare host, and `isLoopbackHost` judges that host by its text alone.
 * `travelsInClear` joins a case-insensitive https check with the loopback test.
 */
#include "net/PlainHttpPolicy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace ovag::net {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

std::string urlHost(std::string_view url) {
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos)
        url.remove_prefix(scheme + 3);
    // Path, query and fragment are cut first, so an "@" inside them is never taken for user
    // information.
    url = url.substr(0, url.find_first_of("/?#"));
    // "user:password@host": the host is what follows the last "@".
    if (const std::size_t at = url.rfind('@'); at != std::string_view::npos)
        url.remove_prefix(at + 1);
    if (url.starts_with('[')) {
        const std::size_t close = url.find(']');
        return std::string(url.substr(1, close == std::string_view::npos ? close : close - 1));
    }
    return std::string(url.substr(0, url.find(':')));
}

bool isLoopbackHost(std::string_view host) {
    const std::string name = lower(host);
    if (name == "localhost" || name == "localhost.") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return ::inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool travelsInClear(std::string_view url) {
    return !lower(url.substr(0, 8)).starts_with("https://") && !isLoopbackHost(urlHost(url));
}

}  // namespace ovag::net
