// The computer's time-zone record: the bias and the two yearly transitions, in the shape the
// time conversions work with. Built from the POSIX TZ rule of the process's zone ($TZ, a zone
// name looked up in the system's zoneinfo or a rule written out, else /etc/localtime, whose
// TZif file ends with the rule).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovag::platform {

// A transition: with year 0 a yearly rule — the `day`-th (1..5, 5 = last) weekday `dayOfWeek`
// (0 = Sunday) of `month` at the given local time; month 0 means "no transition".
struct SystemTime {
    int year = 0, month = 0, dayOfWeek = 0, day = 0;
    int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// UTC = local time + bias (minutes); the extra bias of standard or daylight time is added.
struct TimeZoneInformation {
    int bias = 0;
    std::string standardName;
    SystemTime standardDate;
    int standardBias = 0;
    std::string daylightName;
    SystemTime daylightDate;
    int daylightBias = 0;
};

enum class TimeZoneId { Unknown = 0, Standard = 1, Daylight = 2 };

struct ZoneRecord {
    TimeZoneInformation info;
    TimeZoneId id = TimeZoneId::Unknown;  // Unknown: the zone has no daylight time
};

// Parses a POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3". Rules given as Julian days
// (Jn, n) cannot be held by the record and give a zone without daylight time. nullopt for a
// text that is not a rule.
std::optional<ZoneRecord> zoneFromPosixRule(std::string_view rule);

// The zone of a TZif file (its closing rule); nullopt when unreadable or without a rule.
std::optional<ZoneRecord> zoneFromTzifFile(const std::string& path);

// The process's zone record, or the one set by setTimeZoneOverride. Falls back to UTC when no
// zone can be read. Shared, not copied: a pass asks for it at every conversion.
std::shared_ptr<const ZoneRecord> currentTimeZone();
// Pins the zone (tests, or a deployment that wants a fixed zone); nullopt removes the pin.
void setTimeZoneOverride(std::optional<ZoneRecord> zone);

// A zone by name ("Europe/Rome") from the system's zoneinfo, or a POSIX rule; throws
// std::runtime_error when neither.
ZoneRecord zoneByName(std::string_view nameOrRule);

}  // namespace ovag::platform
