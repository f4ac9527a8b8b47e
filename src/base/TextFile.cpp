#include "base/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/Errors.h"

namespace ovag {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw IoError(what + " " + path + ": " + std::strerror(err));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("Cannot open", path, errno);
    }
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read", path, errno);
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         bool forceMode) {
    struct stat st {};
    if (!forceMode && ::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string tmp = path + ".XXXXXX";
    FileDescriptor fd(::mkstemp(tmp.data()));
    if (fd.get() < 0) fail("Cannot create a file beside", path, errno);
    const auto discard = [&](const char* what) {
        const int err = errno;
        ::unlink(tmp.c_str());
        fail(what, path, err);
    };
    if (::fchmod(fd.get(), mode) != 0) discard("Cannot set the permissions of");
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            discard("Cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) discard("Cannot flush");
    if (::close(fd.release()) != 0) discard("Cannot close");
    if (::rename(tmp.c_str(), path.c_str()) != 0) discard("Cannot replace");
}

}  // namespace ovag
