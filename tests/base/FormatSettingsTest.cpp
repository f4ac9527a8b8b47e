/*
 * Tests formatting and parsing of dates, times and integers under a FormatSettings record.
 * serviceSettings takes the defaults and replaces the ':' time separator with '.', and most tests
 * use it. Round trips check that the parsers read back every text the formatters write. Failures
 * raise ConversionError, whose message quotes the rejected text.
 */
#include "base/FormatSettings.h"

#include <gtest/gtest.h>

#include "base/Errors.h"

namespace ovag {
namespace {

// The later expectations depend on times written with '.', which forceDotTimeSeparator sets only
// when the separator is still ':'.
FormatSettings serviceSettings() {
    FormatSettings fs;
    forceDotTimeSeparator(fs);
    return fs;
}

TEST(FormatSettings, DefaultsAndForcedSeparator) {
    FormatSettings fs;
    EXPECT_EQ(fs.shortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(fs.dateSeparator, '/');
    EXPECT_EQ(fs.timeSeparator, ':');
    forceDotTimeSeparator(fs);
    EXPECT_EQ(fs.timeSeparator, '.');
    fs.timeSeparator = '-';  // only ":" is replaced
    forceDotTimeSeparator(fs);
    EXPECT_EQ(fs.timeSeparator, '-');
}

// In patterns ':' stands for the settings' time separator, so "hh:nn:ss" gives dots here but
// colons with the ISO settings. "zzz" is milliseconds padded to three digits, and quoted text is
// copied as it stands. A single letter drops the leading zero. "mm" right after an hour means
// minutes, as the last case shows.
TEST(FormatSettings, FormatsThePatternsInUse) {
    const DateTime t = DateTime::fromParts({2024, 1, 5, 9, 3, 7, 45});
    const FormatSettings fs = serviceSettings();
    struct Case {
        const char* pattern;
        const FormatSettings* settings;
        const char* expected;
    } cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss", &FormatoIso(), "2024-01-05T09:03:07"},
        {"yyyy-MM-dd'T'HH:mm:ss.zzz'Z'", &FormatoIso(), "2024-01-05T09:03:07.045Z"},
        {"dd/mm/yyyy", &fs, "05/01/2024"},
        {"hh:nn:ss", &fs, "09.03.07"},
        {"h:n:s", &fs, "9.3.7"},
        {"d/m/yy", &fs, "5/1/24"},
        {"\"at\" hh:mm", &fs, "at 09.03"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDateTime(c.pattern, t, *c.settings), c.expected) << c.pattern;
}

// The time is left out only when it is exactly midnight. 23:05 still writes its seconds.
TEST(FormatSettings, DateTimeTextLeavesOutMidnight) {
    const FormatSettings fs = serviceSettings();
    EXPECT_EQ(dateTimeToText(DateTime::fromParts({2024, 3, 31, 23, 5, 0, 0}), fs),
              "31/03/2024 23.05.00");
    EXPECT_EQ(dateTimeToText(DateTime::fromDate(2024, 3, 31), fs), "31/03/2024");
    EXPECT_EQ(dateToText(DateTime::fromDate(2024, 3, 31), fs), "31/03/2024");
    EXPECT_EQ(timeToText(DateTime::fromTime(7, 0), fs), "07.00.00");
}

// The 1899 value lies before day 0, so its time must be read back with the day's sign to give the
// same count. Year 223 checks years with fewer than four digits.
TEST(FormatSettings, ReadsWhatItWrites) {
    const FormatSettings fs = serviceSettings();
    for (const DateTime t :
         {DateTime::fromParts({2024, 3, 31, 23, 5, 9, 0}), DateTime::fromDate(2015, 3, 30),
          DateTime::fromParts({1999, 12, 31, 0, 0, 1, 0}),
          // Before the epoch of the day count the time is stored with the day's sign.
          DateTime::fromParts({1899, 12, 29, 18, 0, 0, 0}),
          DateTime::fromParts({223, 12, 31, 23, 59, 50, 0})}) {
        EXPECT_EQ(textToDateTime(dateTimeToText(t, fs), fs), t) << dateTimeToText(t, fs);
    }
    // Surrounding and repeated spaces are ignored and seconds may be left out. A text holding only
    // a time gives a value on day 0.
    EXPECT_EQ(textToDateTime(" 05/01/2024  9.03 ", fs),
              DateTime::fromParts({2024, 1, 5, 9, 3, 0, 0}));
    EXPECT_EQ(textToDate("5/1/2024", fs), DateTime::fromDate(2024, 1, 5));
    EXPECT_EQ(textToTime("9.00.00", fs), DateTime::fromTime(9, 0));
    EXPECT_EQ(textToTime("20.00.00", fs), DateTime::fromTime(20, 0));
    EXPECT_EQ(textToDateTime("10.30.15", fs), DateTime::fromTime(10, 30, 15));
    // A month-first short date format reads month first.
    FormatSettings us = fs;
    us.shortDateFormat = "mm/dd/yyyy";
    EXPECT_EQ(textToDate("01/05/2024", us), DateTime::fromDate(2024, 1, 5));
}

// "05-01-2024" and "10:30:00" fail only because their separators differ from the settings' '/' and
// '.'. 31 February and hour 25 are out of range.
TEST(FormatSettings, InvalidTextsRaiseWithTheText) {
    const FormatSettings fs = serviceSettings();
    for (const char* bad : {"", "abc", "31/02/2024", "05/01/2024 25.00.00", "05/01/2024 10.30x",
                            "05-01-2024", "10:30:00"}) {
        try {
            textToDateTime(bad, fs);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const ConversionError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "'" + std::string(bad) + "' is not a valid date and time");
        }
    }
    // textToDate refuses a trailing time, and textToTime refuses minute 61.
    EXPECT_THROW(textToDate("05/01/2024 10.00", fs), ConversionError);
    EXPECT_THROW(textToTime("10.61", fs), ConversionError);
}

// Spaces around the number are trimmed. Fractions, trailing letters and a value too large to hold
// are refused.
TEST(FormatSettings, IntegerTexts) {
    EXPECT_EQ(textToInt("30"), 30);
    EXPECT_EQ(textToInt(" -5 "), -5);
    for (const char* bad : {"", "3x", "x", "1.5", "99999999999"})
        EXPECT_THROW(textToInt(bad), ConversionError) << bad;
}

}  // namespace
}  // namespace ovag
