// Gives up a call to a Firebird server that takes longer than its time-out. The Firebird client
// has no read time-out of its own, and Qt's driver passes it none for connecting: a server that
// stalls (a network cut without a reset) would hold the call, and with it the pass and its lock,
// for ever. When a call outlives its deadline, a watchdog thread shuts down the connection's
// TCP socket; the blocked call then returns with the client's network error, which the pass
// logs before it serves the next database. (Closing the socket would not do: a read blocked on
// it in another thread goes on waiting; a shutdown ends it.)
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>

namespace ovag::db::internal {

// The connected TCP sockets of this process whose peer listens on `port`.
std::set<int> tcpSocketsToPort(int port);

// Armed for the life of the object: when `timeout` passes first, the sockets `sockets()` names
// at that moment are shut down. An empty function or a zero time-out arms nothing.
class ServerDeadline {
  public:
    ServerDeadline(std::function<std::set<int>()> sockets, std::chrono::seconds timeout);
    ~ServerDeadline();
    ServerDeadline(const ServerDeadline&) = delete;
    ServerDeadline& operator=(const ServerDeadline&) = delete;

    // Whether the deadline passed and the sockets were shut down.
    bool expired() const;

  private:
    std::uint64_t id_ = 0;  // 0: not armed
};

}  // namespace ovag::db::internal
