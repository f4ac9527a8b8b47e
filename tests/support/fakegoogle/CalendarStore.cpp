// Accounts, calendar lists, calendars, the test hooks and the state as JSON.
#include "CalendarStore.h"

#include "ApiError.h"
#include "EventResource.h"
#include "QueryParams.h"
#include "RandomIds.h"

#include <algorithm>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

// Google's calendar colours, by colorId.
constexpr const char* kCalendarColors[] = {
    "#ac725e", "#d06b64", "#f83a22", "#fa573c", "#ff7537", "#ffad46", "#42d692", "#16a765",
    "#7bd148", "#b3dc6c", "#fbe983", "#fad165", "#92e1c0", "#9fe1e7", "#9fc6e7", "#4986e7",
    "#9a9cff", "#b99aff", "#c2c2c2", "#cabdbf", "#cca6ac", "#f691b2", "#cd74e6", "#a47ae2"};

// Builds the calendars.get/insert body from a Calendar. The etag comes from `modified`, so every
// write that raises `modified` also changes the etag. description and location are added only when
// non-empty, so an empty string and a missing field look the same to clients.
json calendarResource(const Calendar& c) {
    json out = {{"kind", "calendar#calendar"},
                {"etag", quotedEtag(c.modified)},
                {"id", c.id},
                {"summary", c.summary},
                {"timeZone", c.timeZone},
                {"conferenceProperties",
                 {{"allowedConferenceSolutionTypes", json::array({"hangoutsMeet"})}}}};
    if (!c.description.empty()) out["description"] = c.description;
    if (!c.location.empty()) out["location"] = c.location;
    return out;
}

json listEntryResource(const Calendar& c, const CalendarListEntry& e, bool primary) {
    // colorId is parsed with atoi and clamped to 1..24 before it indexes the 24-entry table, so
    // the lookup stays in range. For example, "7" gives index 6, a non-numeric or empty colorId
    // (atoi 0) gives index 0, and "30" gives index 23. The colorId string itself is echoed
    // unchanged.
    const int color = std::clamp(std::atoi(e.colorId.c_str()), 1, 24);
    json out = {{"kind", "calendar#calendarListEntry"},
                {"etag", quotedEtag(c.modified)},
                {"id", c.id},
                {"summary", c.summary},
                {"timeZone", c.timeZone},
                {"colorId", e.colorId},
                {"backgroundColor", kCalendarColors[color - 1]},
                {"foregroundColor", "#000000"},
                {"selected", true},
                {"accessRole", e.accessRole},
                {"defaultReminders", json::array()}};
    if (!c.description.empty()) out["description"] = c.description;
    if (!c.location.empty()) out["location"] = c.location;
    // The key is present only for the account's own calendar; other entries leave it out rather
    // than setting it to false.
    if (primary) out["primary"] = true;
    return out;
}

}  // namespace

// --- helpers ---

Account& CalendarStore::accountOf(const std::string& email) {
    // An unknown account gives the 404 from notFound, so callers never reach a calendar list that
    // does not exist.
    const auto it = accounts_.find(email);
    if (it == accounts_.end()) throw notFound();
    return it->second;
}

std::string CalendarStore::roleOf(const std::string& account, const Calendar& calendar) const {
    // Ownership through `owner` wins over any list entry. An empty owner (Google's own calendars)
    // never matches, so those calendars are reached only through the account's list entries.
    if (!calendar.owner.empty() && calendar.owner == account) return "owner";
    const auto a = accounts_.find(account);
    // An empty role means no access: the account is unknown, or the calendar is not in its list.
    // calendarFor treats that the same as a missing calendar.
    if (a == accounts_.end()) return {};
    for (const auto& e : a->second.calendarList)
        if (e.calendarId == calendar.id) return e.accessRole;
    return {};
}

Calendar& CalendarStore::calendarFor(const std::string& account, const std::string& calendarId) {
    // The "primary" alias resolves to the account's e-mail, which is the id of its primary
    // calendar.
    const std::string id = calendarId == "primary" ? account : calendarId;
    const auto it = calendars_.find(id);
    // A calendar that exists but is not visible to the account answers 404, like one that does not
    // exist.
    if (it == calendars_.end() || roleOf(account, it->second).empty()) throw notFound();
    return it->second;
}

