/*
 * Turns a client's event JSON into a stored event and back. writableFields and patchedFields shape
 * an incoming body. applyEventFields drops nulls, checks status, text members, start and end,
 * extended properties and recurrence, and only then writes the fields and the computed instants
 * into a StoredEvent. On the way in, readTime turns each time into an instant. On the way out,
 * renderTime shows it again, so the stored `start` and `end` keep the client's shape while the
 * event carries instants. renderEvent adds the server-set members to the stored fields, and
 * renderTombstone gives the short form of a cancelled event.
 */
#include "EventResource.h"

#include "ApiError.h"

#include <array>
#include <string_view>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

// recurringEventId and originalStartTime too: the server sets them on the occurrences of a
// series, from the occurrence's id.
constexpr std::array kServerFields = {"kind",      "etag",          "id",
                                      "htmlLink",  "created",       "updated",
                                      "creator",   "organizer",     "iCalUID",
                                      "sequence",  "eventType",     "recurringEventId",
                                      "originalStartTime"};

// Counts code points, not bytes: every byte that is not a continuation byte (10xxxxxx) starts one.
// For example, "é" is 0xC3 0xA9, and only 0xC3 counts, giving 1.
std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Standard base64 with '=' padding. Each full three-byte group gives four characters. A one-byte
// tail gives two characters and "==", and a two-byte tail gives three and "=". Example: "ab" is
// 0x616200, which becomes "YWI=".
std::string base64(std::string_view in) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as `i + 2 < size` so that a size below 3 cannot wrap around, as `size - 2` would.
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                           (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
    }
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        // The third character exists only when the tail has two bytes; otherwise it is padding.
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// An instant in milliseconds, and whether it came from a `date` (all-day) rather than a
// `dateTime`.
struct TimePoint {
    Millis instant = 0;
    bool allDay = false;
};

// Reads `start` or `end`. Exactly one of `date` and `dateTime` must be set. A non-null `timeZone`
// must be a known zone and replaces the calendar's zone for a dateTime. Absence throws reason
// "required"; any malformed value throws badRequest.
TimePoint readTime(const json& fields, const char* key, const std::string& calendarZone) {
    const std::string which = key;  // "start" or "end"
    const std::string label = which == "start" ? "start time" : "end time";
    const auto it = fields.find(key);
    if (it == fields.end() || it->is_null())
        throw ApiError(400, "required", "Missing " + label + ".");
    if (!it->is_object()) throw badRequest("Invalid " + label + ".");
    const json& t = *it;
    const bool hasDate = t.contains("date") && !t["date"].is_null();
    const bool hasDateTime = t.contains("dateTime") && !t["dateTime"].is_null();
    if (!hasDate && !hasDateTime) throw ApiError(400, "required", "Missing " + label + ".");
    if (hasDate && hasDateTime) throw badRequest("Invalid " + label + ".");
    std::string zone = calendarZone;
    if (t.contains("timeZone") && !t["timeZone"].is_null()) {
        if (!t["timeZone"].is_string() || !isKnownZone(t["timeZone"].get<std::string>()))
            throw badRequest("Invalid time zone definition for " + label + ".");
        zone = t["timeZone"].get<std::string>();
    }
    if (hasDate) {
        const auto days =
            t["date"].is_string() ? parseDate(t["date"].get<std::string>()) : std::nullopt;
        if (!days) throw badRequest("Invalid " + label + ".");
        // A date becomes the start of that day in the calendar's zone and marks the time all-day.
        return {startOfDayInZone(*days, calendarZone), true};
    }
    if (!t["dateTime"].is_string()) throw badRequest("Invalid " + label + ".");
    const std::string text = t["dateTime"].get<std::string>();
    // A dateTime with an offset or 'Z' is an instant as it stands.
    if (auto instant = parseRfc3339(text)) return {*instant, false};
    // A wall time without offset counts in the time zone given beside it.
    if (auto wall = parseRfc3339(text + "Z")) {
        // This tests the member itself, not `zone`: the calendar's zone does not count for a wall
        // time. For example, "…T09:00:00" without a timeZone is rejected here.
        if (!t.contains("timeZone"))
            throw badRequest("Missing time zone definition for " + label + ".");
        return {fromWallTime(*wall, zone), false};
    }
    throw badRequest("Invalid " + label + ".");
}

