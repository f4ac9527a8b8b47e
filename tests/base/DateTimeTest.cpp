/*
 * Tests a date-time type that stores a double count of days from 30 December 1899: the whole part
 * is the day and the fraction is the time of day. Values are built from calendar parts, raw day
 * counts or the clock, then converted back. The tests cover conversion in both directions,
 * rounding to the millisecond, refusal of impossible parts, arithmetic, comparison to the second
 * and the weekday.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

#include "base/Errors.h"

namespace ovag {
namespace {

// Each case is checked both ways, from parts to a day count and from the count back to parts. Day
// 0 is 1899-12-30, so 1900-01-01 is day 2 and the day before the epoch is -1.
TEST(DateTime, KnownDayCounts) {
    struct Case {
        int y, m, d;
        double days;
    } cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1900, 1, 1, 2},      {1899, 12, 29, -1},
        {2000, 1, 1, 36526}, {2024, 2, 29, 45351}, {2015, 3, 30, 42093},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTime::fromDate(c.y, c.m, c.d).days(), c.days) << c.y << "-" << c.m;
        const DateParts p = DateTime(c.days).parts();
        EXPECT_EQ(p.year, c.y);
        EXPECT_EQ(p.month, c.m);
        EXPECT_EQ(p.day, c.d);
    }
}

// The milliseconds must survive the round trip, so the conversion may neither drop nor truncate
// them.
TEST(DateTime, PartsRoundTripWithTimeOfDay) {
    const DateParts in{2024, 1, 15, 10, 30, 45, 123};
    const DateParts out = DateTime::fromParts(in).parts();
    EXPECT_EQ(out.year, 2024);
    EXPECT_EQ(out.hour, 10);
    EXPECT_EQ(out.minute, 30);
    EXPECT_EQ(out.second, 45);
    EXPECT_EQ(out.millisecond, 123);
    // Half past midday is exactly 0.5 of a day; a quarter past six 0.2604166…
    EXPECT_DOUBLE_EQ(DateTime::fromTime(12, 0).days(), 0.5);
    EXPECT_DOUBLE_EQ(DateTime::fromTime(6, 15).days(), 375.0 / 1440.0);
}

// For negative counts the fraction is taken away from zero: -1.25 is day -1 plus a quarter day,
// which is 6 hours. datePart keeps -1 instead of flooring to -2.
TEST(DateTime, BeforeTheEpochTheFractionIsTimeOfDay) {
    // -1.25 is 29 December 1899 at 06:00.
    const DateParts p = DateTime(-1.25).parts();
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 6);
    EXPECT_EQ(DateTime::fromParts({1899, 12, 29, 6, 0, 0, 0}).days(), -1.25);
    EXPECT_EQ(DateTime(-1.25).datePart().days(), -1);
}

// 1e-11 days is well under a millisecond, so rounding to the millisecond lands exactly on day
// 45000 at 00:00, and datePart must agree with parts.
TEST(DateTime, RoundsToTheMillisecondWithoutA24thHour) {
    // One microsecond before midnight reads as the next day at 00:00, never 24:00.
    const DateParts p = DateTime(45000.0 - 1e-11).parts();
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(DateTime(45000.0 - 1e-11).datePart().days(), 45000);
}

// 2023 is not a leap year, so its 29 February is refused while the same day in 2024 is accepted.
// Hours run from 0 to 23 and minutes from 0 to 59.
TEST(DateTime, InvalidPartsRaise) {
    EXPECT_THROW(DateTime::fromDate(2023, 2, 29), ConversionError);
    EXPECT_THROW(DateTime::fromDate(2024, 13, 1), ConversionError);
    EXPECT_THROW(DateTime::fromTime(24, 0), ConversionError);
    EXPECT_THROW(DateTime::fromTime(10, 60), ConversionError);
    EXPECT_NO_THROW(DateTime::fromDate(2024, 2, 29));
}

// t is 23:50 on the last day of March, so adding twenty minutes rolls over both day and month.
// minutesBetween ignores argument order and truncates, so 119 seconds counts as 1 minute.
// compareToSecond treats a 0.4 s gap as equal.
TEST(DateTime, ArithmeticAndComparisons) {
    const DateTime t = DateTime::fromParts({2024, 3, 31, 23, 50, 0, 0});
    EXPECT_EQ(t.addMinutes(20).parts().day, 1);
    EXPECT_EQ(t.addMinutes(20).parts().month, 4);
    EXPECT_EQ(t.addDays(-1).parts().day, 30);
    EXPECT_EQ(t.addSeconds(61).parts().minute, 51);
    EXPECT_EQ(DateTime::minutesBetween(t, t.addMinutes(90)), 90);
    EXPECT_EQ(DateTime::minutesBetween(t.addMinutes(90), t), 90);
    EXPECT_EQ(DateTime::minutesBetween(t, t.addSeconds(119)), 1);
    EXPECT_EQ(DateTime::compareToSecond(t, t.addSeconds(0.4)), 0);
    EXPECT_EQ(DateTime::compareToSecond(t, t.addSeconds(1)), -1);
    EXPECT_EQ(DateTime::compareToSecond(t.addSeconds(1), t), 1);
    EXPECT_LT(t, t.addSeconds(1));
    const DateTime withMs = DateTime::fromParts({2024, 3, 31, 12, 0, 0, 456});
    EXPECT_EQ(withMs.wholeSecond(), DateTime::fromParts({2024, 3, 31, 12, 0, 0, 0}));
}

// Weekdays run from 0 for Sunday to 6 for Saturday. 24 December 1899 is day -6, so negative counts
// must wrap onto the same week.
TEST(DateTime, DayOfWeek) {
    EXPECT_EQ(DateTime::fromDate(1899, 12, 30).dayOfWeek(), 6);  // Saturday
    EXPECT_EQ(DateTime::fromDate(2024, 1, 15).dayOfWeek(), 1);   // Monday
    EXPECT_EQ(DateTime::fromDate(2015, 3, 29).dayOfWeek(), 0);   // Sunday
    EXPECT_EQ(DateTime::fromDate(1899, 12, 24).dayOfWeek(), 0);
}

// Depends on the system clock, so only the gap between the two zones and a lower bound on the date
// are checked.
TEST(DateTime, NowUtcAndLocalAreCloseAndTodayIsMidnight) {
    const DateTime utc = DateTime::nowUtc();
    const DateTime local = DateTime::now();
    EXPECT_LT(std::abs(utc.days() - local.days()), 1.0);  // zones differ by under a day
    EXPECT_TRUE(DateTime::today().isMidnight());
    EXPECT_GT(utc.days(), DateTime::fromDate(2020, 1, 1).days());
}

}  // namespace
}  // namespace ovag