Calendar& CalendarStore::writableCalendar(const std::string& account,
                                          const std::string& calendarId) {
    Calendar& c = calendarFor(account, calendarId);
    const std::string role = roleOf(account, c);
    // A reader gets 403 here. A calendar that is missing or not visible has already thrown 404
    // inside calendarFor.
    if (role != "owner" && role != "writer")
        throw ApiError(403, "requiredAccessLevel",
                       "You need to have writer access to this calendar.");
    return c;
}

Millis CalendarStore::nextUpdated(Millis previous) {
    // Keeps one item's updated time strictly rising even when the fake clock stands still. With
    // the clock at 1000, previous 1000 gives 1001 and previous 500 gives 1000.
    return std::max(clock_.now(), previous + 1);
}

std::string CalendarStore::colorFor(const Account& account) const {
    // The colour follows the list's size at call time, wrapping every 24 entries. An empty list
    // gives "1" and 24 entries give "1" again, so entries added one after another get consecutive
    // colours.
    return std::to_string(account.calendarList.size() % 24 + 1);
}

void CalendarStore::addSpecialCalendars(Account& account) {
    const std::pair<const char*, const char*> specials[] = {
        {kHolidayCalendarId, "Festività in Italia"}, {kContactsCalendarId, "Compleanni"}};
    for (const auto& [id, summary] : specials) {
        // The holiday and contacts calendars are shared by all accounts. try_emplace creates and
        // seeds each one only for the first account, and later accounts only get a reader entry
        // pointing at the same events.
        auto [it, added] = calendars_.try_emplace(id);
        if (added) {
            it->second.id = id;
            it->second.summary = summary;
            it->second.timeZone = kDefaultTimeZone;
            // With no previous time this is the clock's now, or 1 when the clock is at 0.
            it->second.modified = nextUpdated();
            if (it->first == kHolidayCalendarId) seedHolidays(it->second);
        }
        // Each push_back grows the list, so the next colorFor call gives the following colour.
        account.calendarList.push_back({id, "reader", colorFor(account)});
    }
}

void CalendarStore::seedHolidays(Calendar& calendar) {
    // 86,400,000 ms per day turns the clock into a UTC day number. The first four characters of
    // formatDate's text are taken as the year of the two events.
    const std::int64_t today = clock_.now() / 86'400'000;
    const std::string year = formatDate(today).substr(0, 4);
    const std::pair<const char*, const char*> holidays[] = {{"-01-01", "Capodanno"},
                                                            {"-12-25", "Natale"}};
    for (const auto& [day, summary] : holidays) {
        const std::string date = year + day;
        // An all-day end date is exclusive, so each holiday ends on the following day: "-12-25"
        // ends on "-12-26".
        const std::string next = formatDate(*parseDate(date) + 1);
        StoredEvent e;
        e.id = randomBase32Hex(26);
        applyEventFields(e,
                         {{"summary", summary},
                          {"transparency", "transparent"},
                          {"start", {{"date", date}}},
                          {"end", {{"date", next}}}},
                         calendar.timeZone);
        // Seeded events go through touch like any write. They take serials from the store counter
        // and raise the calendar's modified time, and created is then set equal to updated.
        touch(calendar, e);
        e.created = e.updated;
        calendar.events[e.id] = std::move(e);
    }
}

// --- test hooks ---

void CalendarStore::addAccount(const std::string& email, const std::string& timeZone) {
    std::lock_guard lock(mutex_);
    // An existing account returns before the zone is checked, so repeating the call, even with a
    // bad zone, changes nothing.
    if (accounts_.count(email)) return;
    // The zone is checked before any map insertion, so a rejected call leaves no partial account
    // behind.
    if (!isKnownZone(timeZone)) throw badRequest("Invalid time zone: " + timeZone);
    Account& a = accounts_[email];
    a.email = email;
    a.timeZone = timeZone;
    // operator[] reuses a calendar already stored under this e-mail and overwrites its header
    // fields while keeping its events. Passing the old modified to nextUpdated makes the new time
    // later than it.
    Calendar& primary = calendars_[email];
    primary.id = primary.owner = primary.summary = email;
    primary.timeZone = timeZone;
    primary.modified = nextUpdated(primary.modified);
    // For a new account the primary entry is first in the list and gets colour "1"; the two
    // special calendars then get "2" and "3".
    a.calendarList.push_back({email, "owner", colorFor(a)});
    addSpecialCalendars(a);
}

