/*
 * Finds a loopback TCP port with no listener. Binding to port 0 lets the system pick a free port,
 * getsockname reads it back, and the socket is closed without ever listening.
 */
#include "support/Ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ovag::test {

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // Port 0 in addr asks for any free port; getsockname then overwrites addr with the one chosen.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
    // errno is saved before close, which could change it.
    const int error = errno;
    ::close(fd);
    if (!bound) throw std::runtime_error(std::string("no loopback port: ") + std::strerror(error));
    return ntohs(addr.sin_port);
}

}  // namespace ovag::test
