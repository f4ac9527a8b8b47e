// The diagnostic log ZazariSync.log in the application directory: one line per entry,
// "<short date> <long time> <message>", lines ended by CR LF, opened and closed for every line
// so that other programs can read it at any time. A log larger than kLogSizeLimit bytes is
// archived before the next line. The log and its archives are owner-only (0600): they hold
// appointment texts. The log is never written through a symbolic link or a second hard link.
#pragma once

#include <cstdint>
#include <string>

namespace ovag {

inline constexpr std::int64_t kLogSizeLimit = 2048000;

// Appends one line to the log of this process's application directory. A message holding
// CR LF spans several physical lines. Raises IoError when the log cannot be written at all
// (including a link planted at its name, which is refused).
void ScriviLog(const std::string& text);
// The same, to the log of the application directory `directory` (ending in "/").
void ScriviLog(const std::string& directory, const std::string& text);

// The same, for callers that must go on whatever happens to the log: when it cannot be written
// (a link planted at its name, a full disk) the line and the reason go to standard error, the
// journal under systemd.
void ScriviLogOrStderr(const std::string& directory, const std::string& text) noexcept;

// Size in bytes; -1 when the name does not exist or is a directory.
std::int64_t DimensioneFile(const std::string& name);

// The full names of the log and of today's archive. The archive is named after today's short
// date with its "/" separators turned into "-" (a file name cannot hold "/"), then
// "_ZazariSync.log".
std::string logFileName();
std::string logArchiveName();
std::string logFileName(const std::string& directory);
std::string logArchiveName(const std::string& directory);
// Today's archive name of the file `fileName` of `directory`, as the log's archive is named.
std::string archiveName(const std::string& directory, const std::string& fileName);

// Appends `text` to `file` as the log is written (archived as `archiveAs` first when larger
// than kLogSizeLimit; owner-only; never through a link), for the files kept beside the log.
void appendToRotatedFile(const std::string& file, const std::string& archiveAs,
                         const std::string& text);

}  // namespace ovag
