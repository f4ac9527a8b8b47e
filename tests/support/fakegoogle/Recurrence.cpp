/*
 * Expands the recurrence lines of a series (RRULE, EXDATE, RDATE) into its sorted list of
 * occurrence origins: day numbers for an all-day series and UTC milliseconds for a timed one.
 * expandRecurrence parses each line with splitLine, gathers EXDATE and RDATE times through
 * readTimes and runs each RRULE through libical in expandRule. It then adds the start itself and
 * the RDATE times, and sorts, deduplicates and caps the result at `limit`. Rules are iterated on
 * floating wall times from icalStart and converted to instants in the series' zone afterwards. Any
 * malformed or unsupported line throws a 400 "Invalid recurrence rule.".
 */
#include "Recurrence.h"

#include "ApiError.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

namespace ovag::fakegoogle {
namespace {

constexpr Millis kMsPerDay = 86'400'000;

ApiError invalidRule() {
    return badRequest("Invalid recurrence rule.");
}

std::int64_t dayOf(Millis wall) {
    // Floor division, so times before the epoch fall on the previous day: -1 ms gives day -1, not
    // 0.
    return wall / kMsPerDay - (wall % kMsPerDay < 0);
}

// An iCalendar DATE ("20240115") or DATE-TIME ("20240115T090000", "…Z").
struct IcalTime {
    CivilTime civil;
    bool isDate = false;
    bool utc = false;

    Millis wall() const { return wallMillis(civil); }
};

std::optional<IcalTime> parseIcalTime(std::string_view s) {
    const auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i])))
                return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    IcalTime t;
    const auto y = number(0, 4), mo = number(4, 2), d = number(6, 2);
    if (!y || !mo || !d || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
    t.civil = {*y, *mo, *d, 0, 0, 0};
    // The day must exist in its month: it survives a trip through days.
    const CivilTime back = civilTime(wallMillis(t.civil));
    if (back.month != *mo || back.day != *d) return std::nullopt;
    if (s.size() == 8) {
        t.isDate = true;
        return t;
    }
    if (s.size() < 15 || (s[8] != 'T' && s[8] != 't')) return std::nullopt;
    const auto h = number(9, 2), mi = number(11, 2), se = number(13, 2);
    // A second of 60 is accepted, for a leap second.
    if (!h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
    t.civil.hour = *h;
    t.civil.minute = *mi;
    t.civil.second = *se;
    if (s.size() == 16 && (s[15] == 'Z' || s[15] == 'z')) {
        t.utc = true;
        return t;
    }
    // Only 8 (date), 15 (floating) or 16 characters ending in 'Z'/'z' (UTC) are accepted.
    if (s.size() != 15) return std::nullopt;
    return t;
}

// "NAME;P1=V1;P2=V2:VALUE", the name upper-cased and the parameters' names too.
struct Line {
    std::string name;
    std::string value;
    std::string tzid;
    std::string valueType;
};

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

Line splitLine(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) throw invalidRule();
    Line line;
    line.value = text.substr(colon + 1);
    const std::string head = text.substr(0, colon);
    std::size_t at = 0;
    bool first = true;
    // The `<=` also visits the part after a trailing ';', which is empty and so fails the '='
    // check.
    while (at <= head.size()) {
        const std::size_t semi = std::min(head.find(';', at), head.size());
        const std::string part = head.substr(at, semi - at);
        if (first) {
            line.name = upper(part);
            first = false;
        } else {
            const std::size_t eq = part.find('=');
            if (eq == std::string::npos) throw invalidRule();
            const std::string key = upper(part.substr(0, eq));
            std::string value = part.substr(eq + 1);
            // Parameter values may be quoted; only TZID and VALUE are kept, and other parameters
            // are ignored.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (key == "TZID") line.tzid = value;
            if (key == "VALUE") line.valueType = upper(value);
        }
        at = semi + 1;
    }
    return line;
}

