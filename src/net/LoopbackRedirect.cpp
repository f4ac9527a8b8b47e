#include "net/LoopbackRedirect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ovag::net {
namespace {

using Clock = std::chrono::steady_clock;

// A request line and headers longer than this are no browser's redirect.
constexpr std::size_t kMostRequestBytes = 16 * 1024;

// Any status other than these four gets "Error" as its phrase, though the status line still
// carries the real number.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        default:
            return "Error";
    }
}

// `send` may write only part of the bytes, so this loops until all are written. `MSG_NOSIGNAL`
// turns a closed peer into an error return instead of a SIGPIPE that would end the process.
void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the browser went away: nothing more to tell it
        sent += static_cast<std::size_t>(n);
    }
}

// The request head (up to the empty line), read within `deadline`; nothing when it did not
// come whole in time.
std::optional<std::string> readHead(int fd, Clock::time_point deadline, bool& gotSomething) {
    std::string head;
    char buf[2048];
    // The remaining time is recomputed on each round, so the whole head shares one deadline. For
    // example, with a 5000 ms timeout and 3200 ms already spent, the next poll waits at most 1800
    // ms.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The size is checked only after an append, so a head can pass `kMostRequestBytes` by up
        // to one 2048-byte buffer before it is refused.
        if (left <= 0 || head.size() > kMostRequestBytes) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        // A poll result of 0 means the deadline passed with nothing to read.
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        // This is set on the first byte received. `accept` uses it to choose between answering 400
        // and closing silently.
        gotSomething = true;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

}  // namespace

LoopbackRequest::LoopbackRequest(int fd, std::string method, std::string target)
    : FFd(fd), FMethod(std::move(method)), FTarget(std::move(target)) {}

// The moved-from object is given -1, so only one of the two ever closes the descriptor.
LoopbackRequest::LoopbackRequest(LoopbackRequest&& other) noexcept
    : FFd(other.FFd), FMethod(std::move(other.FMethod)), FTarget(std::move(other.FTarget)) {
    other.FFd = -1;
}

LoopbackRequest::~LoopbackRequest() {
    if (FFd >= 0) ::close(FFd);
}

// A descriptor below 0 means the request was already answered or moved from, so a second call
// sends nothing.
void LoopbackRequest::answer(int status, const std::string& html) {
    if (FFd < 0) return;
    sendAll(FFd, "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
                     "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                     std::to_string(html.size()) +
                     "\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                     "Connection: close\r\n\r\n" +
                     html);
    ::shutdown(FFd, SHUT_WR);
    ::close(FFd);
    // After this, neither a later `answer` nor the destructor touches a descriptor number the
    // system may since have reused.
    FFd = -1;
}

LoopbackRedirectListener::LoopbackRedirectListener() {
    // Because the socket is non-blocking, `accept4` returns at once when no connection is waiting,
    // and `accept` reports that as nothing.
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port. `getsockname` then reads the chosen port back
    // into `addr`.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(FFd, 8) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // `errno` is captured before `close`, which could overwrite it.
        const std::string why = std::strerror(errno);
        ::close(FFd);
        throw std::runtime_error("cannot listen on 127.0.0.1: " + why);
    }
    FPort = ntohs(addr.sin_port);
}

LoopbackRedirectListener::~LoopbackRedirectListener() {
    ::close(FFd);
}

std::string LoopbackRedirectListener::redirectUri() const {
    return "http://127.0.0.1:" + std::to_string(FPort) + "/";
}

std::optional<LoopbackRequest> LoopbackRedirectListener::accept(std::chrono::milliseconds timeout) {
    // The accepted socket gets only `SOCK_CLOEXEC`. `readHead` bounds each `recv` with a poll
    // against the deadline.
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    bool gotSomething = false;
    const std::optional<std::string> head = readHead(fd, Clock::now() + timeout, gotSomething);
    // "GET /?… HTTP/1.1"
    std::string method, target;
    if (head) {
        // For "GET /?code=x HTTP/1.1": sp1 = 3 and sp2 = 12, which gives the method "GET" and the
        // target "/?code=x".
        const std::string line = head->substr(0, head->find("\r\n"));
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        // A first line with fewer than two spaces leaves the target empty, and the request is then
        // refused below.
        if (sp2 != std::string::npos) {
            method = line.substr(0, sp1);
            target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        }
    }
    // The request is built before the check so that its destructor closes the socket on the
    // refusing path too.
    LoopbackRequest request(fd, method, target);
    if (target.empty()) {
        // A connection that sent no bytes at all is closed without any answer.
        if (gotSomething) request.answer(400, "<!DOCTYPE html><title>400</title>Bad Request");
        return std::nullopt;
    }
    return request;
}

}  // namespace ovag::net
