// The fake's notion of now: the real time, or a time set by a test, moved on by test calls.
#pragma once

#include "TimeText.h"

#include <atomic>
#include <chrono>
#include <optional>

namespace ovag::fakegoogle {

class FakeClock {
  public:
    Millis now() const {
        const Millis base = frozen_ ? frozenAt_.load() : realNow();
        return base + offset_.load();
    }
    // From now on the clock stands at `instant` until moved on.
    void freezeAt(Millis instant) {
        offset_ = 0;
        frozenAt_ = instant;
        frozen_ = true;
    }
    void advance(std::chrono::milliseconds by) { offset_ += by.count(); }

  private:
    static Millis realNow() {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    std::atomic<bool> frozen_{false};
    std::atomic<Millis> frozenAt_{0};
    std::atomic<Millis> offset_{0};
};

}  // namespace ovag::fakegoogle
