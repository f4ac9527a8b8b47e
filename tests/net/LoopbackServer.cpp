/*
 * Implements the two loopback test servers. LoopbackServer wraps an httplib::Server: its
 * constructor registers one recording lambda for every method and path, binds a free port, starts
 * the listening thread and waits until it runs, and its destructor stops and joins that thread.
 * RawRecorder uses bare sockets: its constructor opens a listener on a kernel-chosen port and
 * starts serve(), which handles one connection at a time, and its destructor shuts the listener
 * down so accept returns. In both classes a mutex guards the recorded list, and requests() returns
 * a copy.
 */
#include "LoopbackServer.h"
#include "support/ListenThread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace ovag::net::test {
namespace {

// Builds the address in network byte order. Port 0 lets the kernel pick a free port.
sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Reads back the port the kernel assigned after binding to port 0.
int boundPort(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(addr.sin_port);
}

// Opens a TCP socket listening on a free loopback port.
int openListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    return fd;
}

// The value of Content-Length in a request head, 0 when absent.
size_t contentLength(const std::string& head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(head.substr(at + 17));
}

}  // namespace

LoopbackServer::LoopbackServer(Handler handler, std::unique_ptr<httplib::Server> server,
                               bool keepAlive)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()),
      handler_(std::move(handler)) {
    // The request is recorded under the lock before the handler runs, so it is kept even if the
    // handler blocks. The handler runs outside the lock, so a slow handler does not stall
    // requests().
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(
                {req.method, req.path, req.body, req.headers, req.params, req.remote_port});
        }
        if (handler_) {
            handler_(req, res);
        } else {
            res.set_content("ok", "text/plain");
        }
    };
    // Keep-alive connections close after 1 s idle; otherwise each connection closes after a single
    // request.
    if (keepAlive) {
        server_->set_keep_alive_timeout(1);
    } else {
        server_->set_keep_alive_max_count(1);
    }
    // The ".*" pattern matches every path, so every request of these five methods is recorded.
    server_->Get(".*", record);
    server_->Post(".*", record);
    server_->Put(".*", record);
    server_->Patch(".*", record);
    server_->Delete(".*", record);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the loopback server");
    thread_ = ovag::test::listenInBackground(*server_);
    // Polls for up to about 5 s until the listening thread reports it is running.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::hostPort() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackServer::url(const std::string& path) const {
    return "http://" + hostPort() + path;
}

std::vector<ReceivedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// listener_ is declared before port_, so the socket exists before its port is read.
RawRecorder::RawRecorder() : listener_(openListener()), port_(boundPort(listener_)) {
    thread_ = std::thread([this] { serve(); });
}

// Shutdown makes the blocked accept fail, so serve() returns and the join can finish.
RawRecorder::~RawRecorder() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    thread_.join();
    ::close(listener_);
}

std::vector<std::string> RawRecorder::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawRecorder::serve() {
    for (;;) {
        const int conn = ::accept(listener_, nullptr, nullptr);
        if (conn < 0) return;
        std::string data;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        for (;;) {
            // The head end is found once, then reading goes on until the body is complete. For
            // example, with a blank line at offset 100 and "Content-Length: 15", it needs 100 + 4
            // + 15 = 119 bytes.
            if (headEnd == std::string::npos) headEnd = data.find("\r\n\r\n");
            if (headEnd != std::string::npos &&
                data.size() >= headEnd + 4 + contentLength(data.substr(0, headEnd + 2)))
                break;
            const ssize_t n = ::recv(conn, buffer, sizeof buffer, 0);
            // When the peer closes or recv fails, whatever arrived so far is recorded.
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(data);
        }
        // Content-Length 2 matches "ok", and "Connection: close" tells the client not to reuse the
        // connection. MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE.
        static const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(conn);
    }
}

}  // namespace ovag::net::test
