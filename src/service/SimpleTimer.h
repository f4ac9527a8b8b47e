// The scheduling timer: an interval in milliseconds, enabled or not, and a callback run on the
// thread that owns the timer (the service's main thread) each time the interval elapses.
#pragma once

#include <QTimer>
#include <functional>

namespace ovag::service {

class TSimpleTimer {
  public:
    TSimpleTimer(int intervalMs, std::function<void()> onTimer);
    TSimpleTimer(const TSimpleTimer&) = delete;
    TSimpleTimer& operator=(const TSimpleTimer&) = delete;

    int interval() const { return timer_.interval(); }
    // A new interval applies from now when the timer is enabled.
    void setInterval(int ms);

    bool enabled() const { return timer_.isActive(); }
    // Enabling starts a full interval; enabling an enabled timer changes nothing.
    void setEnabled(bool enabled);

  private:
    QTimer timer_;
    std::function<void()> onTimer_;
};

}  // namespace ovag::service
