// How the engine paces and repeats its requests to Google.
//
// Google counts requests per user and minute (600 by default) and answers a burst above it
// with 403 rateLimitExceeded or 429; it answers 500 and 503 when it is busy, and a connection
// may drop. A request that met one of these is sent again after a wait that doubles each time
// (with a random part, so that several installations do not come back together), or after the
// wait Google named in Retry-After; at most `attempts` sendings and `waitBudget` of waiting in
// all, so that a pass never hangs on a Google that stays away. Sending again is safe for every
// request the engine makes: reads change nothing, an insert names its event id (a second one
// is answered 409), a change sets the same fields, a deletion answered 404 or 410 is done.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>

namespace ovag {

struct RequestPolicy {
    int attempts = 4;                              // sendings of one request at most
    std::chrono::milliseconds firstDelay{1'000};   // the wait before the second sending
    std::chrono::milliseconds maxDelay{16'000};    // no single wait is longer
    std::chrono::milliseconds waitBudget{45'000};  // waiting for one request, in all
    // At least this long between the starts of two requests: 120 ms keeps a long pass at 500
    // requests a minute, below the per-user quota. 0: no pacing.
    std::chrono::milliseconds minInterval{120};
    // A change (insert, patch, delete) that takes longer is given up. Shorter than the service's
    // wait for a pass at a stop (30 s), so that a change on its way finishes, with its record
    // in the agenda, before the process ends; reads are abandoned at once instead.
    std::chrono::milliseconds writeTimeout{20'000};
};

// The pace of one process's requests: the minimum interval between their starts, shared by
// every pass the process runs (the quota is Google's count per minute, not per pass).
class RequestPace {
  public:
    // Waits until `interval` has passed since the previous request began, then marks this
    // one's start. Gives up early (false) when `stop` turns true.
    bool waitTurn(std::chrono::milliseconds interval, const std::atomic<bool>* stop);

  private:
    std::mutex FMutex;
    std::chrono::steady_clock::time_point FNext{};
};

// Sleeps `delay`, waking every few milliseconds to look at `stop`; false when it turned true.
bool sleepUnlessStopped(std::chrono::milliseconds delay, const std::atomic<bool>* stop);

}  // namespace ovag