std::vector<std::string> CalendarStore::accounts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The e-mails come out in map order, which is sorted.
    for (const auto& [email, a] : accounts_) out.push_back(email);
    return out;
}

// Goes through createCalendar, so the same checks apply as for calendars.insert, plus a
// caller-chosen id. No lock is taken here because createCalendar takes it, and std::mutex is not
// recursive. An empty timeZone is left out so the owner's zone applies.
std::string CalendarStore::addCalendar(const std::string& owner, const std::string& summary,
                                       const std::string& timeZone, const std::string& id) {
    json body = {{"summary", summary}};
    if (!timeZone.empty()) body["timeZone"] = timeZone;
    return createCalendar(owner, body, id).at("id");
}

std::string CalendarStore::ownerOf(const std::string& calendarId) const {
    std::lock_guard lock(mutex_);
    // Looks up the raw id, with no "primary" alias and no access check.
    const auto it = calendars_.find(calendarId);
    if (it == calendars_.end()) throw notFound();
    return it->second.owner;
}

void CalendarStore::expireSyncTokens(const std::string& calendarId) {
    std::lock_guard lock(mutex_);
    std::erase_if(syncTokens_, [&](const auto& kv) {
        // An empty calendarId matches every token. Page tokens are not touched.
        return calendarId.empty() || kv.second.calendarId == calendarId;
    });
}

void CalendarStore::clear() {
    // serial_ is not reset, so serials issued after a clear continue past the earlier ones.
    std::lock_guard lock(mutex_);
    accounts_.clear();
    calendars_.clear();
    syncTokens_.clear();
    pages_.clear();
}

// Only client-written fields and bookkeeping are written for each event. start, end, allDay and
// occurrences are left out because load rebuilds them from the fields. Page snapshots are not
// included.
json CalendarStore::dump() const {
    std::lock_guard lock(mutex_);
    json out = {{"serial", serial_}};
    json& accounts = out["accounts"] = json::array();
    for (const auto& [email, a] : accounts_) {
        json list = json::array();
        for (const auto& e : a.calendarList)
            list.push_back(
                {{"id", e.calendarId}, {"accessRole", e.accessRole}, {"colorId", e.colorId}});
        accounts.push_back({{"email", email}, {"timeZone", a.timeZone}, {"calendarList", list}});
    }
    json& calendars = out["calendars"] = json::array();
    for (const auto& [id, c] : calendars_) {
        json events = json::array();
        for (const auto& [eid, e] : c.events)
            events.push_back({{"id", eid},
                              {"fields", e.fields},
                              {"creator", e.creator},
                              {"created", e.created},
                              {"updated", e.updated},
                              {"serial", e.serial},
                              {"sequence", e.sequence}});
        // Occurrences that left their series, kept so that later sync-token reads can still show
        // them as cancelled.
        json left = json::array();
        for (const auto& [oid, o] : c.cancelledOccurrences)
            left.push_back({{"id", oid},
                            {"item", o.item},
                            {"serial", o.serial},
                            {"updated", o.updated},
                            {"start", o.start},
                            {"end", o.end}});
        calendars.push_back({{"id", id},
                             {"summary", c.summary},
                             {"description", c.description},
                             {"location", c.location},
                             {"timeZone", c.timeZone},
                             {"owner", c.owner},
                             {"modified", c.modified},
                             {"events", events},
                             {"cancelledOccurrences", left}});
    }
    json& tokens = out["syncTokens"] = json::object();
    for (const auto& [token, mark] : syncTokens_)
        tokens[token] = {{"calendarId", mark.calendarId},
                         {"serial", mark.serial},
                         {"singleEvents", mark.singleEvents}};
    return out;
}

