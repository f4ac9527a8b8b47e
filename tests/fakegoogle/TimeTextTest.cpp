/*
 * Tests the fake Google service's time text helpers. It checks parsing RFC 3339 text into Millis,
 * writing UTC and zone-local text, applying zone rules for years far from the present, and finding
 * a date's local midnight as a UTC instant. Most expected values are traced from one fixed instant
 * plus offsets, so each case shows the arithmetic the helpers must do.
 */
#include "TimeText.h"

#include <gtest/gtest.h>

namespace ovag::fakegoogle {
namespace {

constexpr Millis kJan15_0930Z = 1705311000000;  // 2024-01-15T09:30:00Z

// Offsets are removed to reach UTC: 10:30 at +01:00 minus one hour is 09:30Z, and 04:00 at -05:30
// plus five and a half hours is 09:30Z. A one-digit fraction counts as tenths, so ".5" adds 500
// ms. Lowercase "t" and "z" are accepted, but a missing offset, an impossible date, hour 24, an
// empty fraction or trailing text are all rejected.
TEST(FakeGoogleTimeText, ParsesEveryRfc3339Form) {
    struct Case {
        const char* text;
        std::optional<Millis> expected;
    } cases[] = {
        {"2024-01-15T09:30:00Z", kJan15_0930Z},
        {"2024-01-15T09:30:00.000z", kJan15_0930Z},
        {"2024-01-15t09:30:00.250Z", kJan15_0930Z + 250},
        {"2024-01-15T09:30:00.5Z", kJan15_0930Z + 500},
        {"2024-01-15T10:30:00+01:00", kJan15_0930Z},
        {"2024-01-15T04:00:00-05:30", kJan15_0930Z},
        {"2024-01-15T09:30:00", std::nullopt},        // no offset
        {"2024-01-15 09:30:00Z", std::nullopt},       // space for T
        {"2024-01-15T09:30:00 01:00", std::nullopt},  // '+' lost to form decoding
        {"2024-02-30T09:30:00Z", std::nullopt},
        {"2024-01-15T24:00:00Z", std::nullopt},
        {"2024-01-15T09:30:00.Z", std::nullopt},
        {"2024-01-15T09:30:00Zx", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseRfc3339(c.text), c.expected) << c.text;
}

TEST(FakeGoogleTimeText, WritesUtcWithMillisAndZoneTimesWithTheirOffset) {
    EXPECT_EQ(formatUtcMillis(kJan15_0930Z + 7), "2024-01-15T09:30:00.007Z");
    // One millisecond before the epoch rounds down to the earlier second rather than toward zero,
    // which carries the date back into 1969.
    EXPECT_EQ(formatUtcMillis(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(formatInZone(kJan15_0930Z, "Europe/Rome"), "2024-01-15T10:30:00+01:00");
    EXPECT_EQ(formatInZone(*parseRfc3339("2024-07-15T09:30:00Z"), "Europe/Rome"),
              "2024-07-15T11:30:00+02:00");
    // Rome moved to summer time at 2024-03-31T01:00:00Z.
    EXPECT_EQ(formatInZone(*parseRfc3339("2024-03-31T00:59:59Z"), "Europe/Rome"),
              "2024-03-31T01:59:59+01:00");
    // At 01:00Z the local clock jumps from 02:00 to 03:00, so no local time in the 02 hour is ever
    // written.
    EXPECT_EQ(formatInZone(*parseRfc3339("2024-03-31T01:00:00Z"), "Europe/Rome"),
              "2024-03-31T03:00:00+02:00");
    // A half-hour offset checks that minutes of the offset are kept, not only whole hours.
    EXPECT_EQ(formatInZone(kJan15_0930Z, "America/St_Johns"), "2024-01-15T06:00:00-03:30");
}

// Instants in 2050 need the zone's recurring rules: Rome changes on the last Sunday of March, and
// Sydney, in the southern hemisphere, has its larger offset in January. The 1960 UTC case checks a
// pre-epoch instant with a zero offset.
TEST(FakeGoogleTimeText, ZonesFollowTheirRulesPastTheTablesOfTransitions) {
    struct Case {
        const char* utc;
        const char* zone;
        const char* local;
    } cases[] = {
        {"2050-07-15T09:30:00Z", "Europe/Rome", "2050-07-15T11:30:00+02:00"},
        {"2050-01-15T09:30:00Z", "Europe/Rome", "2050-01-15T10:30:00+01:00"},
        // Last Sunday of March 2050 is the 27th; the switch comes at 01:00 UTC.
        {"2050-03-27T00:59:59Z", "Europe/Rome", "2050-03-27T01:59:59+01:00"},
        {"2050-03-27T01:00:00Z", "Europe/Rome", "2050-03-27T03:00:00+02:00"},
        {"2050-01-15T09:30:00Z", "Australia/Sydney", "2050-01-15T20:30:00+11:00"},
        {"2050-07-15T09:30:00Z", "Australia/Sydney", "2050-07-15T19:30:00+10:00"},
        {"1960-07-15T09:30:00Z", "UTC", "1960-07-15T09:30:00+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatInZone(*parseRfc3339(c.utc), c.zone), c.local) << c.utc << " " << c.zone;
    EXPECT_TRUE(isKnownZone("Europe/Rome"));
    EXPECT_FALSE(isKnownZone("Europe/Nowhere"));
    // A path-like name must not be accepted as a zone.
    EXPECT_FALSE(isKnownZone("../../etc/passwd"));
}

TEST(FakeGoogleTimeText, DaysStartAtLocalMidnight) {
    // Rome is at +01:00 in January, so local midnight on the 15th is 23:00Z on the 14th. In July
    // it is at +02:00, which gives 22:00Z.
    EXPECT_EQ(startOfDayInZone(*parseDate("2024-01-15"), "Europe/Rome"),
              *parseRfc3339("2024-01-14T23:00:00Z"));
    EXPECT_EQ(startOfDayInZone(*parseDate("2024-07-15"), "Europe/Rome"),
              *parseRfc3339("2024-07-14T22:00:00Z"));
    EXPECT_EQ(formatDate(*parseDate("2024-02-29")), "2024-02-29");
    // 2023 is not a leap year, so February 29 does not parse.
    EXPECT_FALSE(parseDate("2023-02-29"));
}

}  // namespace
}  // namespace ovag::fakegoogle
