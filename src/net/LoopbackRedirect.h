// The receiving end of an authorisation redirect to this computer: a listener on 127.0.0.1 at
// a port the system chooses, named in the request as its redirect_uri. The browser that shows
// Google's page brings Google's answer there as a plain HTTP GET, which is answered with a short
// page. Loopback only: nothing outside this computer can reach it.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace ovag::net {

// One request a browser made to the listener, answered once.
class LoopbackRequest {
  public:
    LoopbackRequest(int fd, std::string method, std::string target);
    ~LoopbackRequest();
    LoopbackRequest(LoopbackRequest&& other) noexcept;
    LoopbackRequest& operator=(LoopbackRequest&&) = delete;
    LoopbackRequest(const LoopbackRequest&) = delete;

    const std::string& method() const { return FMethod; }
    // As the browser sent it: "/?state=…&code=…".
    const std::string& target() const { return FTarget; }
    // Sends `status` with an HTML page and closes the connection.
    void answer(int status, const std::string& html);

  private:
    int FFd;
    std::string FMethod;
    std::string FTarget;
};

class LoopbackRedirectListener {
  public:
    // Raises std::runtime_error when no port can be had.
    LoopbackRedirectListener();
    ~LoopbackRedirectListener();
    LoopbackRedirectListener(const LoopbackRedirectListener&) = delete;
    LoopbackRedirectListener& operator=(const LoopbackRedirectListener&) = delete;

    int port() const { return FPort; }
    // "http://127.0.0.1:PORT/"
    std::string redirectUri() const;
    // Readable (poll) when a browser connects.
    int descriptor() const { return FFd; }
    // Takes a connection waiting to be accepted and reads its request line and headers within
    // `timeout`. Nothing when none was waiting, or it sent no readable request in time (it is
    // answered 400 when it sent something, and closed).
    std::optional<LoopbackRequest> accept(std::chrono::milliseconds timeout);

  private:
    int FFd = -1;
    int FPort = 0;
};

}  // namespace ovag::net
