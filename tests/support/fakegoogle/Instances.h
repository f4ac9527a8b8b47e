// The occurrences of a series as Google shows them: their ids, their scheduled start times (what the rule gives them, kept when one is moved), and
// an occurrence without an exception made from its series.
#pragma once

#include "CalendarModel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ovag::fakegoogle {

// "<series>_20240115T080000Z" (the scheduled start in UTC) for a timed series,
// "<series>_20240115" for an all-day one.
std::string instanceId(const std::string& seriesId, std::int64_t origin, bool allDay);

struct InstanceRef {
    std::string seriesId;
    std::int64_t origin = 0;  // as in Occurrences::origins
    bool allDay = false;
};
// What an occurrence id names; nothing when `id` is not one.
std::optional<InstanceRef> parseInstanceId(const std::string& id);

// The zone a series repeats in: its start's, else the calendar's (an all-day series).
std::string seriesZone(const StoredEvent& series, const std::string& calendarZone);

// {"dateTime","timeZone"} of a timed occurrence, {"date"} of an all-day one; and back, to the
// origin (nothing when `originalStartTime` is not one of these).
nlohmann::json originalStartTime(std::int64_t origin, bool allDay, const std::string& zone);
std::optional<std::int64_t> originOf(const nlohmann::json& originalStartTime, bool& allDay);

// Whether `series` has an occurrence at `origin`.
bool hasOccurrence(const StoredEvent& series, std::int64_t origin);

// Start and end of the occurrence at `origin`: the scheduled start, plus the series' length.
struct Span {
    Millis start = 0, end = 0;
};
Span occurrenceSpan(const StoredEvent& series, std::int64_t origin,
                    const std::string& calendarZone);

// The occurrence at `origin` as the series shows it: its fields without `recurrence`, its own
// id, recurringEventId, originalStartTime, start and end; the series' creator, times and
// sequence, so its etag follows the series'.
StoredEvent makeInstance(const StoredEvent& series, std::int64_t origin,
                         const std::string& calendarZone);

}  // namespace ovag::fakegoogle
