// Instants as milliseconds since 1970-01-01T00:00:00Z, and the texts the fake Google server reads
// and writes: RFC 3339 date-times, all-day dates and local times in an IANA zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovag::fakegoogle {

using Millis = std::int64_t;

// Any RFC 3339 date-time: "2024-01-15T10:30:00Z", "…00.000z", "…00.5+01:00", "…00-05:30";
// the 'T' and 'Z' in either case. Nothing when the text is not one.
std::optional<Millis> parseRfc3339(std::string_view text);

// "YYYY-MM-DD" as days since 1970-01-01.
std::optional<std::int64_t> parseDate(std::string_view text);
std::string formatDate(std::int64_t days);

// "YYYY-MM-DDTHH:MM:SS.mmmZ", the form of `created` and `updated`.
std::string formatUtcMillis(Millis instant);

// "YYYY-MM-DDTHH:MM:SS+02:00", the instant as a wall time of `zone` with its offset then.
std::string formatInZone(Millis instant, const std::string& zone);

// The offset of `zone` from UTC at `instant`, in seconds east.
long zoneOffsetAt(Millis instant, const std::string& zone);

// The instant when the wall clock of `zone` shows `wall` (a wall time counted like an instant).
Millis fromWallTime(Millis wall, const std::string& zone);

// The instant when the day `days` starts (local midnight) in `zone`.
inline Millis startOfDayInZone(std::int64_t days, const std::string& zone) {
    return fromWallTime(days * 86'400'000, zone);
}

// The calendar fields of a wall time (or of an instant, read as UTC), and back.
struct CivilTime {
    std::int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime civilTime(Millis wall);
Millis wallMillis(const CivilTime& t);

// Whether the system's time zone database knows `zone` ("Europe/Rome", "UTC", …). An unknown
// zone counts as UTC in the functions above.
bool isKnownZone(const std::string& zone);

}  // namespace ovag::fakegoogle
