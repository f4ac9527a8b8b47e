#include "service/SimpleTimer.h"

namespace ovag::service {

TSimpleTimer::TSimpleTimer(int intervalMs, std::function<void()> onTimer)
    : onTimer_(std::move(onTimer)) {
    // Precise: a coarse timer may fire a few percent early, and the interval is a promise
    // to the databases' users.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { onTimer_(); });
}

void TSimpleTimer::setInterval(int ms) {
    timer_.setInterval(ms);
}

void TSimpleTimer::setEnabled(bool enabled) {
    if (!enabled) {
        timer_.stop();
    } else if (!timer_.isActive()) {
        timer_.start();
    }
}

}  // namespace ovag::service
