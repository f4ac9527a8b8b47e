// Events: listing (full, filtered, incremental by sync token, page by page) and writing.
#include "ApiError.h"
#include "CalendarStore.h"
#include "EventResource.h"
#include "QueryParams.h"
#include "RandomIds.h"

#include <algorithm>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

std::optional<Millis> timeParam(const Query& query, const std::string& name) {
    const auto v = queryValue(query, name);
    if (!v) return std::nullopt;
    const auto t = parseRfc3339(*v);
    if (!t) throw badRequest("Bad Request", "badRequest");
    return t;
}

}  // namespace

StoredEvent& CalendarStore::existingEvent(Calendar& calendar, const std::string& eventId) {
    const auto it = calendar.events.find(eventId);
    if (it == calendar.events.end()) throw notFound();
    return it->second;
}

std::string CalendarStore::issueSyncToken(const std::string& calendarId) {
    std::string token = "C" + randomToken(26) + "=";
    syncTokens_[token] = {calendarId, serial_};
    return token;
}

void CalendarStore::touch(Calendar& calendar, StoredEvent& event) {
    event.updated = nextUpdated(event.updated);
    event.serial = ++serial_;
    calendar.modified = std::max(calendar.modified, event.updated);
}

json CalendarStore::writeEvent(Calendar& calendar, StoredEvent event, json fields,
                               bool timesMayMove) {
    const Millis oldStart = event.start, oldEnd = event.end;
    applyEventFields(event, std::move(fields), calendar.timeZone);
    if (timesMayMove && (event.start != oldStart || event.end != oldEnd)) ++event.sequence;
    touch(calendar, event);
    StoredEvent& stored = calendar.events[event.id] = std::move(event);
    return renderEvent(calendar, stored);
}

// --- test hooks ---

json CalendarStore::putEvent(const std::string& calendarId, const json& body) {
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
    if (c == calendars_.end()) throw notFound();
    Calendar& calendar = c->second;
    StoredEvent event;
    event.id = body.value("id", "");
    if (event.id.empty()) event.id = randomBase32Hex(26);
    if (!isValidEventId(event.id)) throw badRequest("Invalid resource id value.");
    event.creator = calendar.owner;
    applyEventFields(event, writableFields(body), calendar.timeZone);
    touch(calendar, event);
    event.created = event.updated;
    for (const char* key : {"created", "updated"}) {
        if (!body.contains(key)) continue;
        const auto t =
            body[key].is_string() ? parseRfc3339(body[key].get<std::string>()) : std::nullopt;
        if (!t) throw badRequest(std::string("Invalid ") + key + " time.");
        (std::string(key) == "created" ? event.created : event.updated) = *t;
    }
    StoredEvent& stored = calendar.events[event.id] = std::move(event);
    return renderEvent(calendar, stored);
}

std::vector<json> CalendarStore::events(const std::string& calendarId) const {
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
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
    json page = {
        {"kind", "calendar#events"},        {"etag", quotedEtag(calendar.modified)},
        {"summary", calendar.summary},      {"updated", formatUtcMillis(calendar.modified)},
        {"timeZone", calendar.timeZone},    {"accessRole", roleOf(account, calendar)},
        {"defaultReminders", json::array()}};
    if (!calendar.description.empty()) page["description"] = calendar.description;

    if (const auto token = queryValue(query, "pageToken")) {
        const auto it = pages_.find(*token);
        if (it == pages_.end() || it->second.scope != calendar.id)
            throw badRequest("Invalid page token value.");
        fillPage(page, it->second, maxResults);
        return page;
    }

    std::vector<const StoredEvent*> chosen;
    const auto syncToken = queryValue(query, "syncToken");
    if (syncToken) {
        for (const char* other : {"timeMin", "timeMax", "updatedMin", "orderBy", "q", "iCalUID",
                                  "sharedExtendedProperty", "privateExtendedProperty"})
            if (query.count(other))
                throw badRequest("Sync token cannot be used with other request restrictions.");
        const auto mark = syncTokens_.find(*syncToken);
        if (mark == syncTokens_.end() || mark->second.calendarId != calendar.id)
            throw ApiError(410, "fullSyncRequired",
                           "Sync token is no longer valid, a full sync is required.");
        for (const auto& [id, e] : calendar.events)
            if (e.serial > mark->second.serial) chosen.push_back(&e);
    } else {
        const auto timeMin = timeParam(query, "timeMin");
        const auto timeMax = timeParam(query, "timeMax");
        const auto updatedMin = timeParam(query, "updatedMin");
        if (timeMin && timeMax && *timeMax < *timeMin)
            throw ApiError(400, "timeRangeEmpty", "The specified time range is empty.");
        const bool showDeleted = queryFlag(query, "showDeleted") || updatedMin;
        for (const auto& [id, e] : calendar.events) {
            if (e.cancelled() && !showDeleted) continue;
            if (timeMin && !(e.end > *timeMin || (e.start == e.end && e.start >= *timeMin)))
                continue;
            if (timeMax && !(e.start < *timeMax)) continue;
            if (updatedMin && e.updated < *updatedMin) continue;
            chosen.push_back(&e);
        }
    }

    const auto orderBy = queryValue(query, "orderBy");
    if (orderBy && *orderBy != "startTime" && *orderBy != "updated")
        throw badRequest("Invalid value '" + *orderBy +
                         "'. Values must be one of: startTime, updated");
    if (orderBy == "startTime" && !queryFlag(query, "singleEvents"))
        throw badRequest("The requested ordering is not available for the particular query.");
    std::stable_sort(chosen.begin(), chosen.end(), [&](const StoredEvent* a, const StoredEvent* b) {
        if (orderBy == "startTime") return a->start < b->start;
        return a->serial < b->serial;
    });

    auto items = std::make_shared<std::vector<json>>();
    for (const StoredEvent* e : chosen)
        items->push_back(e->cancelled() ? renderTombstone(*e) : renderEvent(calendar, *e));
    fillPage(page, {calendar.id, items, 0, issueSyncToken(calendar.id)}, maxResults);
    return page;
}

json CalendarStore::getEvent(const std::string& account, const std::string& calendarId,
                             const std::string& eventId) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = calendarFor(account, calendarId);
    return renderEvent(calendar, existingEvent(calendar, eventId));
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
        if (calendar.events.count(event.id))
            throw ApiError(409, "duplicate", "The requested identifier already exists.");
    } else {
        do {
            event.id = randomBase32Hex(26);
        } while (calendar.events.count(event.id));
    }
    event.creator = account;
    json fields = writableFields(body);
    const std::string id = event.id;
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
    const StoredEvent& event = existingEvent(calendar, eventId);
    return writeEvent(calendar, event, patchedFields(event.fields, body), true);
}

json CalendarStore::updateEvent(const std::string& account, const std::string& calendarId,
                                const std::string& eventId, const json& body) {
    if (!body.is_object()) throw ApiError(400, "parseError", "Parse Error");
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    const StoredEvent& event = existingEvent(calendar, eventId);
    return writeEvent(calendar, event, writableFields(body), true);
}

void CalendarStore::deleteEvent(const std::string& account, const std::string& calendarId,
                                const std::string& eventId) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = writableCalendar(account, calendarId);
    StoredEvent& event = existingEvent(calendar, eventId);
    if (event.cancelled()) throw ApiError(410, "deleted", "Resource has been deleted");
    event.fields["status"] = "cancelled";
    touch(calendar, event);
}

}  // namespace ovag::fakegoogle
