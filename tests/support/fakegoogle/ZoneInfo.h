// UTC offsets of IANA zones read from the system's TZif files (/usr/share/zoneinfo), with the
// file's closing POSIX rule for times past its last transition. Touches no process-wide state
// (TZ, tzset), so it is safe beside code that calls localtime in other threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovag::fakegoogle {

// Seconds east of UTC in `zone` at `unixSeconds`; nothing when the zone is unknown.
std::optional<long> zoneOffset(const std::string& zone, std::int64_t unixSeconds);

}  // namespace ovag::fakegoogle
