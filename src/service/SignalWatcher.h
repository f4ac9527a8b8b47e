// Unix signals delivered as ordinary events of the calling thread's Qt event loop, through a
// signalfd: the handler runs on that thread, never inside a signal handler.
#pragma once

#include <signal.h>
#include <QSocketNotifier>
#include <functional>
#include <initializer_list>
#include <memory>

namespace ovag::service {

// Blocks `signals` in the calling thread. Threads started afterwards inherit the mask, so
// call it before any thread exists: the signals then reach the process only through a
// SignalWatcher.
void blockSignals(std::initializer_list<int> signalNumbers);

class SignalWatcher {
  public:
    // Blocks the signals (see blockSignals) and calls `handler` with each one received.
    // Raises std::system_error when the signalfd cannot be created.
    SignalWatcher(std::initializer_list<int> signalNumbers, std::function<void(int)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    void readPending();

    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> handler_;
};

}  // namespace ovag::service
