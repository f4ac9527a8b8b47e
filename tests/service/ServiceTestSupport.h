// Shared pieces of the service tests: the process's Qt application, a job factory that records
// what the worker ran, settings and tokens written into a temporary application directory, and
// the lines of the diagnostic log.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/TempDir.h"
#include "base/TextFile.h"
#include "platform/Host.h"
#include "settings/FileCrypt.h"
#include "sync/SyncJob.h"

namespace ovag::test {

// The one QCoreApplication of the test process, made on the main thread and kept to the end.
inline void ensureApplication() {
    static int argc = 1;
    static char name[] = "test_service";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    (void)app;
}

// Work handed to the main thread's event loop, from any thread. A queue under a mutex that the
// loop polls, rather than Qt's cross-thread calls: those synchronise inside the Qt library,
// where ThreadSanitizer cannot see it, and it would report the hand-over as a race.
class MainThreadTasks {
  public:
    MainThreadTasks() {
        ensureApplication();
        poll_.setInterval(1);
        QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { runPending(); });
        poll_.start();
    }

    // Runs `fn` on the main thread, later.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
    }
    // From a worker: runs `fn` on the main thread and waits until it has run.
    void postAndWait(std::function<void()> fn) {
        std::promise<void> done;
        post([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

  private:
    void runPending() {
        std::deque<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(tasks_);
        }
        for (auto& task : ready) task();
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    QTimer poll_;
};

// Records every job the worker ran; `body` (set before the service starts) runs inside each.
class RecordingJobs : public SyncJobFactory {
  public:
    using Body = std::function<void(int pass, const SyncJobRequest&, const std::atomic<bool>&)>;
    Body body;

    std::unique_ptr<SyncJob> create() override { return std::make_unique<Job>(*this); }

    std::vector<SyncJobRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int passes() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(requests_.size());
    }
    // The most jobs that ever ran at the same time.
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }

  private:
    class Job : public SyncJob {
      public:
        explicit Job(RecordingJobs& owner) : owner_(owner) {}
        void run(const SyncJobRequest& request, const std::atomic<bool>& stop) override {
            int pass = 0;
            {
                std::lock_guard lock(owner_.mutex_);
                owner_.requests_.push_back(request);
                pass = static_cast<int>(owner_.requests_.size());
                owner_.mostAtOnce_ = std::max(owner_.mostAtOnce_, ++owner_.running_);
            }
            struct Leave {
                RecordingJobs& o;
                ~Leave() {
                    std::lock_guard lock(o.mutex_);
                    --o.running_;
                }
            } leave{owner_};
            if (owner_.body) owner_.body(pass, request, stop);
        }

      private:
        RecordingJobs& owner_;
    };

    mutable std::mutex mutex_;
    std::vector<SyncJobRequest> requests_;
    int running_ = 0;
    int mostAtOnce_ = 0;
};

// The settings file with exactly this XML text, enciphered as the service reads it.
inline void writeSettingsXml(const TempDir& dir, const std::string& xml) {
    std::istringstream in(xml);
    TFileCrypt::ScriviFile(dir.file("ZazariSync.cpd"), in);
}

// SyncGoogle.ini with a section for this computer holding `code` (no key when empty).
inline void writeTokens(const TempDir& dir, const std::string& code,
                        const std::string& computer = platform::computerName()) {
    std::string text = "[" + computer + "]\r\nTokenType=Bearer\r\n";
    if (!code.empty()) text += "AuthorizationCode=" + code + "\r\n";
    writeFileAtomically(dir.file("SyncGoogle.ini"), text + "\r\n", 0600);
}

// The messages of the diagnostic log, without their date and time.
inline std::vector<std::string> logMessages(const TempDir& dir) {
    std::vector<std::string> messages;
    const auto text = readWholeFile(dir.file("ZazariSync.log"));
    if (!text) return messages;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find("\r\n", start);
        if (end == std::string::npos) end = text->size();
        const std::string line = text->substr(start, end - start);
        // "dd/mm/yyyy hh.nn.ss message"
        const std::size_t second = line.find(' ', line.find(' ') + 1);
        messages.push_back(second == std::string::npos ? line : line.substr(second + 1));
        start = end + 2;
    }
    return messages;
}

inline int countContaining(const std::vector<std::string>& lines, const std::string& part) {
    int n = 0;
    for (const std::string& l : lines) n += l.find(part) != std::string::npos ? 1 : 0;
    return n;
}

}  // namespace ovag::test
