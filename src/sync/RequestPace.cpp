/*
 * Spaces out the starts of requests across threads. waitTurn claims a start slot under the mutex,
 * moving the shared next-free time on by the interval. It then sleeps until that slot through
 * sleepUnlessStopped, which checks the stop flag at least every 50 ms.
 */
#include "sync/RequestPace.h"

#include <algorithm>
#include <thread>

namespace ovag {

bool sleepUnlessStopped(std::chrono::milliseconds delay, const std::atomic<bool>* stop) {
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        if (stop != nullptr && stop->load()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - now, std::chrono::milliseconds(50)));
    }
}

bool RequestPace::waitTurn(std::chrono::milliseconds interval, const std::atomic<bool>* stop) {
    std::chrono::steady_clock::time_point start;
    {
        // Each caller takes the next free start at once, then waits for it outside the lock.
        std::lock_guard lock(FMutex);
        // Two callers arriving together with a 120 ms interval: the first starts now and the
        // second at now+120; a slot in the past gives a negative wait, which returns at once.
        start = std::max(FNext, std::chrono::steady_clock::now());
        FNext = start + interval;
    }
    return sleepUnlessStopped(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  start - std::chrono::steady_clock::now()),
                              stop);
}

}  // namespace ovag
