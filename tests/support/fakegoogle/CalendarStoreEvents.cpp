// Events: listing (full, filtered, incremental by sync token, page by page) and writing; an
// occurrence id of a series names that occurrence for get, patch, update and delete.
#include "ApiError.h"
#include "CalendarStore.h"
#include "EventResource.h"
#include "Instances.h"
#include "QueryParams.h"
#include "RandomIds.h"

#include <algorithm>
#include <limits>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

// An occurrence (exception or not) stays the occurrence it is whatever a write gives: same
// series, same scheduled start (the one the rule gave it), no recurrence of its own.
void keepOccurrence(const StoredEvent& event, json& fields) {
    // Only events whose fields hold recurringEventId are pinned. For them, the client's
    // recurringEventId and originalStartTime are overwritten with the stored ones and any
    // recurrence is dropped. A patch or update therefore cannot move the occurrence to another
    // series or slot, and its stored id stays correct.
    if (!event.isException()) return;
    fields["recurringEventId"] = event.fields.at("recurringEventId");
    fields["originalStartTime"] = event.fields.at("originalStartTime");
    fields.erase("recurrence");
}

std::optional<Millis> timeParam(const Query& query, const std::string& name) {
    const auto v = queryValue(query, name);
    // An absent parameter gives no bound; one that is present but not RFC 3339 answers 400.
    if (!v) return std::nullopt;
    const auto t = parseRfc3339(*v);
    if (!t) throw badRequest("Bad Request", "badRequest");
    return t;
}

}  // namespace

std::string CalendarStore::issueSyncToken(const std::string& calendarId, bool singleEvents) {
    std::string token = "C" + randomToken(26) + "=";
    // The token records the current serial_. A later read with it returns items whose serial is
    // greater, and the token lives until it is expired, its calendar is deleted, or clear or load
    // runs.
    syncTokens_[token] = {calendarId, serial_, singleEvents};
    return token;
}

void CalendarStore::touch(Calendar& calendar, StoredEvent& event) {
    // The updated time comes from the event's own previous time, and the serial from the
    // store-wide counter. calendar.modified only ever grows: an event updated at 1500 leaves a
    // modified time of 2000 unchanged.
    event.updated = nextUpdated(event.updated);
    event.serial = ++serial_;
    calendar.modified = std::max(calendar.modified, event.updated);
}

json CalendarStore::writeEvent(Calendar& calendar, StoredEvent event, json fields,
                               bool timesMayMove) {
    const Millis oldStart = event.start, oldEnd = event.end;
    applyEventFields(event, std::move(fields), calendar.timeZone);
    // The sequence rises only for patch and update, and only when start or end moved. A patch
    // moving an event one hour later takes sequence 0 to 1; insert and delete pass false.
    if (timesMayMove && (event.start != oldStart || event.end != oldEnd)) ++event.sequence;
    touch(calendar, event);
    // The lookup comes after touch because updated and serial are set on the copy, before it
    // replaces the stored event.
    const auto old = calendar.events.find(event.id);
    // wasSingle means the id was stored as a non-recurring event; a brand-new id gives false and
    // no former series.
    const bool wasSingle = old != calendar.events.end() && !old->second.recurring();
    // The former series is needed only to tell which of its occurrences left it.
    std::optional<StoredEvent> former;
    // The former series is moved out before it is overwritten, so settleSeries can compare its
    // occurrences with the new ones.
    if (old != calendar.events.end() && old->second.recurring()) former = std::move(old->second);
    StoredEvent& stored = calendar.events[event.id] = std::move(event);
    // An exception owns no occurrences, so writing it leaves its series unsettled.
    if (!stored.isException())
        settleSeries(calendar, former ? &*former : nullptr, wasSingle, stored);
    return renderEvent(calendar, stored);
}

StoredEvent CalendarStore::eventOrOccurrence(const Calendar& calendar,
                                             const std::string& eventId) const {
    const auto it = calendar.events.find(eventId);
    // A stored item wins, so an occurrence that has an exception answers with the exception. The
    // result is a copy that callers may change until writeEvent stores it.
    if (it != calendar.events.end()) return it->second;
    if (auto made = occurrence(calendar, eventId)) return std::move(*made);
    throw notFound();
}

bool CalendarStore::ListFilter::admits(Millis start, Millis end, Millis updated,
                                       bool cancelled) const {
    // Cancelled items are excluded only when showDeleted is off.
    if (cancelled && !showDeleted) return false;
    // timeMin keeps items that end after it, plus zero-length items at or after it. With timeMin
    // at 10:00, a 9:00–10:00 event is left out and an instant at 10:00 is kept. timeMax is
    // exclusive on start, and updatedMin is inclusive.
    if (timeMin && !(end > *timeMin || (start == end && start >= *timeMin))) return false;
    if (timeMax && !(start < *timeMax)) return false;
    return !updatedMin || updated >= *updatedMin;
}

