#include "settings/DiagnosticLog.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/DateTime.h"
#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "base/TextFile.h"
#include "platform/Host.h"

namespace ovag {
namespace {

// Threads of one process write whole lines, never interleaved parts of them.
std::mutex logMutex;

// Moves the full log aside. When that fails the old content is dropped, so the log always
// goes on growing from an empty file instead of stopping at the limit.
void archive(const std::string& log, const std::string& target) {
    // rename moves a symbolic link planted at the log's name, never the file behind it.
    if (std::rename(log.c_str(), target.c_str()) == 0) {
        try {
            // A log of an earlier version may have been readable by others: its archive is not.
            openPrivateFileForWriting(target, OpenForWriting::Append);
        } catch (const IoError&) {
        }
        return;
    }
    const int err = errno;
    try {
        const FileDescriptor fd = openPrivateFileForWriting(log, OpenForWriting::Truncate);
        writeAll(fd.get(),
                 dateToText(DateTime::now()) + " " + timeToText(DateTime::now()) +
                     " Archiviazione del log in " + target +
                     " non riuscita: " + std::strerror(err) + "\r\n",
                 log);
    } catch (const IoError&) {
        // The next line's open says why the log cannot be written.
    }
}

}  // namespace

std::string logFileName(const std::string& directory) {
    return directory + "ZazariSync.log";
}

std::string logArchiveName(const std::string& directory) {
    std::string date = dateToText(DateTime::now());
    std::replace(date.begin(), date.end(), '/', '-');
    return directory + date + "_ZazariSync.log";
}

std::string logFileName() {
    return logFileName(platform::applicationDirectory());
}

std::string logArchiveName() {
    return logArchiveName(platform::applicationDirectory());
}

std::int64_t DimensioneFile(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

void ScriviLog(const std::string& text) {
    ScriviLog(platform::applicationDirectory(), text);
}

void ScriviLog(const std::string& directory, const std::string& text) {
    const DateTime now = DateTime::now();
    const std::string line = dateToText(now) + " " + timeToText(now) + " " + text + "\r\n";
    const std::string log = logFileName(directory);

    std::lock_guard lock(logMutex);
    if (DimensioneFile(log) > kLogSizeLimit) archive(log, logArchiveName(directory));
    // The log holds appointment texts: owner-only, and never written through a link that
    // whoever can write the directory may have planted at its name.
    FileDescriptor fd = openPrivateFileForWriting(log, OpenForWriting::Append);
    writeAll(fd.get(), line, log);
    if (::close(fd.release()) != 0) throw IoError("Cannot write the log " + log);
}

void ScriviLogOrStderr(const std::string& directory, const std::string& text) noexcept {
    try {
        ScriviLog(directory, text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s (log not written: %s)\n", text.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "%s (log not written)\n", text.c_str());
    }
}

}  // namespace ovag
