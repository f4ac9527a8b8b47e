// A TCP relay on a loopback address (127.0.0.1 unless told) to a server on 127.0.0.1, which can
// be made to stall: from then on it forwards nothing either way and keeps every connection
// open, as a network cut without a reset looks to both ends. On another loopback address it
// is the same server under another name (a certificate that names 127.0.0.1 does not name it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovag::test {

class StallingProxy {
  public:
    explicit StallingProxy(std::uint16_t targetPort, const char* listenAddress = "127.0.0.1") {
        target_.sin_family = AF_INET;
        target_.sin_port = htons(targetPort);
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (::inet_pton(AF_INET, listenAddress, &address.sin_addr) != 1 ||
            (ntohl(address.sin_addr.s_addr) >> 24) != 127 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error(std::string("StallingProxy: cannot listen on ") +
                                     listenAddress);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~StallingProxy() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) ::close(fd);
        ::close(listener_);
    }
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // From now on nothing is forwarded; connections made later are accepted and held too.
    void stall() { stalled_ = true; }

  private:
    void run() {
        // fds_ holds pairs: client, server, client, server, …
        while (!stop_) {
            std::vector<pollfd> watched{{listener_, POLLIN, 0}};
            if (!stalled_)
                for (int fd : fds_) watched.push_back({fd, POLLIN, 0});
            if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
            if (watched[0].revents & POLLIN) accept();
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP))) continue;
                const int peer = fds_[(i - 1) ^ 1];
                char buffer[16384];
                const ssize_t n = ::read(watched[i].fd, buffer, sizeof buffer);
                if (n > 0) (void)!::write(peer, buffer, static_cast<std::size_t>(n));
            }
        }
    }
    void accept() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(server, reinterpret_cast<const sockaddr*>(&target_), sizeof target_) != 0) {
            ::close(client);
            ::close(server);
            return;
        }
        fds_.push_back(client);
        fds_.push_back(server);
    }

    sockaddr_in target_{};
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fds_;
    std::atomic<bool> stalled_{false}, stop_{false};
    std::thread thread_;
};

}  // namespace ovag::test
