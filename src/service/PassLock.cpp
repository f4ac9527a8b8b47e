#include "service/PassLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/Errors.h"
#include "base/TextFile.h"

namespace ovag::service {

bool PassLock::tryAcquire() {
    if (FFd >= 0) return true;
    const int fd = ::open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw IoError("Cannot open the lock file " + FPath + ": " + std::strerror(errno));
    // The pid is written into it below: a second name planted by whoever can write the
    // directory (a hard link to another file) would have that file emptied.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1) {
        ::close(fd);
        throw IoError("Refused the lock file " + FPath +
                      ": not a regular file of its own (a device, FIFO or hard link)");
    }
    giveToDirectoryOwner(fd, FPath);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return false;
        throw IoError("Cannot lock " + FPath + ": " + std::strerror(err));
    }
    // Removed and made anew between open and flock (a stopping service clears it): this lock
    // is on a file nobody else will look at.
    struct stat mine {
    }, named{};
    if (::fstat(fd, &mine) != 0 || ::stat(FPath.c_str(), &named) != 0 ||
        mine.st_ino != named.st_ino || mine.st_dev != named.st_dev) {
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::write(fd, pid.data(), pid.size());
    FFd = fd;
    return true;
}

bool PassLock::acquireWithin(std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (tryAcquire()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PassLock::heldElsewhere(const std::string& path) {
    // Read-only and never created: asking must change nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops a shared lock taken here
    return held;
}

void PassLock::release() {
    if (FFd < 0) return;
    ::flock(FFd, LOCK_UN);
    ::close(FFd);
    FFd = -1;
}

}  // namespace ovag::service
