// Servers on 127.0.0.1 for the request component's tests: an httplib server that records what
// it receives, and a bare socket server that records the raw bytes of each request.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovag::net::test {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    httplib::Params params;
    int remotePort = 0;
};

// An httplib server (plain or TLS) on a free loopback port, served by its own thread from
// construction to destruction. Every request is recorded, then answered by `handler`
// (default: 200 "ok"). The server closes each connection after its reply unless `keepAlive`
// (kept-alive connections hold up the server's stop for its keep-alive time-out, 1 s here).
class LoopbackServer {
  public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer(Handler handler = {}, std::unique_ptr<httplib::Server> server = nullptr,
                            bool keepAlive = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "127.0.0.1:PORT"
    std::string hostPort() const;
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string& path) const;
    std::vector<ReceivedRequest> requests() const;

  private:
    std::unique_ptr<httplib::Server> server_;
    Handler handler_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
};

// Accepts connections one at a time, reads one request from each (head and Content-Length
// body), records its bytes exactly as they came, and answers 200 "ok" with Connection: close.
class RawRecorder {
  public:
    RawRecorder();
    ~RawRecorder();
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    int port() const { return port_; }
    std::vector<std::string> requests() const;

  private:
    void serve();

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace ovag::net::test