json CalendarStore::eventsPage(const std::string& account, const Calendar& calendar) const {
    // The header is built on every page, continuations included; accessRole is worked out for the
    // calling account.
    json page = {
        {"kind", "calendar#events"},        {"etag", quotedEtag(calendar.modified)},
        {"summary", calendar.summary},      {"updated", formatUtcMillis(calendar.modified)},
        {"timeZone", calendar.timeZone},    {"accessRole", roleOf(account, calendar)},
        {"defaultReminders", json::array()}};
    if (!calendar.description.empty()) page["description"] = calendar.description;
    return page;
}

void CalendarStore::storedRows(const Calendar& calendar, const ListFilter& filter,
                               std::optional<std::uint64_t> since, std::vector<Row>& out) const {
    // One row per stored item (single events, series, exceptions) in id order. With `since`, only
    // items written after that serial are included.
    for (const auto& [id, e] : calendar.events) {
        if (since && e.serial <= *since) continue;
        Millis end = e.end;
        if (e.recurring()) {
            // A series spans from its first start to its last occurrence's end.
            const auto& all = e.occurrences->origins;
            // A complete series ends at its last occurrence's end, or its own end when that is
            // later. A capped series, or one with no occurrences, ends at the largest Millis, so
            // timeMin never drops it.
            end = e.occurrences->complete && !all.empty()
                      ? std::max(e.end, occurrenceSpan(e, all.back(), calendar.timeZone).end)
                      : std::numeric_limits<Millis>::max();
        }
        // A cancelled exception still shows without showDeleted while its series is stored and not
        // cancelled, because the series' listing needs it.
        bool hidden = e.cancelled() && !filter.showDeleted;
        if (hidden && e.isException()) {
            // A cancelled occurrence is listed as long as its series is.
            const auto series = calendar.events.find(e.seriesId());
            hidden = series == calendar.events.end() || series->second.cancelled();
        }
        // Cancellation was already decided by `hidden`, so the filter is rebuilt with showDeleted
        // on and only times and updatedMin are tested.
        if (hidden || !ListFilter{filter.timeMin, filter.timeMax, filter.updatedMin, true}.admits(
                          e.start, end, e.updated, e.cancelled()))
            continue;
        out.push_back(
            {e.start, e.serial, e.cancelled() ? renderTombstone(e) : renderEvent(calendar, e)});
    }
}

// --- test hooks ---

json CalendarStore::putEvent(const std::string& calendarId, const json& body) {
    std::lock_guard lock(mutex_);
    // The raw id is used: no "primary" alias and no access check.
    const auto c = calendars_.find(calendarId);
    if (c == calendars_.end()) throw notFound();
    Calendar& calendar = c->second;
    StoredEvent event;
    event.id = body.value("id", "");
    json fields = writableFields(body);
    if (body.contains("recurringEventId")) {
        // An exception of a series: its id is the occurrence's.
        bool allDay = false;
        const auto origin = originOf(body.value("originalStartTime", json()), allDay);
        if (!body["recurringEventId"].is_string() || !origin)
            throw badRequest("Invalid recurring event id or scheduled start time.");
        // An exception's id is built from recurringEventId and the scheduled start, as
        // "<series>_<start>". A given id that differs from it answers 400.
        const std::string expected = instanceId(body["recurringEventId"], *origin, allDay);
        if (!event.id.empty() && event.id != expected)
            throw badRequest("Invalid resource id value.");
        event.id = expected;
        fields["recurringEventId"] = body["recurringEventId"];
        fields["originalStartTime"] = body["originalStartTime"];
    } else {
        // A missing id is generated and a given one is only validated. An existing event of the
        // same id is replaced, not refused.
        if (event.id.empty()) event.id = randomBase32Hex(26);
        if (!isValidEventId(event.id)) throw badRequest("Invalid resource id value.");
    }
    // The calendar's owner becomes the creator, which is empty for Google's own calendars.
    event.creator = calendar.owner;
    applyEventFields(event, std::move(fields), calendar.timeZone);
    touch(calendar, event);
    // touch runs before the given times are applied. The serial therefore reflects this write even
    // when "updated" is set to an earlier time.
    event.created = event.updated;
    for (const char* key : {"created", "updated"}) {
        if (!body.contains(key)) continue;
        const auto t =
            body[key].is_string() ? parseRfc3339(body[key].get<std::string>()) : std::nullopt;
        if (!t) throw badRequest(std::string("Invalid ") + key + " time.");
        (std::string(key) == "created" ? event.created : event.updated) = *t;
    }
    const auto old = calendar.events.find(event.id);
    const bool wasSingle = old != calendar.events.end() && !old->second.recurring();
    std::optional<StoredEvent> former;
    if (old != calendar.events.end() && old->second.recurring()) former = std::move(old->second);
    // The same settling as writeEvent: a series that is replaced gives up its departed
    // occurrences, and an exception leaves its series alone.
    StoredEvent& stored = calendar.events[event.id] = std::move(event);
    if (!stored.isException())
        settleSeries(calendar, former ? &*former : nullptr, wasSingle, stored);
    return renderEvent(calendar, stored);
}

