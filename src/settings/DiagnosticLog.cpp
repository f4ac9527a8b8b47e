#include "settings/DiagnosticLog.h"

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/DateTime.h"
#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "platform/Host.h"

namespace ovag {
namespace {

// Threads of one process write whole lines, never interleaved parts of them.
std::mutex logMutex;

// Moves the full log aside. When that fails the old content is dropped, so the log always
// goes on growing from an empty file instead of stopping at the limit.
void archive(const std::string& log, const std::string& target) {
    if (std::rename(log.c_str(), target.c_str()) == 0) return;
    const int err = errno;
    if (std::FILE* f = std::fopen(log.c_str(), "wb")) {
        const std::string note = dateToText(DateTime::now()) + " " + timeToText(DateTime::now()) +
                                 " Archiviazione del log in " + target +
                                 " non riuscita: " + std::strerror(err) + "\r\n";
        std::fwrite(note.data(), 1, note.size(), f);
        std::fclose(f);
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
    std::FILE* f = std::fopen(log.c_str(), "ab");
    if (!f) throw IoError("Cannot open the log " + log + ": " + std::strerror(errno));
    const bool written = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) throw IoError("Cannot write the log " + log);
}

}  // namespace ovag
