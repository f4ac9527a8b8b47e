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
#include "settings/LogPriority.h"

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

// The journal has had the line already; elsewhere standard error gets it with the reason.
void notWritten(const std::string& text, const std::string& why) {
    const std::string reason = "(log not written" + (why.empty() ? "" : ": " + why) + ")";
    if (standardErrorIsJournal())
        writeToJournal(LogPriority::Error, reason);
    else
        std::fprintf(stderr, "%s %s\n", text.c_str(), reason.c_str());
}

}  // namespace

std::string logFileName(const std::string& directory) {
    return directory + "ZazariSync.log";
}

std::string archiveName(const std::string& directory, const std::string& fileName) {
    std::string date = dateToText(DateTime::now());
    std::replace(date.begin(), date.end(), '/', '-');
    return directory + date + "_" + fileName;
}

std::string logArchiveName(const std::string& directory) {
    return archiveName(directory, "ZazariSync.log");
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
    // Under systemd the journal gets every line too (journalctl -u OVAgGoogle), whatever
    // becomes of the file.
    if (standardErrorIsJournal()) writeToJournal(logPriority(text), text);
    const DateTime now = DateTime::now();
    const std::string line = dateToText(now) + " " + timeToText(now) + " " + text + "\r\n";
    appendToRotatedFile(logFileName(directory), logArchiveName(directory), line);
}

void appendToRotatedFile(const std::string& file, const std::string& archiveAs,
                         const std::string& text) {
    std::lock_guard lock(logMutex);
    if (DimensioneFile(file) > kLogSizeLimit) archive(file, archiveAs);
    // The log holds appointment texts: owner-only, and never written through a link that
    // whoever can write the directory may have planted at its name.
    FileDescriptor fd = openPrivateFileForWriting(file, OpenForWriting::Append);
    writeAll(fd.get(), text, file);
    if (::close(fd.release()) != 0) throw IoError("Cannot write the log " + file);
}

void ScriviLogOrStderr(const std::string& directory, const std::string& text) noexcept {
    try {
        ScriviLog(directory, text);
    } catch (const std::exception& e) {
        notWritten(text, e.what());
    } catch (...) {
        notWritten(text, "");
    }
}

}  // namespace ovag
