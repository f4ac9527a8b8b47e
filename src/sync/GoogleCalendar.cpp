#include "sync/GoogleCalendar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/Text.h"
#include "sync/MyUTCDate.h"
#include "sync/OccurrenceId.h"

namespace ovag {
namespace {

using json = nlohmann::json;

const json* member(const json& obj, const char* name) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// Copies a member's text into `field` when it is present and not empty.
bool take(const json& obj, const char* name, std::string& field, bool dequote) {
    const json* m = member(obj, name);
    if (!m || !m->is_string()) return false;
    const std::string& text = m->get_ref<const std::string&>();
    if (text.empty()) return false;
    field = dequote ? dequoted(text) : text;
    return true;
}

// The same for a text held otherwise (SparseText, InlineText).
template <class Text>
bool take(const json& obj, const char* name, Text& field, bool dequote) {
    std::string text;
    if (!take(obj, name, text, dequote)) return false;
    field = std::move(text);
    return true;
}

// An `updated` time to the millisecond: Google writes them, and so does the local read from
// LASTMODIFICATIONTIME. Compared to the second only, a change made in the same second as the
// other side's would tie, and the pairing and the local writer would pick different winners.
DateTime updateInstant(std::string_view updated) {
    DateTime t = LeggiDataIso(updated);
    const std::size_t dot = updated.find('.');
    if (dot == std::string_view::npos) return t;
    double ms = 0, unit = 100;
    for (std::size_t i = dot + 1;
         i < updated.size() && unit >= 1 && std::isdigit(static_cast<unsigned char>(updated[i]));
         ++i, unit /= 10)
        ms += (updated[i] - '0') * unit;
    return t.addSeconds(ms / 1000);
}

int compareInstants(DateTime a, DateTime b) {
    const auto x = a.totalMilliseconds(), y = b.totalMilliseconds();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

std::string dequoted(const std::string& text) {
    if (text.empty() || text.front() != '"') return text;
    std::string inner;
    std::size_t pos = 1;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            if (pos + 1 < text.size() && text[pos + 1] == '"') {
                inner += '"';
                pos += 2;
                continue;
            }
            ++pos;
            break;
        }
        inner += text[pos++];
    }
    const bool restEmpty = pos >= text.size();
    // Unchanged: no closing quote, or an empty quoted part followed by more text — unless the
    // text both begins and ends with a quote.
    if ((inner.empty() || restEmpty) && text.back() != '"') return text;
    return inner;
}

void TEvent::FromSO(const json& obj) {
    take(obj, "id", id, true);
    take(obj, "kind", kind, true);
    take(obj, "etag", etag, true);
    take(obj, "status", status, true);
    take(obj, "htmlLink", htmlLink, true);
    take(obj, "created", created, true);
    if (take(obj, "updated", updated, true)) LastModification = LeggiDataIso(updated);
    take(obj, "summary", summary, true);
    take(obj, "description", description, true);
    if (const json* start = member(obj, "start")) {
        if (take(*start, "dateTime", startdateTime, false)) {
            const DateTime t = LeggiDataIsoLocale(startdateTime);
            data = t.datePart();
            ora = t.timePart();
        }
    }
    // The end is read as the start is: an event whose end does not read is refused here, where
    // the reader expects it, not later when its slots are counted.
    if (const json* end = member(obj, "end"))
        if (take(*end, "dateTime", enddateTime, false)) (void)LeggiDataIso(enddateTime);
    if (const json* creator = member(obj, "creator")) {
        take(*creator, "email", creatoremail, false);
        take(*creator, "displayName", creatordisplayName, true);
    }
    const json* ext = member(obj, "extendedProperties");
    if (const json* shared = ext ? member(*ext, "shared") : nullptr) {
        take(*shared, "op", extOp, true);
        take(*shared, "ris", extRis, true);
        take(*shared, "color", extColor, true);
        take(*shared, "js", extJS, true);
        take(*shared, "badge", extBadge, true);
        take(*shared, "fileguid", extFileGuid, true);
        take(*shared, "id_web", extID_WEB, true);
        take(*shared, "cod_n", extCOD_N, true);
        take(*shared, "or_n", extOR_N, true);
        take(*shared, "prenotazione_online", extprenotazione_online, true);
    }
}

namespace {

// The event as a request body; see ToStr and ToPatch.
std::string requestBody(const TEvent& e, bool patch) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    const auto put = [](nlohmann::ordered_json& obj, const char* name, std::string_view v) {
        if (!v.empty()) obj[name] = v;
    };
    // In a patch the fields the agenda owns go when they changed, even when empty: emptied
    // here, emptied there. Those that did not change are not sent.
    const auto own = [&](nlohmann::ordered_json& obj, const char* name, std::string_view v,
                         SyncedField field) {
        if (patch ? has(e.changed, field) : !v.empty()) obj[name] = v;
    };
    put(o, "kind", e.kind);
    put(o, "etag", e.etag);
    put(o, "id", e.id);
    const bool live = e.change ? *e.change != ChangeKind::Deletion : !e.status.empty();
    if (live) o["status"] = "confirmed";
    put(o, "htmlLink", e.htmlLink);
    put(o, "created", e.created);
    put(o, "updated", e.updated);
    own(o, "summary", e.summary, SyncedField::Text);
    if (patch ? has(e.changed, SyncedField::Note) : !e.description.empty()) {
        std::string text = e.description;
        replaceAll(text, "\n", "\\n");
        replaceAll(text, "\r", "\\n");
        o["description"] = text;
    }
    if (!e.creatoremail.empty() || !e.creatordisplayName.empty()) {
        nlohmann::ordered_json creator = nlohmann::ordered_json::object();
        put(creator, "email", e.creatoremail);
        put(creator, "displayName", e.creatordisplayName);
        o["creator"] = creator;
    }
    // A move or a new length sends both ends, as Google wants them together.
    const bool times =
        !patch || has(e.changed, SyncedField::Start) || has(e.changed, SyncedField::Length);
    if (times && !e.startdateTime.empty()) o["start"] = {{"dateTime", e.startdateTime}};
    if (times && !e.enddateTime.empty()) o["end"] = {{"dateTime", e.enddateTime}};
    put(o, "iCalUID", e.iCalUID);
    nlohmann::ordered_json shared = nlohmann::ordered_json::object();
    put(shared, "op", e.extOp);
    own(shared, "ris", e.extRis, SyncedField::State);
    own(shared, "color", e.extColor, SyncedField::Colour);
    put(shared, "js", e.extJS);
    own(shared, "badge", e.extBadge, SyncedField::Badge);
    own(shared, "fileguid", e.extFileGuid, SyncedField::FileGuid);
    own(shared, "id_web", e.extID_WEB, SyncedField::WebId);
    own(shared, "or_n", e.extOR_N, SyncedField::NotificationTime);
    own(shared, "prenotazione_online", e.extprenotazione_online, SyncedField::OnlineBooking);
    own(shared, "cod_n", e.extCOD_N, SyncedField::NotificationCode);
    if (!shared.empty()) o["extendedProperties"] = {{"shared", shared}};
    return o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string TEvent::ToStr() const {
    return requestBody(*this, false);
}

std::string TEvent::ToPatch() const {
    return requestBody(*this, true);
}

int TEvent::comparacon(const TEvent& a) const {
    if (id != a.id) return -2;
    const bool differs = summary != a.summary || description != a.description ||
                         startdateTime != a.startdateTime || extBadge != a.extBadge ||
                         extFileGuid != a.extFileGuid || extOp != a.extOp ||
                         extID_WEB != a.extID_WEB || extOR_N != a.extOR_N ||
                         extprenotazione_online != a.extprenotazione_online ||
                         extCOD_N != a.extCOD_N || extColor != a.extColor || extJS != a.extJS;
    if (!differs || updated.empty() || a.updated.empty()) return -2;
    return compareInstants(updateInstant(updated), updateInstant(a.updated));
}

int TEvent::comparaDateUpdate(const TEvent& a) const {
    return compareInstants(updateInstant(updated), updateInstant(a.updated));
}

int TEvent::comparaDateUpdate(DateTime d) const {
    return compareInstants(updateInstant(updated), d);
}

void TEvent::prefetchFields() const {
    // From the mark to the end of the status: three or four cache lines, as the event's
    // allocation falls.
    const auto* from = reinterpret_cast<const char*>(&marked_);
    const auto* last = reinterpret_cast<const char*>(&status + 1) - 1;
    for (; from <= last; from += 64) __builtin_prefetch(from);
    __builtin_prefetch(last);  // the steps from a mark in mid-line may pass over the last line
}

void TEvent::prefetchWhole() const {
    const auto* from = reinterpret_cast<const char*>(this);
    for (std::size_t at = 0; at < sizeof(TEvent); at += 64) __builtin_prefetch(from + at);
}

namespace {

// The key of a start in the index by start: its whole seconds in this computer's wall-clock
// time. Raises as LeggiDataIsoLocale does.
std::uint64_t startSeconds(std::string_view start) {
    return static_cast<std::uint64_t>(LeggiDataIsoLocale(start).totalMilliseconds() / 1000);
}

// An event's key by start; none when it has no readable start.
std::optional<std::uint64_t> startKey(const TEvent& e) {
    if (e.startdateTime.empty()) return std::nullopt;
    try {
        return startSeconds(e.startdateTime);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The length an id counts for in the question "is there a longer id, which may hold another
// one?": an occurrence's id holds its series' id, but is not that event, so it counts by its
// series part (see TrovadaEntryId).
std::size_t heldLength(std::string_view id) {
    return seriesPartOf(id).size();
}

std::uint64_t idKey(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

}  // namespace

std::uint64_t TCalendar::startKeyOf(std::string_view start) {
    return startSeconds(start);
}

std::optional<std::uint64_t> TCalendar::startKeyOf(const TEvent& e) {
    return startKey(e);
}

void TCalendar::buildLookup() const {
    lookup_ = Lookup{};
    lookup_.built = true;
    const std::size_t n = events_.size();
    lookup_.byId.reserve(n);
    lookup_.byStart.reserve(n);
    // The keys of a few hundred events first, then each index from them, and so on: the events
    // and the indexes of a large list do not fit in the cache together. The keys of a batch
    // stay in the nearest cache, where the keys of the whole list (two arrays of 160 KB for
    // 10,000) would be fresh memory of their own.
    constexpr std::size_t batch = 256;
    std::array<EventIndex::Entry, batch> ids, starts;
    for (std::size_t from = 0; from < n; from += batch) {
        const std::size_t to = std::min(n, from + batch);
        std::size_t idCount = 0, startCount = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (i + kPrefetchAhead < n) events_[i + kPrefetchAhead]->prefetchFields();
            TEvent* e = events_[i].get();
            if (markedCount_ != 0 && e->marked_.on) continue;
            if (!e->id.empty()) {
                ids[idCount++] = {idKey(e->id), e};
                ++lookup_.idLengths[heldLength(e->id)];
            }
            if (const auto key = startKey(*e)) starts[startCount++] = {*key, e};
        }
        lookup_.byId.addAll(std::span(ids.data(), idCount));
        lookup_.byStart.addAll(std::span(starts.data(), startCount));
    }
}

void TCalendar::lookupAdd(TEvent* e) const {
    if (!lookup_.built) return;
    if (!e->id.empty()) {
        lookup_.byId.add(idKey(e->id), e);
        ++lookup_.idLengths[heldLength(e->id)];
    }
    if (const auto key = startKey(*e)) lookup_.byStart.add(*key, e);
}

void TCalendar::lookupRemove(const TEvent* e) const {
    if (!lookup_.built) return;
    bool found = true;
    if (!e->id.empty()) {
        found = lookup_.byId.remove(idKey(e->id), e);
        if (found && --lookup_.idLengths[heldLength(e->id)] == 0)
            lookup_.idLengths.erase(heldLength(e->id));
    }
    if (const auto key = startKey(*e)) found = lookup_.byStart.remove(*key, e) && found;
    // An event changed since it was indexed: start again from the list.
    if (!found) lookup_.built = false;
}

TEvent* TCalendar::Add(std::unique_ptr<TEvent> e) {
    events_.push_back(std::move(e));
    lookupAdd(events_.back().get());
    return events_.back().get();
}

void TCalendar::Delete(std::size_t i) {
    if (i >= events_.size()) return;
    lookupRemove(events_[i].get());
    events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(i));
}

bool TCalendar::Remove(const TEvent* e) {
    const auto it = std::find_if(events_.begin(), events_.end(),
                                 [e](const std::unique_ptr<TEvent>& p) { return p.get() == e; });
    if (it == events_.end()) return false;
    lookupRemove(e);
    events_.erase(it);
    return true;
}

void TCalendar::Clear() {
    events_.clear();
    markedCount_ = 0;
    lookup_ = Lookup{};
}

void TCalendar::MarkRemoved(const TEvent* e) {
    if (e->marked_.on) return;
    e->marked_.on = true;
    ++markedCount_;
    lookupRemove(e);
}

void TCalendar::SweepRemoved() {
    if (markedCount_ == 0) return;
    const std::size_t n = events_.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 2 * kPrefetchAhead < n)
            __builtin_prefetch(&events_[i + 2 * kPrefetchAhead]->marked_);
        if (i + kPrefetchAhead < n && events_[i + kPrefetchAhead]->marked_.on)
            events_[i + kPrefetchAhead]->prefetchWhole();
        if (events_[i]->marked_.on) {
            events_[i].reset();
        } else {
            if (kept != i) events_[kept] = std::move(events_[i]);
            ++kept;
        }
    }
    events_.resize(kept);
    markedCount_ = 0;
}

TEvent* TCalendar::TrovadaEntryId(std::string_view entryId) const {
    if (entryId.empty()) return nullptr;
    if (!lookup_.built) buildLookup();
    // Without a longer id, "contains" is "equals": the index answers.
    if (lookup_.idLengths.upper_bound(entryId.size()) == lookup_.idLengths.end()) {
        return TrovadaId(entryId);
    }
    for (const auto& e : events_) {
        const std::string_view id = e->id.view();
        if (id.find(entryId) != std::string_view::npos && !isOccurrenceOf(id, entryId) &&
            !e->marked_.on)
            return e.get();
    }
    return nullptr;
}

TEvent* TCalendar::TrovadaId(std::string_view id) const {
    if (id.empty()) return nullptr;
    if (!lookup_.built) buildLookup();
    return lookup_.byId.find(idKey(id), [&](const TEvent& e) { return e.id == id; });
}

TEvent* TCalendar::TrovadaOrario(std::string_view start) const {
    const std::uint64_t key = startSeconds(start);
    if (!lookup_.built) buildLookup();
    return lookup_.byStart.find(key, [](const TEvent&) { return true; });
}

TCalendar* TCalendarList::Add(std::unique_ptr<TCalendar> c) {
    calendars_.push_back(std::move(c));
    FCurCalendar = calendars_.back().get();
    return FCurCalendar;
}

void TCalendarList::Delete(std::size_t i) {
    if (i >= calendars_.size()) return;
    if (calendars_[i].get() == FCurCalendar) FCurCalendar = nullptr;
    calendars_.erase(calendars_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TCalendarList::Clear() {
    calendars_.clear();
    FCurCalendar = nullptr;
}

int TCalendarList::IndexOfId(const std::string& id) const {
    for (std::size_t i = 0; i < calendars_.size(); ++i)
        if (calendars_[i]->Fid == id) return static_cast<int>(i);
    return -1;
}

TCalendar* TCalendarList::GetCalendar(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= calendars_.size()) return nullptr;
    FCurCalendar = calendars_[static_cast<std::size_t>(index)].get();
    return FCurCalendar;
}

void TCalendarList::SetCalendar(int index, std::unique_ptr<TCalendar> value) {
    if (index < 0 || static_cast<std::size_t>(index) >= calendars_.size()) return;
    calendars_[static_cast<std::size_t>(index)] = std::move(value);
    FCurCalendar = calendars_[static_cast<std::size_t>(index)].get();
}

}  // namespace ovag
