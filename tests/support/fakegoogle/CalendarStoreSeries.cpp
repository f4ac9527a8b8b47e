// Recurring events in the store: the occurrences an id names, what a series' change does to its
// occurrences and exceptions, occurrences as listed (singleEvents=true and events.instances),
// and the test hooks that show them.
#include "ApiError.h"
#include "CalendarStore.h"
#include "EventResource.h"
#include "Instances.h"
#include "QueryParams.h"

#include <algorithm>
#include <set>

namespace ovag::fakegoogle {

using nlohmann::json;

// Looks up the event named by the exception's seriesId(). It returns null when there is no such
// event or the event is not recurring. The pointer refers into calendar.events.
const StoredEvent* CalendarStore::seriesOf(const Calendar& calendar,
                                           const StoredEvent& exception) const {
    const auto it = calendar.events.find(exception.seriesId());
    if (it == calendar.events.end() || !it->second.recurring()) return nullptr;
    return &it->second;
}

// Returns the series only when all of these hold: the event is an exception, its id parses as an
// instance id, its series exists and is recurring, and the series still has an occurrence at the
// id's origin. An exception whose occurrence has left the series gets null and is listed as an
// event of its own.
const StoredEvent* CalendarStore::inPlace(const Calendar& calendar,
                                          const StoredEvent& exception) const {
    if (!exception.isException()) return nullptr;
    const StoredEvent* series = seriesOf(calendar, exception);
    const auto ref = parseInstanceId(exception.id);
    if (!series || !ref || !hasOccurrence(*series, ref->origin)) return nullptr;
    return series;
}

// Builds the occurrence an instance id names, on the fly. The id is rejected when the named event
// is itself an exception, when the id's all-day flag differs from the series' flag, or when the
// origin is not among its occurrences.
std::optional<StoredEvent> CalendarStore::occurrence(const Calendar& calendar,
                                                     const std::string& eventId) const {
    const auto ref = parseInstanceId(eventId);
    if (!ref) return std::nullopt;
    const auto series = calendar.events.find(ref->seriesId);
    if (series == calendar.events.end() || series->second.isException() ||
        series->second.allDay != ref->allDay || !hasOccurrence(series->second, ref->origin))
        return std::nullopt;
    return makeInstance(series->second, ref->origin, calendar.timeZone);
}

// Runs after an event changes. formerSeries is the event before the change, if it was recurring;
// wasSingle tells whether it was a single event. It records tombstones for ids a singleEvents
// listing no longer shows, drops tombstones for ids shown again, and cancels exceptions that lost
// their occurrence.
void CalendarStore::settleSeries(Calendar& calendar, const StoredEvent* formerSeries,
                                 bool wasSingle, StoredEvent& now) {
    // The ids a singleEvents listing shows for the event now.
    std::set<std::string> shown;
    if (now.recurring()) {
        for (const std::int64_t origin : now.occurrences->origins)
            shown.insert(instanceId(now.id, origin, now.allDay));
    } else {
        shown.insert(now.id);
    }
    // Keeps a cancelled copy under the occurrence's id, stamped with the change's serial and time
    // so that deltas taken after the change carry it. A second leave for the same id overwrites
    // the first.
    const auto leave = [&](StoredEvent gone) {
        gone.fields["status"] = "cancelled";
        gone.updated = now.updated;
        CancelledOccurrence& c = calendar.cancelledOccurrences[gone.id];
        c.item = renderTombstone(gone);
        c.serial = now.serial;
        c.updated = now.updated;
        c.start = gone.start;
        c.end = gone.end;
    };
    // A single event that became a series is no longer shown under its own id, so a cancelled copy
    // without recurrence stands in that place.
    if (wasSingle && now.recurring()) {
        StoredEvent single = now;
        single.fields.erase("recurrence");
        leave(single);
    }
    if (formerSeries) {
        for (const std::int64_t origin : formerSeries->occurrences->origins) {
            const std::string id = instanceId(formerSeries->id, origin, formerSeries->allDay);
            // An exception of an occurrence that left is cancelled below, as itself.
            if (!shown.count(id) && !calendar.events.count(id))
                leave(makeInstance(*formerSeries, origin, calendar.timeZone));
        }
    }
    // Without this, an id shown again (for example, an origin restored by a later change) would be
    // listed both live and as a tombstone.
    for (const std::string& id : shown) calendar.cancelledOccurrences.erase(id);

    // The map is ordered, so lower_bound on "<id>_" lands on the first key with that prefix and
    // the loop ends at the first key without it. The seriesId() check skips keys that share the
    // prefix but belong to another series.
    const std::string prefix = now.id + "_";
    for (auto it = calendar.events.lower_bound(prefix);
         it != calendar.events.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        StoredEvent& exception = it->second;
        if (exception.seriesId() != now.id || exception.cancelled()) continue;
        // An exception is cancelled when the whole series is cancelled or its occurrence is no
        // longer shown. Exceptions already cancelled are left untouched.
        if (now.cancelled() || !shown.count(exception.id)) {
            exception.fields["status"] = "cancelled";
            touch(calendar, exception);
        }
    }
}

// Appends one row per occurrence, or only the one at onlyOrigin. A stored exception takes the
// generated occurrence's place and is filtered by its own times. It is cancelled if either it or
// the series is.
void CalendarStore::seriesRows(const Calendar& calendar, const StoredEvent& series,
                               const ListFilter& filter, std::optional<std::int64_t> onlyOrigin,
                               std::vector<Row>& out) const {
    const auto& origins = series.occurrences->origins;
    auto from = origins.begin(), to = origins.end();
    // lower_bound needs origins sorted ascending. With origins {100,200,300}, onlyOrigin 200 gives
    // the range [200], while 250 leaves from at 300 with to == from, so the range is empty.
    if (onlyOrigin) {
        from = std::lower_bound(origins.begin(), origins.end(), *onlyOrigin);
        to = from != origins.end() && *from == *onlyOrigin ? from + 1 : from;
    }
    for (auto o = from; o != to; ++o) {
        const std::string id = instanceId(series.id, *o, series.allDay);
        const auto exception = calendar.events.find(id);
        if (exception != calendar.events.end()) {
            const StoredEvent& e = exception->second;
            const bool cancelled = e.cancelled() || series.cancelled();
            if (!filter.admits(e.start, e.end, e.updated, cancelled)) continue;
            out.push_back(
                {e.start, e.serial, cancelled ? renderTombstone(e) : renderEvent(calendar, e)});
            continue;
        }
        // Made only when it is listed: a window of a long series costs little.
        const Span span = occurrenceSpan(series, *o, calendar.timeZone);
        if (!filter.admits(span.start, span.end, series.updated, series.cancelled())) continue;
        const StoredEvent made = makeInstance(series, *o, calendar.timeZone);
        // A generated occurrence carries the series' serial and updated time, so it shows up in a
        // delta only when the series itself changed.
        out.push_back({span.start, series.serial,
                       series.cancelled() ? renderTombstone(made) : renderEvent(calendar, made)});
    }
}

// The flat singleEvents listing. Without since it is a full listing; with since it holds only rows
// whose serial is past since. It covers in-place exceptions, single events, expanded series and
// tombstones.
void CalendarStore::instanceRows(const Calendar& calendar, const ListFilter& filter,
                                 std::optional<std::uint64_t> since,
                                 std::vector<Row>& out) const {
    for (const auto& [id, e] : calendar.events) {
        if (const StoredEvent* series = inPlace(calendar, e)) {
            // In its series' place; on its own in a delta when only it changed.
            if (!since || e.serial <= *since || series->serial > *since) continue;
            const bool cancelled = e.cancelled() || series->cancelled();
            out.push_back(
                {e.start, e.serial, cancelled ? renderTombstone(e) : renderEvent(calendar, e)});
            continue;
        }
        // Exceptions that are not in place reach this point and are listed like single events.
        if (since && e.serial <= *since) continue;
        if (e.recurring()) {
            // A changed series gives every occurrence again: each may show the change.
            if (!since && e.cancelled() && !filter.showDeleted) continue;
            seriesRows(calendar, e, filter, std::nullopt, out);
            continue;
        }
        if (!filter.admits(e.start, e.end, e.updated, e.cancelled())) continue;
        out.push_back(
            {e.start, e.serial, e.cancelled() ? renderTombstone(e) : renderEvent(calendar, e)});
    }
    for (const auto& [id, c] : calendar.cancelledOccurrences) {
        // Tombstones are chosen by serial alone in a delta. In a full listing they go through the
        // filter as cancelled items.
        if (since ? c.serial <= *since : !filter.admits(c.start, c.end, c.updated, true)) continue;
        out.push_back({c.start, c.serial, c.item});
    }
}

json CalendarStore::instances(const std::string& account, const std::string& calendarId,
                              const std::string& eventId, const Query& query) {
    std::lock_guard lock(mutex_);
    Calendar& calendar = calendarFor(account, calendarId);
    const std::size_t maxResults = queryMaxResults(query, 250, 2500);
    json page = eventsPage(account, calendar);
    // The newline joins the calendar id and the event id. A page token is accepted only for the
    // same calendar and event.
    const std::string scope = calendar.id + "\n" + eventId;
    // A continued page is served from the stored rows before the event is looked up, so it still
    // works if the event changed in between.
    if (const auto token = queryValue(query, "pageToken")) {
        const auto it = pages_.find(*token);
        if (it == pages_.end() || it->second.scope != scope)
            throw badRequest("Invalid page token value.");
        fillPage(page, it->second, maxResults);
        return page;
    }
    const auto found = calendar.events.find(eventId);
    if (found == calendar.events.end()) throw notFound();
    const StoredEvent& series = found->second;
    if (!series.recurring()) throw badRequest("The requested event is not a recurring event.");

    ListFilter filter;
    for (const char* name : {"timeMin", "timeMax"}) {
        const auto v = queryValue(query, name);
        if (!v) continue;
        const auto t = parseRfc3339(*v);
        if (!t) throw badRequest("Bad Request", "badRequest");
        (std::string(name) == "timeMin" ? filter.timeMin : filter.timeMax) = t;
    }
    // Equal bounds pass; only a timeMax strictly before timeMin is rejected.
    if (filter.timeMin && filter.timeMax && *filter.timeMax < *filter.timeMin)
        throw ApiError(400, "timeRangeEmpty", "The specified time range is empty.");
    filter.showDeleted = queryFlag(query, "showDeleted");
    std::optional<std::int64_t> onlyOrigin;
    if (const auto v = queryValue(query, "originalStart")) {
        // A date-time names an occurrence of either kind: an all-day one by its date.
        const auto t = parseRfc3339(*v);
        if (!t) throw badRequest("Invalid value for: originalStart");
        // For an all-day series, the instant is read as a date in the calendar's time zone: its
        // first ten characters are parsed as a date, so the value matches the series' date-keyed
        // origins.
        onlyOrigin = series.allDay ? *parseDate(formatInZone(*t, calendar.timeZone).substr(0, 10))
                                   : *t;
    }

    std::vector<Row> rows;
    seriesRows(calendar, series, filter, onlyOrigin, rows);
    // stable_sort keeps rows with the same start in the order seriesRows produced them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.start < b.start; });
    auto items = std::make_shared<std::vector<json>>();
    for (Row& r : rows) items->push_back(std::move(r.item));
    // Starts a fresh page state over all the rows; later pages come through pageToken.
    fillPage(page, {scope, items, 0, {}}, maxResults);
    return page;
}

// --- test hooks ---

std::optional<json> CalendarStore::instance(const std::string& calendarId,
                                            const std::string& eventId) const {
    // A stored event (a series, an exception or a single event) is rendered as stored. Otherwise
    // the id is tried as a generated occurrence. An unknown calendar yields nullopt.
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
    if (c == calendars_.end()) return std::nullopt;
    const auto stored = c->second.events.find(eventId);
    if (stored != c->second.events.end()) return renderEvent(c->second, stored->second);
    if (const auto made = occurrence(c->second, eventId)) return renderEvent(c->second, *made);
    return std::nullopt;
}

std::vector<json> CalendarStore::singleEvents(const std::string& calendarId,
                                              bool showDeleted) const {
    // A full listing with no time window, sorted by start. An unknown calendar gives an empty
    // list.
    std::lock_guard lock(mutex_);
    const auto c = calendars_.find(calendarId);
    if (c == calendars_.end()) return {};
    ListFilter filter;
    filter.showDeleted = showDeleted;
    std::vector<Row> rows;
    instanceRows(c->second, filter, std::nullopt, rows);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.start < b.start; });
    std::vector<json> out;
    out.reserve(rows.size());
    for (Row& r : rows) out.push_back(std::move(r.item));
    return out;
}

}  // namespace ovag::fakegoogle
