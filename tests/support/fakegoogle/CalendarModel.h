// The fake's data: accounts, their calendar lists, calendars and their events.
#pragma once

#include "TimeText.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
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

    bool cancelled() const { return fields.value("status", "confirmed") == "cancelled"; }
};

struct Calendar {
    std::string id;
    std::string summary;
    std::string description;
    std::string location;
    std::string timeZone;
    std::string owner;  // the owning account's e-mail; empty for Google's own calendars
    Millis modified = 0;
    std::map<std::string, StoredEvent> events;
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
