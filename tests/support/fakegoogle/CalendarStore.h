// The calendars and events of the fake's accounts, with the Calendar API's operations on them
// (each throws ApiError as Google would answer) and direct hooks for tests. Thread-safe.
//
// Recurring events as Google keeps them: a series (an event with `recurrence`) has occurrences
// with ids "<series>_<scheduled start in UTC, YYYYMMDDTHHMMSSZ>" ("<series>_<YYYYMMDD>" all-day),
// at most kMaxOccurrences of them; an occurrence changed or cancelled through its id is stored
// as an exception under that id. events.list shows series and exceptions, or with
// singleEvents=true the occurrences; a sync token answers only the singleEvents value it was
// issued under (410 otherwise), and its delta holds every item whose shown content changed:
// all occurrences of a changed series, and those that left it as cancelled items.
#pragma once

#include "CalendarModel.h"
#include "FakeClock.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ovag::fakegoogle {

// Query parameters, decoded.
using Query = std::multimap<std::string, std::string>;

inline constexpr const char* kHolidayCalendarId = "it.italian#holiday@group.v.calendar.google.com";
inline constexpr const char* kContactsCalendarId =
    "addressbook#contacts@group.v.calendar.google.com";
inline constexpr const char* kDefaultTimeZone = "Europe/Rome";

class CalendarStore {
  public:
    explicit CalendarStore(const FakeClock& clock) : clock_(clock) {}

    // --- Test hooks ---

    // An account with its primary calendar (id = e-mail) and, in its list as reader, Google's
    // holiday and contacts calendars. Nothing happens if it exists.
    void addAccount(const std::string& email, const std::string& timeZone = kDefaultTimeZone);
    std::vector<std::string> accounts() const;
    // A secondary calendar owned by `owner` (listed as owner); returns its id, generated when
    // `id` is empty.
    std::string addCalendar(const std::string& owner, const std::string& summary,
                            const std::string& timeZone = {}, const std::string& id = {});
    // Writes `event` (API form) into the calendar as it stands, replacing one of the same id:
    // anything events.insert accepts (series too), plus status "cancelled", all-day dates and
    // "created" / "updated" texts kept as given; an exception of a series when it has
    // recurringEventId and originalStartTime (its id is then the occurrence's, given or not).
    // Returns the event as events.get shows it.
    nlohmann::json putEvent(const std::string& calendarId, const nlohmann::json& event);
    // The account that owns the calendar (empty for Google's own); ApiError 404 when unknown.
    std::string ownerOf(const std::string& calendarId) const;
    // Every stored event of the calendar (single events, series, exceptions), cancelled ones
    // included, in full form; event() one of them.
    std::vector<nlohmann::json> events(const std::string& calendarId) const;
    std::optional<nlohmann::json> event(const std::string& calendarId,
                                        const std::string& eventId) const;
    // What events.get shows for `eventId`: a stored event, or an occurrence of a series that has
    // no exception (made from the series). Nothing when the id names neither.
    std::optional<nlohmann::json> instance(const std::string& calendarId,
                                           const std::string& eventId) const;
    // The calendar as events.list with singleEvents=true and orderBy=startTime shows it, every
    // page at once: single events, occurrences of series (exceptions in their place; at most
    // kMaxOccurrences a series), cancelled ones only with `showDeleted`.
    std::vector<nlohmann::json> singleEvents(const std::string& calendarId,
                                             bool showDeleted = false) const;
    // Makes every sync token of the calendar (all calendars when empty) unknown: 410 on use.
    void expireSyncTokens(const std::string& calendarId = {});
    // Forgets everything.
    void clear();
    // The whole state as JSON, and back (sync tokens included, page tokens not).
    nlohmann::json dump() const;
    void load(const nlohmann::json& state);

    // --- Calendar API, for the signed-in `account` ---

    nlohmann::json calendarList(const std::string& account, const Query& query);
    nlohmann::json calendarListEntry(const std::string& account, const std::string& calendarId);
    void removeFromCalendarList(const std::string& account, const std::string& calendarId);
    nlohmann::json insertCalendar(const std::string& account, const nlohmann::json& body);
    nlohmann::json getCalendar(const std::string& account, const std::string& calendarId);
    void deleteCalendar(const std::string& account, const std::string& calendarId);

    nlohmann::json listEvents(const std::string& account, const std::string& calendarId,
                              const Query& query);
    nlohmann::json getEvent(const std::string& account, const std::string& calendarId,
                            const std::string& eventId);
    nlohmann::json insertEvent(const std::string& account, const std::string& calendarId,
                               const nlohmann::json& body);
    nlohmann::json patchEvent(const std::string& account, const std::string& calendarId,
                              const std::string& eventId, const nlohmann::json& body);
    nlohmann::json updateEvent(const std::string& account, const std::string& calendarId,
                               const std::string& eventId, const nlohmann::json& body);
    void deleteEvent(const std::string& account, const std::string& calendarId,
                     const std::string& eventId);
    // events.instances: the occurrences of the series `eventId`.
    nlohmann::json instances(const std::string& account, const std::string& calendarId,
                             const std::string& eventId, const Query& query);

