/*
 * Derives the occurrences of a recurring series: ids that encode each scheduled start, and full
 * event copies built from the series. instanceId and parseInstanceId convert between an id and an
 * InstanceRef, and originalStartTime and originOf convert between an origin and its JSON form.
 * makeInstance combines seriesZone, originalStartTime and occurrenceSpan into one occurrence, and
 * hasOccurrence looks an origin up in the series' expanded list. All-day origins are day numbers
 * as parseDate gives them, and timed origins are UTC milliseconds.
 */
#include "Instances.h"

#include <algorithm>
#include <cctype>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

bool allDigits(const std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The length of an all-day series in days, of a timed one in milliseconds.
std::int64_t lengthOf(const StoredEvent& series) {
    // All-day series read their length from the stored "date" strings; this assumes both dates are
    // present and parse, because the optionals are dereferenced unchecked.
    if (!series.allDay) return series.end - series.start;
    const auto start = parseDate(series.fields.at("start").at("date").get<std::string>());
    const auto end = parseDate(series.fields.at("end").at("date").get<std::string>());
    return *end - *start;
}

}  // namespace

std::string instanceId(const std::string& seriesId, std::int64_t origin, bool allDay) {
    // A timed id keeps only the first 19 characters of the UTC form, down to the seconds, and adds
    // "Z"; dashes and colons are then removed, which gives the compact "20240115T080000Z".
    std::string text = allDay ? formatDate(origin) : formatUtcMillis(origin).substr(0, 19) + "Z";
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return seriesId + "_" + text;
}

std::optional<InstanceRef> parseInstanceId(const std::string& id) {
    // The last '_' splits the id, so the series part may itself hold underscores. A leading '_'
    // leaves an empty series id and is rejected.
    const std::size_t underscore = id.rfind('_');
    if (underscore == std::string::npos || underscore == 0) return std::nullopt;
    const std::string suffix = id.substr(underscore + 1);
    InstanceRef ref;
    ref.seriesId = id.substr(0, underscore);
    // Eight digits are an all-day suffix, rebuilt as "YYYY-MM-DD". A date that does not exist,
    // such as 20230230, fails in parseDate and yields nothing.
    if (suffix.size() == 8 && allDigits(suffix, 0, 8)) {
        const auto day = parseDate(suffix.substr(0, 4) + "-" + suffix.substr(4, 2) + "-" +
                                   suffix.substr(6, 2));
        if (!day) return std::nullopt;
        ref.origin = *day;
        ref.allDay = true;
        return ref;
    }
    // The 16-character form "YYYYMMDDTHHMMSSZ" is rebuilt as RFC 3339 with dashes and colons. Any
    // other length or layout is not an occurrence id.
    if (suffix.size() == 16 && allDigits(suffix, 0, 8) && suffix[8] == 'T' &&
        allDigits(suffix, 9, 15) && suffix[15] == 'Z') {
        const auto instant =
            parseRfc3339(suffix.substr(0, 4) + "-" + suffix.substr(4, 2) + "-" +
                         suffix.substr(6, 2) + "T" + suffix.substr(9, 2) + ":" +
                         suffix.substr(11, 2) + ":" + suffix.substr(13, 2) + "Z");
        if (!instant) return std::nullopt;
        ref.origin = *instant;
        return ref;
    }
    return std::nullopt;
}

std::string seriesZone(const StoredEvent& series, const std::string& calendarZone) {
    const json& start = series.fields.at("start");
    // An all-day start has no "timeZone", so the calendar's zone is used.
    return start.contains("timeZone") ? start.at("timeZone").get<std::string>() : calendarZone;
}

json originalStartTime(std::int64_t origin, bool allDay, const std::string& zone) {
    if (allDay) return {{"date", formatDate(origin)}};
    return {{"dateTime", formatInZone(origin, zone)}, {"timeZone", zone}};
}

std::optional<std::int64_t> originOf(const json& given, bool& allDay) {
    if (!given.is_object()) return std::nullopt;
    // "date" is checked before "dateTime", so an object with both counts as all-day. `allDay` is
    // set even when the string then fails to parse.
    if (given.contains("date") && given["date"].is_string()) {
        allDay = true;
        return parseDate(given["date"].get<std::string>());
    }
    if (given.contains("dateTime") && given["dateTime"].is_string()) {
        allDay = false;
        return parseRfc3339(given["dateTime"].get<std::string>());
    }
    return std::nullopt;
}

bool hasOccurrence(const StoredEvent& series, std::int64_t origin) {
    if (!series.occurrences) return false;
    const auto& all = series.occurrences->origins;
    // The lookup needs `origins` sorted ascending with no duplicates, which is how
    // expandRecurrence leaves them. A series without expanded occurrences has none.
    return std::binary_search(all.begin(), all.end(), origin);
}

Span occurrenceSpan(const StoredEvent& series, std::int64_t origin,
                    const std::string& calendarZone) {
    // A timed occurrence keeps the series' duration in milliseconds, so it is unaffected by zone
    // shifts between start and end.
    if (!series.allDay) return {origin, origin + lengthOf(series)};
    // All-day times are the calendar's midnights, as for any all-day event.
    return {startOfDayInZone(origin, calendarZone),
            startOfDayInZone(origin + lengthOf(series), calendarZone)};
}

StoredEvent makeInstance(const StoredEvent& series, std::int64_t origin,
                         const std::string& calendarZone) {
    StoredEvent out;
    out.id = instanceId(series.id, origin, series.allDay);
    out.fields = series.fields;
    // "recurrence" is removed so that the occurrence is not itself a series.
    out.fields.erase("recurrence");
    const std::string zone = seriesZone(series, calendarZone);
    out.fields["recurringEventId"] = series.id;
    out.fields["originalStartTime"] = originalStartTime(origin, series.allDay, zone);
    const Span span = occurrenceSpan(series, origin, calendarZone);
    if (series.allDay) {
        out.fields["start"] = {{"date", formatDate(origin)}};
        out.fields["end"] = {{"date", formatDate(origin + lengthOf(series))}};
    } else {
        const json& end = series.fields.at("end");
        // The end keeps its own zone when the series gives one, otherwise the start's zone.
        const std::string endZone =
            end.contains("timeZone") ? end.at("timeZone").get<std::string>() : zone;
        out.fields["start"] = {{"dateTime", formatInZone(span.start, zone)}, {"timeZone", zone}};
        out.fields["end"] = {{"dateTime", formatInZone(span.end, endZone)},
                             {"timeZone", endZone}};
    }
    out.creator = series.creator;
    out.created = series.created;
    out.updated = series.updated;
    // Copying serial and sequence, along with the times, keeps the occurrence's etag in step with
    // its series.
    out.serial = series.serial;
    out.sequence = series.sequence;
    out.start = span.start;
    out.end = span.end;
    out.allDay = series.allDay;
    return out;
}

}  // namespace ovag::fakegoogle
