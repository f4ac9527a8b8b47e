// Whole-file reads, atomic whole-file writes, and files opened for writing that an intruder
// cannot redirect.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>
#include <string_view>

namespace ovag {

// The bytes of a file; nullopt when it does not exist. Raises IoError when it exists but
// cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content`: written to a new temporary file beside it (created
// exclusively, so a name planted there is never written through), flushed, then renamed over
// it, so that readers see the old or the new file, never half of one. A symbolic link at
// `path` is replaced, never followed. An existing regular file keeps its permission bits unless
// `forceMode`; a new one gets `mode`. Written by root, the file belongs to the directory's owner
// (giveToDirectoryOwner). Raises IoError.
void writeFileAtomically(const std::string& path, const std::string& content, mode_t mode = 0644,
                         bool forceMode = false);

bool fileExists(const std::string& path);

// Closes a descriptor on every path out of a scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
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

enum class OpenForWriting { Append, Truncate };

// Opens `path` for writing, creating it when absent, as a file of this directory only: never
// through a symbolic link, never a device or FIFO, never a file with a second name (a hard
// link planted by whoever can write the directory would lead the write elsewhere). The file's
// permission bits become `mode` whatever they were; opened by root, it belongs to the
// directory's owner (giveToDirectoryOwner). Raises IoError saying why it was refused.
FileDescriptor openPrivateFileForWriting(const std::string& path, OpenForWriting how,
                                         mode_t mode = 0600);

// When this process runs as root, gives the file open as `fd` (named `path`) to the owner of
// its directory if that is another account: the service may run as its own user (install
// --user), and a file an administrator's command (run as root) created or replaced there would
// otherwise lock it out. Does nothing for other processes; a failure is not an error.
void giveToDirectoryOwner(int fd, const std::string& path);

// Writes all of `bytes` to `fd`. Raises IoError naming `path`.
void writeAll(int fd, std::string_view bytes, const std::string& path);

}  // namespace ovag
