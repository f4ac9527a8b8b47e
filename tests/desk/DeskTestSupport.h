// Driving modal dialogs in tests: a job runs on a worker thread (as in the tool) while the test
// serves the GUI thread, and actions wait for the dialog they are meant for.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/DialogMessages.h"

namespace ovag::test {

// Runs `job` on a worker thread and serves the GUI thread until it ends (a minute, then its
// dialogs are closed).
inline void runOnWorker(const std::function<void()>& job) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        job();
        done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(done) << "the job did not end: its dialogs are closed";
    // A job left waiting for a dialog would hang the test: every dialog is cancelled.
    while (!done) {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    worker.join();
}

// Once a modal dialog of type T is the active one, runs `act` on it (from the GUI thread's
// event loop, the dialog's own). Gives up after ten seconds, leaving the dialog to whoever
// closes it.
template <typename T>
void whenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        T* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
        if (dialog == nullptr && clock->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        if (dialog) act(dialog);
    });
    timer->start(10);
}

// Messages and questions of a dialog, recorded; questions answered with `answer`.
struct RecordedMessages {
    std::vector<std::string> shown;
    std::vector<std::string> asked;
    bool answer = true;

    ui::DialogMessages port() {
        return {[this](const std::string& t) { shown.push_back(t); },
                [this](const std::string& t) {
                    asked.push_back(t);
                    return answer;
                }};
    }
};

}  // namespace ovag::test