// Only the "shared" and "private" scopes are accepted, and a null scope is skipped. Each key must
// be 1 to 44 code points, and each value a string of at most 1024 code points.
void checkExtendedProperties(const json& fields) {
    const auto it = fields.find("extendedProperties");
    if (it == fields.end() || it->is_null()) return;
    if (!it->is_object()) throw badRequest("Invalid extended properties.");
    for (const auto& [scope, props] : it->items()) {
        if (scope != "shared" && scope != "private")
            throw badRequest("Invalid extended properties.");
        if (props.is_null()) continue;
        if (!props.is_object()) throw badRequest("Invalid extended properties.");
        for (const auto& [key, value] : props.items()) {
            if (key.empty() || utf8Length(key) > 44)
                throw badRequest("Invalid extended property key: " + key);
            if (!value.is_string())
                throw badRequest("Invalid extended property value for key: " + key);
            if (utf8Length(value.get_ref<const std::string&>()) > 1024)
                throw badRequest("Extended property value is too long for key: " + key);
        }
    }
}

// An all-day time is shown as the date the client sent. A timed one is shown as the instant
// formatted in the client's timeZone, or in the calendar's when none was given, with that zone
// named beside it.
json renderTime(const json& given, Millis instant, bool allDay, const std::string& calendarZone) {
    if (allDay) return {{"date", given.at("date")}};
    const std::string zone = given.contains("timeZone") && given["timeZone"].is_string()
                                 ? given["timeZone"].get<std::string>()
                                 : calendarZone;
    return {{"dateTime", formatInZone(instant, zone)}, {"timeZone", zone}};
}

// Removes members set to null, at every depth of objects.
void dropNulls(json& j) {
    // Arrays and scalars are left as they are, so a null inside an array stays.
    if (!j.is_object()) return;
    for (auto it = j.begin(); it != j.end();) {
        if (it->is_null()) {
            // erase returns the next iterator, so the loop must not also increment after erasing.
            it = j.erase(it);
        } else {
            dropNulls(*it);
            ++it;
        }
    }
}

// The occurrences of a series, or null for an event that does not repeat. An exception of a
// series is one occurrence: a recurrence given with it is dropped.
std::shared_ptr<const Occurrences> recurrenceOf(json& fields, bool allDay, Millis start) {
    const auto it = fields.find("recurrence");
    if (it == fields.end()) return nullptr;
    if (!it->is_array()) throw badRequest("Invalid recurrence rule.");
    std::vector<std::string> lines;
    for (const json& line : *it) {
        if (!line.is_string()) throw badRequest("Invalid recurrence rule.");
        lines.push_back(line.get<std::string>());
    }
    // An empty rule list, or one sent with an occurrence of a series, is erased from `fields` so
    // it is not stored.
    if (lines.empty() || fields.contains("recurringEventId")) {
        fields.erase("recurrence");
        return nullptr;
    }
    SeriesStart first;
    first.allDay = allDay;
    const json& given = fields.at("start");
    if (allDay) {
        // readTime has already parsed this date successfully, so the dereference has a value.
        first.day = *parseDate(given.at("date").get<std::string>());
    } else {
        // The rule repeats a wall time, so it needs the zone of that wall time.
        if (!given.contains("timeZone"))
            throw badRequest("Missing time zone definition for start time.");
        first.instant = start;
        first.zone = given.at("timeZone").get<std::string>();
    }
    return std::make_shared<const Occurrences>(expandRecurrence(lines, first));
}

}  // namespace

json writableFields(const json& body) {
    json out = body;
    // Erasing a key that is absent does nothing.
    for (const char* key : kServerFields) out.erase(key);
    return out;
}

// `start` and `end` are replaced whole before merge_patch, because merge_patch would merge them
// member by member. Example: base start {date}, patch start {dateTime} gives start {dateTime}, not
// both, which readTime would reject.
json patchedFields(const json& base, const json& patch) {
    json out = base;
    json rest = writableFields(patch);
    for (const char* key : {"start", "end"}) {
        if (rest.contains(key)) {
            out[key] = rest[key];
            rest.erase(key);
        }
    }
    out.merge_patch(rest);
    return out;
}

