/*
 * Delivers blocked Unix signals through a non-blocking signalfd that a QSocketNotifier watches, so
 * the handler runs from the event loop of the constructing thread. The constructor blocks the
 * signals before opening the descriptor. The destructor drops the notifier before closing that
 * descriptor.
 */
#include "service/SignalWatcher.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ovag::service {
namespace {

sigset_t setOf(std::initializer_list<int> signalNumbers) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signalNumbers) sigaddset(&set, s);
    return set;
}

}  // namespace

void blockSignals(std::initializer_list<int> signalNumbers) {
    const sigset_t set = setOf(signalNumbers);
    if (const int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
        throw std::system_error(err, std::generic_category(), "pthread_sigmask");
    }
}

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers,
                             std::function<void(int)> handler)
    : handler_(std::move(handler)) {
    // Blocking first keeps the signals queued for the descriptor instead of taking their default
    // action.
    blockSignals(signalNumbers);
    const sigset_t set = setOf(signalNumbers);
    fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { readPending(); });
}

SignalWatcher::~SignalWatcher() {
    notifier_.reset();
    ::close(fd_);
}

void SignalWatcher::readPending() {
    signalfd_siginfo info{};
    // Drains every queued signal on each activation; once the queue is empty, the non-blocking
    // read fails and the loop ends.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        handler_(static_cast<int>(info.ssi_signo));
    }
}

}  // namespace ovag::service
