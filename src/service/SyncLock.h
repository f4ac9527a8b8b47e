// SyncLock: held from the moment a pass is launched until its worker has ended. The tick takes
// it on the main thread and the end of the pass releases it, so it is a flag under a mutex
// rather than a mutex: any thread may release it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace ovag::service {

class TSyncLock {
  public:
    void acquire() {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [this] { return !held_; });
        take();
    }
    bool tryAcquire() {
        std::lock_guard lock(mutex_);
        if (held_) return false;
        take();
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        freed_.notify_one();
    }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // How many times it has been taken since it was created.
    long acquisitions() const {
        std::lock_guard lock(mutex_);
        return acquisitions_;
    }

  private:
    void take() {
        held_ = true;
        ++acquisitions_;
    }

    mutable std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
    long acquisitions_ = 0;
};

}  // namespace ovag::service
