// One pass at a time across every process of an installation (the daemon, `once`, a second
// daemon started by mistake): an advisory lock (flock) on the lock file ZazariSync.pid, held for
// the whole pass. The kernel drops it when the process ends, however it ends, so a crash never
// leaves the service locked out.
#pragma once

#include <chrono>
#include <string>

namespace ovag::service {

class PassLock {
  public:
    explicit PassLock(std::string path) : FPath(std::move(path)) {}
    ~PassLock() { release(); }
    PassLock(const PassLock&) = delete;
    PassLock& operator=(const PassLock&) = delete;

    // Takes the lock unless another process (or another PassLock) holds it; true when held
    // (also when this one held it already). The file is created owner-only, never through a
    // symbolic link, and holds this process's id while locked. Raises IoError when the file
    // cannot be opened.
    bool tryAcquire();
    // Tries until `wait` has passed; true when held.
    bool acquireWithin(std::chrono::milliseconds wait);
    void release();
    // Whether a process holds the lock of `path` now (a pass runs), asked without taking or
    // creating anything; false when the file is absent or cannot be opened.
    static bool heldElsewhere(const std::string& path);
    bool held() const { return FFd >= 0; }
    const std::string& path() const { return FPath; }

  private:
    std::string FPath;
    int FFd = -1;
};

}  // namespace ovag::service
