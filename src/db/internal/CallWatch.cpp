#include "db/internal/CallWatch.h"

namespace ovag::db::internal {

CallWatch::CallWatch(std::chrono::milliseconds timeout, std::chrono::milliseconds grace,
                     std::function<void(bool abort)> cancel)
    : timeout_(timeout), grace_(grace), cancel_(std::move(cancel)) {
    if (timeout_.count() > 0) thread_ = std::thread([this] { run(); });
}

CallWatch::~CallWatch() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void CallWatch::callStarts() {
    callStart_.store(Clock::now().time_since_epoch().count());
    inCall_.store(true);
    if (!thread_.joinable() || watching_.load()) return;
    {
        std::lock_guard lock(mutex_);
        watching_.store(true);
    }
    wake_.notify_one();
}

void CallWatch::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!watching_.load() || expired_.load()) {
            wake_.wait(lock);
            continue;
        }
        const Clock::rep started = callStart_.load();
        const Clock::time_point deadline = Clock::time_point(Clock::duration(started)) + timeout_;
        if (Clock::now() < deadline) {
            wake_.wait_until(lock, deadline);
            continue;
        }
        if (!inCall_.load()) {
            // Idle: sleep until the next call says so. A call that started meanwhile has seen
            // watching_ still set and not woken this thread, so look once more.
            watching_.store(false);
            if (inCall_.load()) watching_.store(true);
            continue;
        }
        // The call has waited the whole time-out.
        expired_.store(true);
        cancel_(false);
        const bool returned = wake_.wait_for(lock, grace_, [&] {
            return stop_ || !inCall_.load() || callStart_.load() != started;
        });
        if (!returned) cancel_(true);
    }
}

}  // namespace ovag::db::internal