  private:
    struct SyncMark {
        std::string calendarId;
        std::uint64_t serial = 0;
        // The singleEvents value of the listing that issued the token: a token is good only
        // for the same kind of listing.
        bool singleEvents = false;
    };
    // The restrictions of a listing; a sync-token read has none and shows cancelled items.
    struct ListFilter {
        std::optional<Millis> timeMin, timeMax, updatedMin;
        bool showDeleted = true;

        bool admits(Millis start, Millis end, Millis updated, bool cancelled) const;
    };
    // One item of a listing, with what it is ordered by.
    struct Row {
        Millis start = 0;
        std::uint64_t serial = 0;
        nlohmann::json item;
    };
    // A list's result, fixed at its first request and read page by page.
    struct Snapshot {
        std::string scope;  // calendar id, or "list:" + account for the calendar list
        std::shared_ptr<const std::vector<nlohmann::json>> items;
        std::size_t offset = 0;
        std::string nextSyncToken;
    };

    nlohmann::json createCalendar(const std::string& account, const nlohmann::json& body,
                                  std::string id);
    Account& accountOf(const std::string& email);
    Calendar& calendarFor(const std::string& account, const std::string& calendarId);
    std::string roleOf(const std::string& account, const Calendar& calendar) const;
    Calendar& writableCalendar(const std::string& account, const std::string& calendarId);
    // The stored event `eventId`, or the occurrence it names made from its series; 404 when
    // neither.
    StoredEvent eventOrOccurrence(const Calendar& calendar, const std::string& eventId) const;
    std::optional<StoredEvent> occurrence(const Calendar& calendar,
                                          const std::string& eventId) const;
    // The series of an exception, when it is stored and repeats.
    const StoredEvent* seriesOf(const Calendar& calendar, const StoredEvent& exception) const;
    // The series whose occurrences list `exception` in its place: its series when that still
    // has the occurrence. An exception that left (cancelled), or of no stored series, is listed
    // on its own.
    const StoredEvent* inPlace(const Calendar& calendar, const StoredEvent& exception) const;
    // After `now` was written: occurrences that left it (from `formerSeries`, or the event
    // itself when it `wasSingle` and now repeats) become cancelled occurrences, and its
    // exceptions that no longer belong (or all, when it is cancelled) are cancelled.
    void settleSeries(Calendar& calendar, const StoredEvent* formerSeries, bool wasSingle,
                      StoredEvent& now);
    // Listing rows: of stored items (singleEvents=false), and of single events and occurrences
    // (singleEvents=true); with `since`, only what changed after that serial.
    void storedRows(const Calendar& calendar, const ListFilter& filter,
                    std::optional<std::uint64_t> since, std::vector<Row>& out) const;
    void instanceRows(const Calendar& calendar, const ListFilter& filter,
                      std::optional<std::uint64_t> since, std::vector<Row>& out) const;
    // The occurrences of `series` (only the one at `onlyOrigin` when given) that pass `filter`.
    void seriesRows(const Calendar& calendar, const StoredEvent& series, const ListFilter& filter,
                    std::optional<std::int64_t> onlyOrigin, std::vector<Row>& out) const;
    nlohmann::json eventsPage(const std::string& account, const Calendar& calendar) const;
    // The update time of an item last updated at `previous`: now, or just after `previous`
    // when two changes of one item come within a millisecond. Only the item's own times are
    // kept apart: a world filled faster than a change a millisecond does not run ahead of the
    // clock, as Google's times do not.
    Millis nextUpdated(Millis previous = 0);
    void touch(Calendar& calendar, StoredEvent& event);
    nlohmann::json writeEvent(Calendar& calendar, StoredEvent event, nlohmann::json fields,
                              bool timesMayMove);
    std::string issueSyncToken(const std::string& calendarId, bool singleEvents);
    // The page of `snapshot` at its offset, with nextPageToken or, on the last page,
    // nextSyncToken (when the snapshot has one), into `page`.
    void fillPage(nlohmann::json& page, Snapshot snapshot, std::size_t maxResults);
    std::string colorFor(const Account& account) const;
    void addSpecialCalendars(Account& account);
    void seedHolidays(Calendar& calendar);

    const FakeClock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, Account> accounts_;
    std::map<std::string, Calendar> calendars_;
    std::map<std::string, SyncMark> syncTokens_;
    std::map<std::string, Snapshot> pages_;
    std::uint64_t serial_ = 0;
};

}  // namespace ovag::fakegoogle
