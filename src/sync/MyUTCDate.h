// Local time ⇄ UTC by the computer's zone rules, evaluated for the instant being converted, and
// the ISO date-time texts exchanged with Google.
#pragma once

#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "platform/TimeZone.h"

namespace ovag {

// Reads "yyyy-mm-dd[Thh:mm[:ss]]…": the wall-clock time as written. A fraction of a second,
// "Z"/"z" or an offset after the seconds is ignored, never applied. Raises ConversionError
// without a valid date at the start (the empty text included).
DateTime LeggiDataIso(std::string_view text);
// The wall-clock time in this computer's zone of an ISO date-time from Google: a text ending in
// "Z" or an offset ("+01:00", "-0500") names an instant, which is converted; one without names
// a wall-clock time, taken as written. The agenda holds the office's wall-clock times whatever
// zone a calendar writes its times in. Raises as LeggiDataIso.
DateTime LeggiDataIsoLocale(std::string_view text);

DateTime LocalToUTC(DateTime local);
DateTime UTCToLocal(DateTime utc);
// The same conversions with a given zone record.
DateTime LocalToUTC(DateTime local, const platform::ZoneRecord& zone);
DateTime UTCToLocal(DateTime utc, const platform::ZoneRecord& zone);

// Whether local time `x` falls in daylight time: from the change to daylight time up to the
// change back, both included. Where daylight time spans the new year (the southern hemisphere)
// that is from the change to daylight time to the end of the year and from the start of the
// year to the change back.
bool IsDaylightTime(const platform::TimeZoneInformation& zone, DateTime x);
// The moment of `rule` in the year of `reference`.
DateTime TransitionDate(const platform::SystemTime& rule, DateTime reference);

// Slots an appointment occupies beyond its first: whole minutes between the two texts divided
// by `slotMinutes`, minus one, never below 0 nor above INT_MAX; 0 when either text is empty.
int CalcolaTempo(std::string_view start, std::string_view end, int slotMinutes);
// -1, 0 or 1 as the instant of `a` is earlier than, equal to or later than that of `b`.
int ConfrontaDate(std::string_view a, std::string_view b);

}  // namespace ovag
