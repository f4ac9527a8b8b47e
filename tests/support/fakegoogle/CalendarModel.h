// The fake's data: accounts, their calendar lists, calendars and their events.
#pragma once

#include "Recurrence.h"
#include "TimeText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovag::fakegoogle {

struct StoredEvent {
    std::string id;
    // What clients wrote (summary, description, start, end, status, extendedProperties, …),
    // kept verbatim; the server's own fields are added when the event is shown.
    nlohmann::json fields = nlohmann::json::object();
    std::string creator;
    Millis created = 0;
    Millis updated = 0;
    std::uint64_t serial = 0;  // number of the store's change that last wrote it
    int sequence = 0;
    // Instants of start and end (an all-day event's are local midnights in the calendar's zone).
    Millis start = 0;
    Millis end = 0;
    bool allDay = false;
    // A series' occurrences, worked out when it is written (null for any other event).
    std::shared_ptr<const Occurrences> occurrences;

    bool cancelled() const { return fields.value("status", "confirmed") == "cancelled"; }
    bool recurring() const { return occurrences != nullptr; }
    // An exception of a series: one occurrence with its own changes (or cancelled), stored
    // under the occurrence's id.
    bool isException() const { return fields.contains("recurringEventId"); }
    std::string seriesId() const { return fields.value("recurringEventId", ""); }
};

// An occurrence that left its series (the rule or start changed) and had no exception: what a
// singleEvents list shows of it from then on, kept for sync-token reads.
struct CancelledOccurrence {
    nlohmann::json item;       // the cancelled item as listed
    std::uint64_t serial = 0;  // the change that removed it
    Millis updated = 0;
    Millis start = 0, end = 0;  // the times it had, for time windows
};

struct Calendar {
    std::string id;
    std::string summary;
    std::string description;
    std::string location;
    std::string timeZone;
    std::string owner;  // the owning account's e-mail; empty for Google's own calendars
    Millis modified = 0;
    // Single events, series and exceptions, by id (an exception's id is its occurrence's).
    std::map<std::string, StoredEvent> events;
    std::map<std::string, CancelledOccurrence> cancelledOccurrences;
};

struct CalendarListEntry {
    std::string calendarId;
    std::string accessRole;  // owner, writer, reader
    std::string colorId;
};

struct Account {
    std::string email;
    std::string timeZone;
    std::vector<CalendarListEntry> calendarList;
};

}  // namespace ovag::fakegoogle
