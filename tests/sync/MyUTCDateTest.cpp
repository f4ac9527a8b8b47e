/*
 * Checks the time-zone layer and the date helpers that sync passes rely on. It covers zone records
 * built from POSIX rules and from the system zoneinfo, local/UTC conversion, inclusive daylight
 * boundaries and transition dates from week-of-month rules. It also covers ISO text parsing, slot
 * counting and second-level comparison. Tests that pin the process zone, or change `TZ`, restore
 * it before returning so later tests see the environment's zone.
 */
#include "sync/MyUTCDate.h"

#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>

#include "base/Errors.h"
#include "base/FormatSettings.h"

namespace ovag {
namespace {

using platform::ZoneRecord;

// Turns a rule the parser refuses into an exception, so a typo in a test fails loudly instead of
// dereferencing an empty optional.
ZoneRecord zone(const char* rule) {
    auto z = platform::zoneFromPosixRule(rule);
    if (!z) throw std::runtime_error(std::string("bad rule ") + rule);
    return *z;
}

DateTime at(int y, int mo, int d, int h, int mi = 0, int s = 0) {
    return DateTime::fromParts({y, mo, d, h, mi, s, 0});
}

// Results are compared as text to the second, so a failing expectation prints readable dates and
// sub-second noise cannot cause a mismatch.
std::string iso(DateTime t) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", t, FormatoIso());
}

TEST(TimeZoneRecord, FromPosixRules) {
    const ZoneRecord rome = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Bias is in minutes, with UTC equal to local time plus bias: the "-1" of CET means one hour
    // east, so -60.
    EXPECT_EQ(rome.info.bias, -60);
    EXPECT_EQ(rome.info.standardBias, 0);
    EXPECT_EQ(rome.info.daylightBias, -60);
    EXPECT_EQ(rome.info.daylightDate.month, 3);
    EXPECT_EQ(rome.info.daylightDate.day, 5);
    EXPECT_EQ(rome.info.daylightDate.dayOfWeek, 0);
    // With no "/time" after the M rule, daylight starts at the POSIX default of 02:00; the October
    // rule's "/3" gives 3.
    EXPECT_EQ(rome.info.daylightDate.hour, 2);
    EXPECT_EQ(rome.info.standardDate.month, 10);
    EXPECT_EQ(rome.info.standardDate.hour, 3);
    EXPECT_NE(rome.id, platform::TimeZoneId::Unknown);

    const ZoneRecord tokyo = zone("JST-9");
    EXPECT_EQ(tokyo.info.bias, -540);
    EXPECT_EQ(tokyo.info.daylightDate.month, 0);
    EXPECT_EQ(tokyo.id, platform::TimeZoneId::Unknown);

    // POSIX offsets count west as positive, so "<-03>3" is three hours behind UTC: bias +180.
    EXPECT_EQ(zone("<-03>3").info.bias, 180);
    EXPECT_EQ(zone("IST-5:30").info.bias, -330);
    // Standard time is 10:30 ahead and daylight time 11 ahead, so daylight adds only 30 minutes.
    EXPECT_EQ(zone("LHST-10:30LHDT-11,M10.1.0,M4.1.0").info.daylightBias, -30);
    EXPECT_EQ(zone("XST5XDT,J60,J300").info.daylightDate.month, 0);  // Julian days: no rule
    // Each text must be refused: empty, no name, no offset, a truncated M rule, month 13, an
    // oversize offset, and a transition time too large for its field.
    for (const char* bad : {"", "1", "CET", "CET-1CEST,M3.5", "CET-1CEST,M13.1.0,M10.5.0",
                            "CET4993123", "CET-1CEST,M3.5.0/99999999999,M10.5.0"})
        EXPECT_FALSE(platform::zoneFromPosixRule(bad)) << bad;
}

TEST(TimeZoneRecord, FromTheSystemZoneinfo) {
    const ZoneRecord rome = platform::zoneByName("Europe/Rome");
    EXPECT_EQ(rome.info.bias, -60);
    EXPECT_EQ(rome.info.daylightDate.month, 3);
    EXPECT_EQ(platform::zoneByName("Asia/Tokyo").info.bias, -540);
    EXPECT_EQ(platform::zoneByName("Australia/Sydney").info.daylightDate.month, 10);
    EXPECT_THROW(platform::zoneByName("Nowhere/Atlantis"), std::runtime_error);

    // $TZ decides the process zone unless a zone is pinned.
    const char* saved = std::getenv("TZ");
    setenv("TZ", "Asia/Tokyo", 1);
    EXPECT_EQ(platform::currentTimeZone()->info.bias, -540);
    platform::setTimeZoneOverride(rome);
    EXPECT_EQ(platform::currentTimeZone()->info.bias, -60);
    platform::setTimeZoneOverride(std::nullopt);
    if (saved)
        setenv("TZ", saved, 1);
    else
        unsetenv("TZ");
}

// Worked case: Rome in July has bias -60 plus daylight -60, so 10:00 local is 08:00 UTC. Sydney in
// January has -600 plus -60, so 10:00 local is 23:00 on the previous day.
TEST(MyUTCDate, ConversionsByZone) {
    const ZoneRecord rome = zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const ZoneRecord tokyo = zone("JST-9");
    const ZoneRecord utc = zone("UTC0");
    const ZoneRecord sydney = zone("AEST-10AEDT,M10.1.0,M4.1.0/3");
    struct Case {
        const char* name;
        const ZoneRecord& zone;
        DateTime local;
        DateTime utc;
    } cases[] = {
        {"Rome summer", rome, at(2024, 7, 15, 10), at(2024, 7, 15, 8)},
        {"Rome winter", rome, at(2024, 1, 15, 10), at(2024, 1, 15, 9)},
        {"Tokyo", tokyo, at(2024, 7, 15, 10), at(2024, 7, 15, 1)},
        {"UTC", utc, at(2024, 7, 15, 10), at(2024, 7, 15, 10)},
        {"Sydney January (daylight)", sydney, at(2024, 1, 15, 10), at(2024, 1, 14, 23)},
        {"Sydney July (standard)", sydney, at(2024, 7, 15, 10), at(2024, 7, 15, 0)},
        {"Sydney December (daylight)", sydney, at(2024, 12, 20, 10), at(2024, 12, 19, 23)},
    };
    for (const auto& c : cases) {
        // Both directions are checked, so a conversion that only round-trips with itself still
        // fails.
        EXPECT_EQ(iso(LocalToUTC(c.local, c.zone)), iso(c.utc)) << c.name;
        EXPECT_EQ(iso(UTCToLocal(c.utc, c.zone)), iso(c.local)) << c.name;
    }
}

TEST(MyUTCDate, DaylightBoundariesIncludeBothEnds) {
    const auto& z = zone("CET-1CEST,M3.5.0,M10.5.0/3").info;
    // 2024: last Sunday of March is the 31st, of October the 27th.
    EXPECT_FALSE(IsDaylightTime(z, at(2024, 3, 31, 1, 59, 59)));
    // Daylight starts at 02:00 local standard time, and that instant already counts as daylight.
    EXPECT_TRUE(IsDaylightTime(z, at(2024, 3, 31, 2)));
    EXPECT_TRUE(IsDaylightTime(z, at(2024, 10, 27, 3)));
    // The end instant, 03:00, still counts as daylight; one second later it does not.
    EXPECT_FALSE(IsDaylightTime(z, at(2024, 10, 27, 3, 0, 1)));
    EXPECT_FALSE(IsDaylightTime(zone("JST-9").info, at(2024, 7, 1, 12)));

    // In the southern hemisphere, daylight runs from October across the new year to April, so the
    // check must wrap past December.
    const auto& s = zone("AEST-10AEDT,M10.1.0,M4.1.0/3").info;
    // 2024: first Sunday of April is the 7th, of October the 6th.
    EXPECT_TRUE(IsDaylightTime(s, at(2024, 4, 7, 3)));
    EXPECT_FALSE(IsDaylightTime(s, at(2024, 4, 7, 3, 0, 1)));
    EXPECT_FALSE(IsDaylightTime(s, at(2024, 10, 6, 1, 59, 59)));
    EXPECT_TRUE(IsDaylightTime(s, at(2024, 10, 6, 2)));
}

// One instant written in any zone reads as one wall-clock time, on the instant daylight time
// starts too (where a shift by the offset may land a rounding error before it).
TEST(MyUTCDate, AnInstantOnATransitionReadsTheSameInEveryZone) {
    platform::setTimeZoneOverride(zone("CET-1CEST,M3.5.0,M10.5.0/3"));
    for (const char* text :
         {"2024-03-31T01:00:00Z", "2024-03-31T03:00:00+02:00", "2024-03-31T02:00:00+0100",
          "2024-03-30T16:25:00-08:35", "2024-03-31T14:45:00+13:45"})
        EXPECT_EQ(iso(LeggiDataIsoLocale(text)), "2024-03-31T03:00:00") << text;
    // Unpins the zone so later tests follow the environment again.
    platform::setTimeZoneOverride(std::nullopt);
}

TEST(MyUTCDate, TransitionDates) {
    platform::SystemTime lastSunday{0, 2, 0, 5, 2, 0, 0, 0};  // last Sunday of February
    // February 2026 has four Sundays (1, 8, 15, 22): day 5 falls on the fourth.
    EXPECT_EQ(iso(TransitionDate(lastSunday, at(2026, 6, 1, 0))), "2026-02-22T02:00:00");
    // February 2004 (leap year) has five Sundays: 1 … 29.
    EXPECT_EQ(iso(TransitionDate(lastSunday, at(2004, 6, 1, 0))), "2004-02-29T02:00:00");
    platform::SystemTime second{0, 3, 0, 2, 2, 0, 0, 0};  // second Sunday of March
    EXPECT_EQ(iso(TransitionDate(second, at(2024, 1, 1, 0))), "2024-03-10T02:00:00");
    // A nonzero year makes the record an exact date, so the reference year (1999) is ignored.
    platform::SystemTime fixed{2024, 11, 0, 3, 4, 30, 0, 0};  // an exact date
    EXPECT_EQ(iso(TransitionDate(fixed, at(1999, 1, 1, 0))), "2024-11-03T04:30:00");

    // Asked again and again, for rules and years mixed as a pass asks them (the first and last
    // moments of a year), each answer is the date of its own year.
    const platform::SystemTime lastMarch{0, 3, 0, 5, 2, 0, 0, 0},
        lastOctober{0, 10, 0, 5, 3, 0, 0, 0};
    struct Case {
        const platform::SystemTime& rule;
        DateTime reference;
        const char* expected;
    } cases[] = {
        {lastMarch, at(2025, 12, 31, 23, 59), "2025-03-30T02:00:00"},
        {lastMarch, at(2026, 1, 1, 0), "2026-03-29T02:00:00"},
        {lastOctober, at(2026, 1, 1, 0), "2026-10-25T03:00:00"},
        {lastMarch, at(2025, 6, 1, 0), "2025-03-30T02:00:00"},
        {lastOctober, at(2025, 12, 31, 23, 59), "2025-10-26T03:00:00"},
        {lastMarch, at(2026, 12, 31, 23, 59), "2026-03-29T02:00:00"},
        {lastMarch, at(9999, 12, 31, 23, 59), "9999-03-28T02:00:00"},  // the last year there is
        {lastMarch, at(2025, 6, 1, 0), "2025-03-30T02:00:00"},
        // Less than half a millisecond before the new year: to the millisecond, it is the new
        // year's first moment, and the new year's date is the answer.
        {lastMarch, DateTime(at(2026, 1, 1, 0).days() - 0.0004 / 86400), "2026-03-29T02:00:00"},
    };
    // The list is run twice with years alternating. If an answer computed for one year were kept,
    // it would show up as a wrong date when another year is asked.
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            EXPECT_EQ(iso(TransitionDate(c.rule, c.reference)), c.expected) << iso(c.reference);
}

// `LeggiDataIso` keeps the wall-clock time as written: every offset, including -05:00, still reads
// as 10:30. Leading blanks, quotes, a space separator and missing seconds are accepted too.
TEST(MyUTCDate, ReadsIsoTexts) {
    const DateTime expected = at(2024, 1, 15, 10, 30);
    for (const char* text :
         {"2024-01-15T10:30:00+01:00", "2024-01-15T10:30:00Z", "2024-01-15T10:30:00.000z",
          "2024-01-15T10:30:00-05:00", "  2024-01-15T10:30", "\"2024-01-15 10:30:00\""})
        EXPECT_EQ(LeggiDataIso(text), expected) << text;
    // A bare date reads as midnight of that day.
    EXPECT_EQ(LeggiDataIso("2024-01-15"), DateTime::fromDate(2024, 1, 15));
    for (const char* bad :
         {"", "T10:30", "2024-13-01T00:00:00", "2024-02-30", "2024/01/15", "2024-01-15T25:00:00"})
        EXPECT_THROW(LeggiDataIso(bad), ConversionError) << bad;
}

// The cases show the count as the absolute gap in whole slots less one. For example, 10:00 to
// 11:30 is 90 minutes, three slots, giving 2, and 09:00 counts like 11:00.
TEST(MyUTCDate, SlotsAndComparisons) {
    const char* start = "2024-01-15T10:00:00+00:00";
    struct Case {
        const char* end;
        int slots;
    } cases[] = {{"2024-01-15T10:30:00+00:00", 0}, {"2024-01-15T11:00:00+00:00", 1},
                 {"2024-01-15T11:30:00+00:00", 2}, {"2024-01-15T10:45:00+00:00", 0},
                 {"2024-01-15T09:00:00+00:00", 1}, {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(CalcolaTempo(start, c.end, 30), c.slots) << c.end;
    // An empty end or start, or a slot length of 0, yields 0 rather than an error.
    EXPECT_EQ(CalcolaTempo("", "2024-01-15T11:00:00", 30), 0);
    EXPECT_EQ(CalcolaTempo(start, "2024-01-15T11:00:00", 0), 0);
    // About ten thousand years in one-minute slots exceeds `int`, and the count is clamped to
    // `INT_MAX`.
    EXPECT_EQ(CalcolaTempo("0001-01-01T00:00", "9999-12-31T23:59", 1), INT_MAX);

    // Comparison is to the whole second, so differing milliseconds compare equal.
    EXPECT_EQ(ConfrontaDate("2024-01-15T10:30:45.123Z", "2024-01-15T10:30:45.000Z"), 0);
    EXPECT_EQ(ConfrontaDate("2024-01-15T10:30:45Z", "2024-01-15T10:30:47Z"), -1);
    EXPECT_EQ(ConfrontaDate("2024-01-16T00:00:00Z", "2024-01-15T23:59:59Z"), 1);
    // Unlike `CalcolaTempo`, an empty date here throws.
    EXPECT_THROW(ConfrontaDate("", "2024-01-15"), ConversionError);
}

}  // namespace
}  // namespace ovag