void applyEventFields(StoredEvent& event, json fields, const std::string& zone) {
    if (!fields.is_object()) throw ApiError(400, "parseError", "Parse Error");
    // Nulls go first, so a member set to null counts as absent in every check below.
    dropNulls(fields);
    if (fields.contains("status")) {
        const json& s = fields["status"];
        if (!s.is_string() || (s != "confirmed" && s != "tentative" && s != "cancelled"))
            throw badRequest("Invalid value for: status");
    }
    for (const char* key : {"summary", "description", "location"})
        if (fields.contains(key) && !fields[key].is_string())
            throw badRequest(std::string("Invalid value for: ") + key);
    // `end` is read before `start`, so a body missing both reports the missing end time. Every
    // check below runs before `event` is written, so a throw leaves `event` unchanged.
    const TimePoint end = readTime(fields, "end", zone);
    const TimePoint start = readTime(fields, "start", zone);
    if (start.allDay != end.allDay)
        throw badRequest("Start and end times must either both be date or both be dateTime.");
    // An all-day event must cover at least one day, while a timed event may have start equal to
    // end. The same date for both is rejected; 09:00 to 09:00 is accepted.
    if (end.instant < start.instant || (start.allDay && end.instant == start.instant))
        throw ApiError(400, "timeRangeEmpty", "The specified time range is empty.");
    checkExtendedProperties(fields);
    // recurrenceOf may erase `recurrence` from `fields`, so it must run before the fields are
    // moved into the event.
    event.occurrences = recurrenceOf(fields, start.allDay, start.instant);
    event.fields = std::move(fields);
    event.start = start.instant;
    event.end = end.instant;
    event.allDay = start.allDay;
}

std::string quotedEtag(Millis instant) {
    // The etag is the instant times 1000, in quotes: 1500 ms gives "\"1500000\"".
    return "\"" + std::to_string(instant * 1000) + "\"";
}

// Starts from the stored fields and overwrites the server-set members it computes. Status defaults
// to confirmed, and the creator falls back to the calendar's owner. The organizer is the calendar,
// named by its summary only when the calendar id differs from the owner.
json renderEvent(const Calendar& calendar, const StoredEvent& event) {
    json out = event.fields;
    out["kind"] = "calendar#event";
    out["etag"] = quotedEtag(event.updated);
    out["id"] = event.id;
    out["status"] = event.fields.value("status", "confirmed");
    out["htmlLink"] =
        "https://www.google.com/calendar/event?eid=" + base64(event.id + " " + calendar.id);
    out["created"] = formatUtcMillis(event.created);
    out["updated"] = formatUtcMillis(event.updated);
    out["creator"] = {{"email", event.creator.empty() ? calendar.owner : event.creator},
                      {"self", true}};
    out["organizer"] = {{"email", calendar.id}, {"self", true}};
    if (calendar.id != calendar.owner) out["organizer"]["displayName"] = calendar.summary;
    out["start"] =
        renderTime(event.fields.at("start"), event.start, event.allDay, calendar.timeZone);
    out["end"] = renderTime(event.fields.at("end"), event.end, event.allDay, calendar.timeZone);
    // The occurrences of a series share its iCalendar UID.
    out["iCalUID"] = (event.isException() ? event.seriesId() : event.id) + "@google.com";
    out["sequence"] = event.sequence;
    // An event stored without reminders is shown as using the calendar's defaults.
    if (!out.contains("reminders")) out["reminders"] = {{"useDefault", true}};
    out["eventType"] = "default";
    return out;
}

// Only the members a list shows for a cancelled event. The status is always "cancelled", whatever
// the stored fields say.
json renderTombstone(const StoredEvent& event) {
    json out = {{"kind", "calendar#event"},
                {"etag", quotedEtag(event.updated)},
                {"id", event.id},
                {"status", "cancelled"},
                {"updated", formatUtcMillis(event.updated)}};
    // A cancelled occurrence still names its series and which occurrence it was.
    for (const char* key : {"recurringEventId", "originalStartTime"})
        if (event.fields.contains(key)) out[key] = event.fields[key];
    return out;
}

}  // namespace ovag::fakegoogle