std::vector<json> CalendarStore::events(const std::string& calendarId) const {
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
    // An unknown calendar yields an empty list, not 404. Cancelled events are rendered in full
    // form, not as tombstones.
    if (c == calendars_.end()) return {};
    std::vector<json> out;
    for (const auto& [id, e] : c->second.events) out.push_back(renderEvent(c->second, e));
    return out;
}

std::optional<json> CalendarStore::event(const std::string& calendarId,
                                         const std::string& eventId) const {
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
    if (c == calendars_.end()) return std::nullopt;
    const auto e = c->second.events.find(eventId);
    if (e == c->second.events.end()) return std::nullopt;
    return renderEvent(c->second, e->second);
}

// --- Calendar API ---

json CalendarStore::listEvents(const std::string& account, const std::string& calendarId,
                               const Query& query) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = calendarFor(account, calendarId);
    const std::size_t maxResults = queryMaxResults(query, 250, 2500);
    json page = eventsPage(account, calendar);

    // A page token skips every filter and keeps the first request's order and sync token. Its
    // scope is compared with the resolved id, so "primary" matches the e-mail id.
    if (const auto token = queryValue(query, "pageToken")) {
        const auto it = pages_.find(*token);
        if (it == pages_.end() || it->second.scope != calendar.id)
            throw badRequest("Invalid page token value.");
        fillPage(page, it->second, maxResults);
        return page;
    }

    const bool singleEvents = queryFlag(query, "singleEvents");
    const auto orderBy = queryValue(query, "orderBy");
    if (orderBy && *orderBy != "startTime" && *orderBy != "updated")
        throw badRequest("Invalid value '" + *orderBy +
                         "'. Values must be one of: startTime, updated");
    // startTime ordering needs singleEvents; updated ordering works in both modes.
    if (orderBy == "startTime" && !singleEvents)
        throw badRequest("The requested ordering is not available for the particular query.");

    std::vector<Row> rows;
    const auto syncToken = queryValue(query, "syncToken");
    if (syncToken) {
        // Any of these restrictions alongside a sync token answers 400; showDeleted, singleEvents
        // and maxResults are still allowed.
        for (const char* other : {"timeMin", "timeMax", "updatedMin", "orderBy", "q", "iCalUID",
                                  "sharedExtendedProperty", "privateExtendedProperty"})
            if (query.count(other))
                throw badRequest("Sync token cannot be used with other request restrictions.");
        const auto mark = syncTokens_.find(*syncToken);
        // A token answers only the kind of listing it came from: series and exceptions, or
        // occurrences.
        if (mark == syncTokens_.end() || mark->second.calendarId != calendar.id ||
            mark->second.singleEvents != singleEvents)
            throw ApiError(410, "fullSyncRequired",
                           "Sync token is no longer valid, a full sync is required.");
        // The default filter has no time bounds and shows deleted items, so a delta includes
        // cancellations.
        const ListFilter all;
        if (singleEvents)
            instanceRows(calendar, all, mark->second.serial, rows);
        else
            storedRows(calendar, all, mark->second.serial, rows);
    } else {
        ListFilter filter;
        filter.timeMin = timeParam(query, "timeMin");
        filter.timeMax = timeParam(query, "timeMax");
        filter.updatedMin = timeParam(query, "updatedMin");
        // Only a timeMax strictly before timeMin is rejected; equal bounds are accepted.
        if (filter.timeMin && filter.timeMax && *filter.timeMax < *filter.timeMin)
            throw ApiError(400, "timeRangeEmpty", "The specified time range is empty.");
        // updatedMin turns on deleted items by itself.
        filter.showDeleted = queryFlag(query, "showDeleted") || filter.updatedMin;
        if (singleEvents)
            instanceRows(calendar, filter, std::nullopt, rows);
        else
            storedRows(calendar, filter, std::nullopt, rows);
    }

    // startTime sorts by start; otherwise rows go in change order, then by start. The sort is
    // stable, so the occurrences of one series, which share a serial, come out by start.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        if (orderBy == "startTime") return a.start < b.start;
        return a.serial != b.serial ? a.serial < b.serial : a.start < b.start;
    });
    auto items = std::make_shared<std::vector<json>>();
    items->reserve(rows.size());
    for (Row& r : rows) items->push_back(std::move(r.item));
    // Every first-page request, sync reads included, issues a fresh token at the current serial;
    // only the last page hands it out.
    fillPage(page, {calendar.id, items, 0, issueSyncToken(calendar.id, singleEvents)},
             maxResults);
    return page;
}