std::vector<std::string> splitValues(const std::string& value) {
    std::vector<std::string> out;
    std::size_t at = 0;
    // An empty value or a doubled comma yields an empty entry, which parseIcalTime then rejects.
    while (at <= value.size()) {
        const std::size_t comma = std::min(value.find(',', at), value.size());
        out.push_back(value.substr(at, comma - at));
        at = comma + 1;
    }
    return out;
}

// Dates and times named by EXDATE and RDATE lines, as origins of the series, and the local
// dates named by VALUE=DATE in a timed series (an EXDATE of a date removes that day's one).
struct NamedTimes {
    std::set<std::int64_t> origins;
    std::set<std::int64_t> localDays;
};

void readTimes(const Line& line, const SeriesStart& start, NamedTimes& into) {
    if (!line.tzid.empty() && !isKnownZone(line.tzid)) throw invalidRule();
    if (!line.valueType.empty() && line.valueType != "DATE" && line.valueType != "DATE-TIME")
        throw invalidRule();
    for (const std::string& text : splitValues(line.value)) {
        const auto t = parseIcalTime(text);
        // Without VALUE=DATE every value must be a date-time, and with it every value must be a
        // plain date.
        if (!t || (line.valueType == "DATE") != t->isDate) throw invalidRule();
        if (start.allDay) {
            // In an all-day series every time, date or date-time, reduces to the day of its wall
            // time and ignores any zone.
            into.origins.insert(dayOf(t->wall()));
        } else if (t->isDate) {
            into.localDays.insert(dayOf(t->wall()));
        } else if (t->utc) {
            into.origins.insert(t->wall());
        } else {
            // A floating time is read in the line's TZID, or else in the series' own zone.
            into.origins.insert(fromWallTime(t->wall(), line.tzid.empty() ? start.zone : line.tzid));
        }
    }
}

// The wall time of the series' start, as libical's floating time (or date).
icaltimetype icalStart(const SeriesStart& start) {
    const CivilTime c =
        start.allDay ? civilTime(start.day * kMsPerDay)
                     : civilTime(start.instant + zoneOffsetAt(start.instant, start.zone) * 1000);
    icaltimetype t = icaltime_null_time();
    t.year = static_cast<int>(c.year);
    t.month = c.month;
    t.day = c.day;
    t.is_date = start.allDay ? 1 : 0;
    if (!start.allDay) {
        t.hour = c.hour;
        t.minute = c.minute;
        t.second = c.second;
    }
    return t;
}

// The occurrences one RRULE gives, up to `limit` of those the exclusions leave. Returns whether
// the rule ended before the limit.
bool expandRule(const std::string& text, const SeriesStart& start, const NamedTimes& excluded,
                std::size_t limit, std::vector<std::int64_t>& out) {
    icalrecurrencetype rule = icalrecurrencetype_from_string(text.c_str());
    if (rule.freq == ICAL_NO_RECURRENCE) throw invalidRule();
    // An ordinal day (2TU, -1FR) means something only within a month or a year.
    const bool ordinalsAllowed = rule.freq == ICAL_MONTHLY_RECURRENCE ||
                                 rule.freq == ICAL_YEARLY_RECURRENCE;
    // BYDAY entries end at the array's sentinel value or when the array is full.
    for (int i = 0; i < ICAL_BY_DAY_SIZE && rule.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        if (icalrecurrencetype_day_position(rule.by_day[i]) != 0 && !ordinalsAllowed)
            throw invalidRule();
    // UNTIL is compared here, not by libical: it is usually UTC while the iteration runs on
    // floating wall times, which libical would compare field by field.
    const icaltimetype until = rule.until;
    const bool hasUntil = !icaltime_is_null_time(until);
    // UNTIL is removed from the rule so that libical iterates without it; the saved copy is
    // checked after each occurrence.
    rule.until = icaltime_null_time();
    std::optional<Millis> untilWall;
    if (hasUntil) {
        untilWall = wallMillis({until.year, until.month, until.day, until.hour, until.minute,
                                until.second});
    }

    const std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> it(
        icalrecur_iterator_new(rule, icalStart(start)), icalrecur_iterator_free);
    if (!it) throw invalidRule();
    std::size_t found = 0;
    for (;;) {
        const icaltimetype next = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(next)) return true;
        const Millis wall =
            wallMillis({next.year, next.month, next.day, next.hour, next.minute, next.second});
        const std::int64_t day = dayOf(wall);
        const std::int64_t origin = start.allDay ? day : fromWallTime(wall, start.zone);
        if (untilWall) {
            bool past = false;
            // A date UNTIL, or any UNTIL in an all-day series, bounds by day and includes that
            // whole day. A UTC UNTIL is compared with the instant, and a floating one with the
            // local wall time.
            if (until.is_date || start.allDay)
                past = day > dayOf(*untilWall);
            else if (icaltime_is_utc(until))
                past = origin > *untilWall;
            else
                past = wall > *untilWall;
            if (past) return true;
        }
        // Excluded occurrences are skipped before counting, so they do not use up the limit.
        if (excluded.origins.count(origin) || (!start.allDay && excluded.localDays.count(day)))
            continue;
        out.push_back(origin);
        // Reaching the limit returns false, which marks the expansion as possibly cut short.
        if (++found >= limit) return false;
    }
}

}  // namespace

