// Which occurrences of Google's recurring events the agenda holds: each one is an appointment
// of its own, from a week before today (what the agenda still shows of the recent past) up to
// the horizon ahead ([Google] RecurrenceHorizonDays). A series without an end has occurrences
// for ever: the horizon bounds the rows it makes, and as the days pass the occurrences coming
// inside it are read (GoogleEventReader::readOccurrences).
#pragma once

#include "base/DateTime.h"

namespace ovag {

struct OccurrenceRange {
    DateTime from;  // local date, included
    DateTime to;    // local date, excluded

    static constexpr int kDaysBack = 7;
    static OccurrenceRange around(DateTime today, int horizonDays) {
        return {today.datePart().addDays(-kDaysBack), today.datePart().addDays(horizonDays)};
    }
    // Whether an occurrence starting on local date `day` belongs in the agenda.
    bool holds(DateTime day) const { return !(day < from) && day < to; }
};

}  // namespace ovag
