// The occurrences of a recurring event, from its recurrence lines (RRULE, EXDATE, RDATE) as
// Google stores them, worked out with libical. A timed series repeats the wall time of its start
// in the start's zone, so a 09:00 meeting stays at 09:00 local across a change to or from summer
// time; an all-day series repeats a date.
#pragma once

#include "TimeText.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovag::fakegoogle {

// Google lists an endless series as a bounded number of occurrences; so does the fake, for every
// series, counted from its start.
inline constexpr std::size_t kMaxOccurrences = 730;

struct SeriesStart {
    bool allDay = false;
    std::int64_t day = 0;  // all-day: the first date, as days since 1970-01-01
    Millis instant = 0;    // timed: the first start
    std::string zone;      // timed: the zone whose wall time repeats
};

struct Occurrences {
    // The scheduled start of each occurrence, ascending: the instant of a timed series' start,
    // the date (days since 1970-01-01) of an all-day one. The series' own start is always the
    // first unless an EXDATE removes it, even when the rule does not produce it, as on Google.
    std::vector<std::int64_t> origins;
    // Whether `origins` is all of them: every rule ends (COUNT or UNTIL) within the bound.
    bool complete = true;
};

// Throws ApiError 400 "Invalid recurrence rule." for a line the fake does not understand or
// libical refuses.
Occurrences expandRecurrence(const std::vector<std::string>& lines, const SeriesStart& start,
                             std::size_t limit = kMaxOccurrences);

}  // namespace ovag::fakegoogle