json CalendarStore::getEvent(const std::string& account, const std::string& calendarId,
                             const std::string& eventId) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = calendarFor(account, calendarId);
    // Read access is enough, and occurrence ids are answered from their series.
    return renderEvent(calendar, eventOrOccurrence(calendar, eventId));
}

json CalendarStore::insertEvent(const std::string& account, const std::string& calendarId,
                                const json& body) {
    if (!body.is_object()) throw ApiError(400, "parseError", "Parse Error");
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    StoredEvent event;
    if (body.contains("id") && !body["id"].is_null()) {
        if (!body["id"].is_string() || !isValidEventId(body["id"].get<std::string>()))
            throw badRequest("Invalid resource id value.");
        event.id = body["id"];
        // Stored cancelled events still hold their ids, so reusing one answers 409.
        if (calendar.events.count(event.id))
            throw ApiError(409, "duplicate", "The requested identifier already exists.");
    } else {
        // A generated id is drawn again until it is unused in this calendar.
        do {
            event.id = randomBase32Hex(26);
        } while (calendar.events.count(event.id));
    }
    event.creator = account;
    json fields = writableFields(body);
    const std::string id = event.id;
    // insert passes false, so the sequence stays 0. The event was moved into writeEvent, so it is
    // looked up again by its saved id to set created from updated.
    writeEvent(calendar, std::move(event), std::move(fields), false);
    StoredEvent& stored = calendar.events[id];
    stored.created = stored.updated;
    return renderEvent(calendar, stored);
}

json CalendarStore::patchEvent(const std::string& account, const std::string& calendarId,
                               const std::string& eventId, const json& body) {
    if (!body.is_object()) throw ApiError(400, "parseError", "Parse Error");
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    StoredEvent event = eventOrOccurrence(calendar, eventId);
    // patchedFields merges the body onto the stored fields. Patching an occurrence id stores an
    // exception under that id.
    json fields = patchedFields(event.fields, body);
    keepOccurrence(event, fields);
    return writeEvent(calendar, std::move(event), std::move(fields), true);
}

json CalendarStore::updateEvent(const std::string& account, const std::string& calendarId,
                                const std::string& eventId, const json& body) {
    if (!body.is_object()) throw ApiError(400, "parseError", "Parse Error");
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    StoredEvent event = eventOrOccurrence(calendar, eventId);
    // update takes only the body's writable fields, so any field missing from the body is dropped.
    // keepOccurrence still pins an occurrence's series and slot.
    json fields = writableFields(body);
    keepOccurrence(event, fields);
    return writeEvent(calendar, std::move(event), std::move(fields), true);
}

void CalendarStore::deleteEvent(const std::string& account, const std::string& calendarId,
                                const std::string& eventId) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    const auto stored = calendar.events.find(eventId);
    if (stored == calendar.events.end()) {
        // An occurrence without an exception: cancelling it makes a cancelled exception.
        StoredEvent made = eventOrOccurrence(calendar, eventId);
        if (made.cancelled()) throw ApiError(410, "deleted", "Resource has been deleted");
        json fields = made.fields;
        fields["status"] = "cancelled";
        writeEvent(calendar, std::move(made), std::move(fields), false);
        return;
    }
    StoredEvent& event = stored->second;
    // A deletion only marks the event cancelled, and it stays stored for sync reads and
    // showDeleted; deleting it again answers 410.
    if (event.cancelled()) throw ApiError(410, "deleted", "Resource has been deleted");
    event.fields["status"] = "cancelled";
    // touch gives the cancellation a new updated time and serial so sync deltas carry it. The
    // sequence is not changed.
    touch(calendar, event);
    // A cancelled series takes its exceptions with it.
    if (event.recurring()) settleSeries(calendar, nullptr, false, event);
}

}  // namespace ovag::fakegoogle