Occurrences expandRecurrence(const std::vector<std::string>& lines, const SeriesStart& start,
                             std::size_t limit) {
    std::vector<std::string> rules;
    NamedTimes excluded, added;
    for (const std::string& text : lines) {
        const Line line = splitLine(text);
        if (line.name == "RRULE") {
            rules.push_back(line.value);
        } else if (line.name == "EXDATE") {
            readTimes(line, start, excluded);
        } else if (line.name == "RDATE") {
            readTimes(line, start, added);
            // An RDATE of a date in a timed series repeats the start's time of day on it.
            const Millis startWall =
                start.allDay ? 0 : start.instant + zoneOffsetAt(start.instant, start.zone) * 1000;
            const Millis timeOfDay = startWall - dayOf(startWall) * kMsPerDay;
            // For example, a start at 09:30 local time and "RDATE;VALUE=DATE:20240120" give 20
            // January 09:30 in the series' zone.
            for (const std::int64_t day : added.localDays)
                added.origins.insert(fromWallTime(day * kMsPerDay + timeOfDay, start.zone));
            // Cleared after each RDATE line, so the days of one line are not converted again on
            // the next.
            added.localDays.clear();
        } else {
            throw invalidRule();
        }
    }
    // Only EXDATE lines, or no lines at all, define no occurrences and are rejected.
    if (rules.empty() && added.origins.empty()) throw invalidRule();

    const auto isExcluded = [&](std::int64_t origin) {
        if (excluded.origins.count(origin)) return true;
        if (start.allDay) return false;
        const Millis wall = origin + zoneOffsetAt(origin, start.zone) * 1000;
        // In a timed series an EXDATE date removes any occurrence whose local day is that date.
        return excluded.localDays.count(dayOf(wall)) > 0;
    };
    Occurrences out;
    std::vector<std::int64_t>& all = out.origins;
    for (const std::string& rule : rules)
        if (!expandRule(rule, start, excluded, limit, all)) out.complete = false;
    const std::int64_t first = start.allDay ? start.day : start.instant;
    // The series' start is always an occurrence unless it is excluded; any duplicate from the
    // rules is removed by the dedup below.
    if (!isExcluded(first)) all.push_back(first);
    for (const std::int64_t origin : added.origins)
        if (!isExcluded(origin)) all.push_back(origin);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    // Each rule may contribute up to `limit` origins, so the merged list can exceed it. For
    // example two rules at a limit of 100 give up to 200 before this cut.
    if (all.size() > limit) {
        all.resize(limit);
        out.complete = false;
    }
    return out;
}

}  // namespace ovag::fakegoogle
