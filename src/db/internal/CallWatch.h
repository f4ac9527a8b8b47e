// Gives up a client call that outlives its time-out. A thread of the session's own waits
// beside the calls; when one has been waiting for the whole time-out it asks the client to
// cancel it (`cancel(false)`: Firebird's fb_cancel_raise, which a live server answers at once
// by ending the statement with an error), and when the call still has not returned after a
// short grace, it asks again with `cancel(true)` (fb_cancel_abort: the client closes that
// attachment's link, which ends a call blocked on a server that answers nothing). Only that
// session is touched. Once expired, the session is to be given up.
//
// The hot path (callStarts/callEnds around every client call) is two atomic stores; the
// thread wakes at most once per time-out while calls go on, and sleeps while none runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ovag::db::internal {

class CallWatch {
  public:
    using Clock = std::chrono::steady_clock;
    // A zero or negative time-out watches nothing.
    CallWatch(std::chrono::milliseconds timeout, std::chrono::milliseconds grace,
              std::function<void(bool abort)> cancel);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    void callStarts();
    void callEnds() { inCall_.store(false); }
    // The time-out passed during a call and the call was cancelled.
    bool expired() const { return expired_.load(); }

    // Marks a client call for the life of the object.
    class Call {
      public:
        explicit Call(CallWatch& watch) : watch_(watch) { watch_.callStarts(); }
        ~Call() { watch_.callEnds(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

      private:
        CallWatch& watch_;
    };

  private:
    void run();

    const std::chrono::milliseconds timeout_;
    const std::chrono::milliseconds grace_;
    const std::function<void(bool)> cancel_;
    std::atomic<Clock::rep> callStart_{0};
    std::atomic<bool> inCall_{false};
    std::atomic<bool> watching_{false};
    std::atomic<bool> expired_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace ovag::db::internal
