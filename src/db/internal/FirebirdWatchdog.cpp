/*
 * Keeps one process-wide watchdog thread that shuts down (SHUT_RDWR) the sockets of each deadline
 * that passes, and tells ServerDeadline objects whether theirs did. Each ServerDeadline registers
 * a socket-listing function and a deadline under a fresh id, and its destructor removes both the
 * armed entry and any expired mark. The armed and expired records share one mutex. The thread
 * rescans all entries whenever it wakes, then sleeps until the earliest remaining deadline.
 */
#include "db/internal/FirebirdWatchdog.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace ovag::db::internal {

std::set<int> tcpSocketsToPort(int port) {
    std::set<int> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return out;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and ".." and any name that strtol does not consume entirely.
        if (end == entry->d_name || *end != '\0') continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        // Fails for descriptors that are not sockets, which leaves only stream sockets.
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 ||
            type != SOCK_STREAM)
            continue;
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // Fails for sockets with no peer, such as listening or unconnected ones.
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer),
                          &peerLength) != 0)
            continue;
        // Other address families keep -1, so they never match a real port.
        int peerPort = -1;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        if (peerPort == port) out.insert(static_cast<int>(fd));
    }
    ::closedir(dir);
    return out;
}

namespace {

// One thread for the process, started at the first armed call, waiting for the earliest
// deadline. It is never stopped: it sleeps while nothing is armed and ends with the process.
class Watchdog {
  public:
    static Watchdog& instance() {
        static Watchdog* w = new Watchdog;  // never destroyed: its thread outlives static objects
        return *w;
    }

    std::uint64_t arm(std::function<std::set<int>()> sockets,
                      std::chrono::steady_clock::time_point deadline) {
        std::lock_guard lock(mutex_);
        // Pre-increment starts ids at 1, so 0 keeps meaning "not armed".
        const std::uint64_t id = ++lastId_;
        armed_[id] = {deadline, std::move(sockets)};
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        // Wakes the thread so it can recompute the earliest deadline if this one is sooner.
        wake_.notify_one();
        return id;
    }

    // Once it returns, the sockets of `id` are not touched: a shutdown in progress ends first.
    void disarm(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        armed_.erase(id);
        expired_.erase(id);
    }

    bool expired(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        return expired_.contains(id);
    }

  private:
    struct Armed {
        std::chrono::steady_clock::time_point deadline;
        std::function<std::set<int>()> sockets;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            auto earliest = std::chrono::steady_clock::time_point::max();
            for (auto it = armed_.begin(); it != armed_.end();) {
                if (it->second.deadline <= now) {
                    // `sockets()` and the shutdown run under the mutex, so disarm waits for them
                    // to finish.
                    for (const int fd : it->second.sockets()) ::shutdown(fd, SHUT_RDWR);
                    expired_.insert(it->first);
                    // Removing the entry means each deadline fires at most once.
                    it = armed_.erase(it);
                } else {
                    earliest = std::min(earliest, it->second.deadline);
                    ++it;
                }
            }
            if (earliest == std::chrono::steady_clock::time_point::max()) {
                // Nothing is armed, so the thread sleeps until arm notifies it; spurious wakes
                // only cause a harmless rescan.
                wake_.wait(lock);
            } else {
                wake_.wait_until(lock, earliest);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::uint64_t, Armed> armed_;
    std::set<std::uint64_t> expired_;
    std::uint64_t lastId_ = 0;
    bool started_ = false;
};

}  // namespace

ServerDeadline::ServerDeadline(std::function<std::set<int>()> sockets,
                               std::chrono::seconds timeout) {
    // With an empty function or a zero or negative timeout, id_ stays 0: expired() is false and
    // the destructor does nothing.
    if (!sockets || timeout.count() <= 0) return;
    id_ = Watchdog::instance().arm(std::move(sockets), std::chrono::steady_clock::now() + timeout);
}

ServerDeadline::~ServerDeadline() {
    if (id_) Watchdog::instance().disarm(id_);
}

bool ServerDeadline::expired() const {
    // Short-circuits, so an unarmed object never touches the watchdog.
    return id_ && Watchdog::instance().expired(id_);
}

}  // namespace ovag::db::internal
