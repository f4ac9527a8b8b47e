// The diagnostic log ZazariSync.log in the application directory: one line per entry,
// "<short date> <long time> <message>", lines ended by CR LF, opened and closed for every line
// so that other programs can read it at any time. A log larger than kLogSizeLimit bytes is
// archived before the next line.
#pragma once

#include <cstdint>
#include <string>

namespace ovag {

inline constexpr std::int64_t kLogSizeLimit = 2048000;

// Appends one line to the log of this process's application directory. A message holding
// CR LF spans several physical lines. Raises IoError when the log cannot be written at all.
void ScriviLog(const std::string& text);
// The same, to the log of the application directory `directory` (ending in "/").
void ScriviLog(const std::string& directory, const std::string& text);

// Size in bytes; -1 when the name does not exist or is a directory.
std::int64_t DimensioneFile(const std::string& name);

// The full names of the log and of today's archive. The archive is named after today's short
// date with its "/" separators turned into "-" (a file name cannot hold "/"), then
// "_ZazariSync.log".
std::string logFileName();
std::string logArchiveName();
std::string logFileName(const std::string& directory);
std::string logArchiveName(const std::string& directory);

}  // namespace ovag
