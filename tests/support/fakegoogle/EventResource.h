// Event resources: what a client may write, how it is checked, and how an event is shown.
#pragma once

#include "CalendarModel.h"

#include <nlohmann/json.hpp>

namespace ovag::fakegoogle {

// `body` without the fields only the server sets (kind, etag, id, htmlLink, created, updated,
// creator, organizer, iCalUID, sequence, eventType, recurringEventId, originalStartTime).
nlohmann::json writableFields(const nlohmann::json& body);

// `base` with `patch` merged in the way of events.patch: objects merged member by member (a
// member set to null is removed: extendedProperties keys), other values replaced; start and end
// replaced whole.
nlohmann::json patchedFields(const nlohmann::json& base, const nlohmann::json& patch);

// Checks `fields` as a complete event and sets `event`'s fields, start, end, allDay and, for a
// series (`recurrence`), its occurrences from them; `zone` is the calendar's. Throws ApiError
// (400) naming what is wrong.
void applyEventFields(StoredEvent& event, nlohmann::json fields, const std::string& zone);

// The full resource, as events.get returns it.
nlohmann::json renderEvent(const Calendar& calendar, const StoredEvent& event);
// What a list shows of a cancelled event: kind, etag, id, status and updated, and for an
// occurrence of a series recurringEventId and originalStartTime.
nlohmann::json renderTombstone(const StoredEvent& event);

std::string quotedEtag(Millis instant);

}  // namespace ovag::fakegoogle