void CalendarStore::load(const json& state) {
    // Everything is parsed into locals before the lock is taken. A missing key makes json::at
    // throw, and the current state then stays untouched; the swap happens only at the end.
    std::map<std::string, Account> accounts;
    std::map<std::string, Calendar> calendars;
    std::map<std::string, SyncMark> tokens;
    for (const json& a : state.at("accounts")) {
        Account& account = accounts[a.at("email")];
        account.email = a.at("email");
        account.timeZone = a.at("timeZone");
        for (const json& e : a.at("calendarList"))
            account.calendarList.push_back({e.at("id"), e.at("accessRole"), e.at("colorId")});
    }
    for (const json& c : state.at("calendars")) {
        Calendar& cal = calendars[c.at("id")];
        cal.id = c.at("id");
        cal.summary = c.at("summary");
        cal.description = c.at("description");
        cal.location = c.at("location");
        cal.timeZone = c.at("timeZone");
        cal.owner = c.at("owner");
        cal.modified = c.at("modified");
        for (const json& e : c.at("events")) {
            StoredEvent ev;
            ev.id = e.at("id");
            ev.creator = e.at("creator");
            ev.created = e.at("created");
            ev.updated = e.at("updated");
            ev.serial = e.at("serial");
            ev.sequence = e.at("sequence");
            // applyEventFields rebuilds the derived times and occurrences from the saved fields in
            // the calendar's zone. That is why cal.timeZone must be read before the events.
            applyEventFields(ev, e.at("fields"), cal.timeZone);
            cal.events[ev.id] = std::move(ev);
        }
        // cancelledOccurrences and a token's singleEvents are optional and default to none and
        // false; every other key is required.
        for (const json& o : c.value("cancelledOccurrences", json::array()))
            cal.cancelledOccurrences[o.at("id")] = {o.at("item"), o.at("serial"),
                                                    o.at("updated"), o.at("start"), o.at("end")};
    }
    for (const auto& [token, mark] : state.at("syncTokens").items())
        tokens[token] = {mark.at("calendarId"), mark.at("serial"),
                         mark.value("singleEvents", false)};
    std::lock_guard lock(mutex_);
    accounts_ = std::move(accounts);
    calendars_ = std::move(calendars);
    syncTokens_ = std::move(tokens);
    // Existing page tokens point into the replaced state, so they are dropped.
    pages_.clear();
    // The counter is restored so that the next writes continue from the dumped serial.
    serial_ = state.at("serial");
}

// --- calendar list and calendars ---

json CalendarStore::calendarList(const std::string& account, const Query& query) {
    std::lock_guard lock(mutex_);
    const std::size_t maxResults = queryMaxResults(query, 100, 250);
    json page = {{"kind", "calendar#calendarList"}};
    // A continuation ignores the other query filters and reads the snapshot fixed at the first
    // request. The scope check rejects a token issued to another account, and the old token stays
    // in pages_, so reading it again returns the same page.
    if (const auto token = queryValue(query, "pageToken")) {
        const auto it = pages_.find(*token);
        if (it == pages_.end() || it->second.scope != "list:" + account)
            throw badRequest("Invalid page token value.");
        fillPage(page, it->second, maxResults);
        return page;
    }
    const Account& a = accountOf(account);
    // Shared so that every later page of this listing reads the same fixed list.
    auto items = std::make_shared<std::vector<json>>();
    Millis newest = 0;
    for (const auto& e : a.calendarList) {
        const auto c = calendars_.find(e.calendarId);
        // An entry whose calendar no longer exists is skipped without error.
        if (c == calendars_.end()) continue;
        // Only minAccessRole=owner narrows the list; any other value leaves it unfiltered.
        if (queryValue(query, "minAccessRole") == "owner" && e.accessRole != "owner") continue;
        items->push_back(listEntryResource(c->second, e, c->second.id == account));
        newest = std::max(newest, c->second.modified);
    }
    // The list etag follows the newest modified time among the listed calendars, or 0 when none
    // are listed.
    page["etag"] = quotedEtag(newest);
    // The calendar list's sync token is a random "L" string handed out on the last page. It is not
    // recorded in syncTokens_.
    fillPage(page, {"list:" + account, items, 0, "L" + randomToken(30)}, maxResults);
    return page;
}

json CalendarStore::calendarListEntry(const std::string& account, const std::string& calendarId) {
    std::lock_guard lock(mutex_);
    const Account& a = accountOf(account);
    const std::string id = calendarId == "primary" ? account : calendarId;
    // Only an entry in this account's own list counts; owning a calendar that is not listed is not
    // enough.
    for (const auto& e : a.calendarList) {
        const auto c = calendars_.find(e.calendarId);
        if (e.calendarId == id && c != calendars_.end())
            return listEntryResource(c->second, e, id == account);
    }
    throw notFound();
}

