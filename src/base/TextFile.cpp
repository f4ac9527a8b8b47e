/*
 * Wraps POSIX calls to read a file whole, to replace one through a temporary file and a rename,
 * and to open one for writing only after checking that it is a regular file with a single name,
 * reached without a link. FileDescriptor owns each descriptor, so every early throw closes it.
 * Both write paths hand the file to the directory's owner when running as root. Every failure
 * becomes an IoError carrying the operation, the path and the strerror text.
 */
#include "base/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "base/Errors.h"

namespace ovag {
namespace {

// The error number comes in as an argument, so a caller can pass one saved before later calls
// overwrite errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
    throw IoError(what + " " + path + ": " + std::strerror(err));
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Self-assignment is skipped; otherwise the descriptor would be closed and then kept as if still
// open.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool fileExists(const std::string& path) {
    struct stat st {};
    // Because stat follows links, a symbolic link to a regular file counts, while a directory, a
    // device or a missing path all give false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> readWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file means nullopt; a permission or other error throws, so callers can
        // tell absence from failure.
        if (errno == ENOENT) return std::nullopt;
        fail("Cannot open", path, errno);
    }
    std::string content;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            fail("Cannot read", path, errno);
        }
        if (n == 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

void giveToDirectoryOwner(int fd, const std::string& path) {
    // Only root can give a file away, so any other account returns here at once.
    if (::geteuid() != 0) return;
    const std::size_t slash = path.find_last_of('/');
    // The trailing slash is kept: for "/x" the directory is "/", which an empty prefix would not
    // name.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat dir {
    }, file{};
    if (::stat(directory.c_str(), &dir) != 0 || ::fstat(fd, &file) != 0) return;
    // When owner and group already match there is nothing to do; the fchown result is discarded on
    // purpose.
    if (file.st_uid == dir.st_uid && file.st_gid == dir.st_gid) return;
    (void)!::fchown(fd, dir.st_uid, dir.st_gid);
}

void writeAll(int fd, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop resumes at the first byte not yet
        // written.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write", path, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode,
                         bool forceMode) {
    // lstat: the bits of a symbolic link (0777) are not the file's.
    struct stat st {};
    // Without forceMode, an existing regular file keeps its permission and special bits (the 07777
    // mask) in place of the given mode.
    if (!forceMode && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 07777;

    // mkostemp creates the file with O_EXCL: a name planted beside is never opened.
    std::string tmp = path + ".XXXXXX";
    // mkostemp fills in the XXXXXX of tmp in place, so tmp then names the file actually created.
    FileDescriptor fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0) fail("Cannot create a file beside", path, errno);
    // From here on any failure unlinks the temporary file and rethrows, so nothing is left beside
    // path.
    try {
        giveToDirectoryOwner(fd.get(), path);
        // mkostemp creates the file with mode 0600; fchmod on the descriptor sets the wanted bits,
        // and the umask does not apply to it.
        if (::fchmod(fd.get(), mode) != 0) fail("Cannot set the permissions of", path, errno);
        writeAll(fd.get(), content, path);
        // The data is flushed before the rename, so the name never points to contents not yet on
        // disk.
        if (::fsync(fd.get()) != 0) fail("Cannot flush", path, errno);
        // release hands the descriptor to this close so the destructor does not close it a second
        // time, while an error from close is still reported.
        if (::close(fd.release()) != 0) fail("Cannot close", path, errno);
        // rename replaces a symbolic link at `path` itself, never the file it points to.
        if (::rename(tmp.c_str(), path.c_str()) != 0) fail("Cannot replace", path, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

FileDescriptor openPrivateFileForWriting(const std::string& path, OpenForWriting how, mode_t mode) {
    // O_NONBLOCK: a FIFO planted in the file's place must not hang the open; it is refused
    // below like any file that is not regular.
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK |
                      (how == OpenForWriting::Append ? O_APPEND : 0);
    // `mode` only takes effect when open creates the file; an existing file gets it through the
    // fchmod below.
    FileDescriptor fd(::open(path.c_str(), flags, mode));
    if (fd.get() < 0) {
        // errno is saved because the lstat below may overwrite it.
        const int err = errno;
        struct stat found {};
        // After a failed open, lstat tells a link (refused by O_NOFOLLOW) or a FIFO or device
        // apart, for a clearer message. A directory or an absent path falls through to the
        // strerror message.
        if (::lstat(path.c_str(), &found) == 0) {
            if (S_ISLNK(found.st_mode))
                throw IoError("Refused to write " + path +
                              ": it is a symbolic link, and links are never followed here");
            if (!S_ISREG(found.st_mode) && !S_ISDIR(found.st_mode))
                throw IoError("Refused to write " + path + ": not a regular file");
        }
        fail("Cannot open", path, err);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail("Cannot examine", path, errno);
    // Checks the file that was actually opened, not whatever the name leads to now.
    if (!S_ISREG(st.st_mode)) throw IoError("Refused to write " + path + ": not a regular file");
    if (st.st_nlink != 1)
        throw IoError("Refused to write " + path +
                      ": the file has another name (a hard link), so the write could land "
                      "outside this directory");
    giveToDirectoryOwner(fd.get(), path);
    // fchmod runs only when the bits differ from `mode`.
    if ((st.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0)
        fail("Cannot set the permissions of", path, errno);
    // Back to blocking writes for a regular file (O_NONBLOCK has no effect on them anyway).
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Emptying comes after every check, so a refused file is never truncated; this is why O_TRUNC
    // is not in the open flags.
    if (how == OpenForWriting::Truncate && ::ftruncate(fd.get(), 0) != 0)
        fail("Cannot empty", path, errno);
    return fd;
}

}  // namespace ovag
