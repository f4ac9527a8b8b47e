// Waits, on a thread of its own, for the agenda tables' change signals (db/ChangeSignals.h) of
// the databases the last passes served: a Firebird database's events as they come, on an
// attachment of the watch's own; a MySQL database's change counts every `checkEvery`, on a
// connection kept open. Each table found changed is handed to `changed` on the watch's thread
// (the owner carries it to its own). A database that cannot be watched is logged once and
// tried again a minute later; the timer's full pass still serves it meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync/WatchedDatabases.h"

namespace ovag::service {

class ChangeWatch {
  public:
    using Changed = std::function<void(const std::string& path, const std::string& table)>;
    ChangeWatch(std::chrono::milliseconds checkEvery, Changed changed);
    // Stops the thread: returns once it has ended.
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // What to watch from now on (the tables whose `signals` is set); a database watched
    // already with the same tables goes on as it was.
    void watch(const std::vector<WatchedDatabase>& databases);
    // The tables whose signals are being waited for now (their database reached).
    std::size_t tablesWatched() const { return tablesWatched_.load(); }

    struct Target;  // internal: one database being watched

  private:
    void run();
    void wake();

    const std::chrono::milliseconds checkEvery_;
    const Changed changed_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool posted_ = false;  // a Firebird database answered
    bool replaced_ = false;
    std::vector<WatchedDatabase> wanted_;
    std::atomic<std::size_t> tablesWatched_{0};
    std::thread thread_;
};

}  // namespace ovag::service