void CalendarStore::removeFromCalendarList(const std::string& account,
                                           const std::string& calendarId) {
    std::lock_guard lock(mutex_);
    Account& a = accountOf(account);
    const std::string id = calendarId == "primary" ? account : calendarId;
    // The primary calendar is refused with 400 before the list is searched.
    if (id == account) throw badRequest("Cannot remove the primary calendar from the list.");
    // Only this account's list changes, and every entry with the id is removed. The calendar and
    // other accounts' entries stay; when nothing matched, the answer is 404.
    const auto n = std::erase_if(a.calendarList,
                                 [&](const CalendarListEntry& e) { return e.calendarId == id; });
    if (n == 0) throw notFound();
}

json CalendarStore::insertCalendar(const std::string& account, const json& body) {
    return createCalendar(account, body, {});
}

json CalendarStore::createCalendar(const std::string& account, const json& body, std::string id) {
    // The body's shape is checked before the lock is taken.
    if (!body.is_object()) throw ApiError(400, "parseError", "Parse Error");
    std::lock_guard lock(mutex_);
    Account& a = accountOf(account);
    const std::string summary = body.value("summary", "");
    if (summary.empty()) throw ApiError(400, "required", "Missing title.");
    const std::string zone = body.value("timeZone", a.timeZone);
    if (!isKnownZone(zone)) throw badRequest("Invalid time zone definition.");
    // A generated id is 26 random base32hex characters plus the group suffix. A clash answers 409
    // just like a clash with a given id; no retry is made.
    if (id.empty()) id = randomBase32Hex(26) + "@group.calendar.google.com";
    if (calendars_.count(id))
        throw ApiError(409, "duplicate", "The requested identifier already exists.");
    Calendar& c = calendars_[id];
    c.id = id;
    c.summary = summary;
    c.description = body.value("description", "");
    c.location = body.value("location", "");
    c.timeZone = zone;
    c.owner = account;
    // A fresh entry has modified 0, so this is the clock's now.
    c.modified = nextUpdated(c.modified);
    a.calendarList.push_back({id, "owner", colorFor(a)});
    return calendarResource(c);
}

json CalendarStore::getCalendar(const std::string& account, const std::string& calendarId) {
    std::lock_guard lock(mutex_);
    return calendarResource(calendarFor(account, calendarId));
}

void CalendarStore::deleteCalendar(const std::string& account, const std::string& calendarId) {
    std::lock_guard lock(mutex_);
    Calendar& c = calendarFor(account, calendarId);
    // The primary calendar is refused before the role is checked; after that only the owner may
    // delete, and a writer gets 403.
    if (c.id == account)
        throw badRequest("The primary calendar cannot be deleted.", "cannotDeletePrimaryCalendar");
    if (roleOf(account, c) != "owner") throw ApiError(403, "forbidden", "Forbidden");
    // The id is copied because the lambdas use it and it must outlive the erase of the calendar
    // that holds c.id.
    const std::string id = c.id;
    for (auto& [email, a] : accounts_)
        std::erase_if(a.calendarList,
                      [&](const CalendarListEntry& e) { return e.calendarId == id; });
    // The calendar's sync tokens go with it. Its page snapshots stay in pages_, but listEvents
    // reaches calendarFor first and answers 404.
    std::erase_if(syncTokens_, [&](const auto& kv) { return kv.second.calendarId == id; });
    calendars_.erase(id);
}

// --- pages ---

void CalendarStore::fillPage(json& page, Snapshot snapshot, std::size_t maxResults) {
    const auto& all = *snapshot.items;
    // For example, 5 items with maxResults 2 give items 0–1, then 2–3 under a new token, then item
    // 4 with the sync token. An empty list gets the sync token at once.
    const std::size_t end = std::min(all.size(), snapshot.offset + maxResults);
    page["items"] = json::array();
    for (std::size_t i = snapshot.offset; i < end; ++i) page["items"].push_back(all[i]);
    // Each continuation gets a new random token saved at the new offset. Earlier tokens stay in
    // pages_ until clear or load, and only the last page carries nextSyncToken.
    if (end < all.size()) {
        const std::string token = "P" + randomToken(40);
        snapshot.offset = end;
        pages_[token] = std::move(snapshot);
        page["nextPageToken"] = token;
    } else if (!snapshot.nextSyncToken.empty()) {
        page["nextSyncToken"] = snapshot.nextSyncToken;
    }
}

}  // namespace ovag::fakegoogle
