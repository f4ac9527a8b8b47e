/*
 * Converts between the day-count representation and calendar dates, times and clock readings, and
 * derives parts, weekday and comparisons from it. Each reading method first turns the double into
 * whole milliseconds with totalMilliseconds and then works on integers, so results are exact to
 * the millisecond. Calendar conversion goes through days since 1970-01-01 (daysFromCivil and
 * civilFromDays), shifted by the day number of 30 December 1899. Building a value from parts
 * checks it first and throws ConversionError for an impossible date or time.
 */
#include "base/DateTime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "base/Errors.h"

namespace ovag {
namespace {

// Rounds the quotient toward negative infinity, unlike C++ division: -7 / 2 gives -4 here, not -3.
// The day and second arithmetic below relies on this, so that a moment before midnight falls on
// the earlier day.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int64_t daysFromCivil(int y, int m, int d) {
    // Howard Hinnant's algorithm, days since 1970-01-01.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Maps March to month 0 and February to month 11. For 1 March this gives (153 * 0 + 2) / 5 + 1
    // - 1 = 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    // The inverse of daysFromCivil: it moves day 0 to 1 March of year 0, then splits the count
    // into 400-year eras of 146097 days.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// 1970-01-01 as a day count.
constexpr double kUnixEpochDays = 25569.0;

DateTime fromUnixMilliseconds(std::int64_t ms) {
    // Unix millisecond 0 (1970-01-01 00:00) gives 25569.0.
    return DateTime(kUnixEpochDays + static_cast<double>(ms) / DateTime::kMsPerDay);
}

}  // namespace

// The Gregorian rule: 1900 is not a leap year, 2000 is.
bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Returns 0 for a month outside 1..12, so isValidDate rejects every day of it.
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isValidDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= daysInMonth(year, month);
}

DateTime DateTime::fromDate(int year, int month, int day) {
    if (!isValidDate(year, month, day))
        throw ConversionError("Invalid date: " + std::to_string(year) + "-" +
                              std::to_string(month) + "-" + std::to_string(day));
    // Both terms count days from 1970, so their difference counts days from 30 December 1899: 1
    // January 1900 gives 2.
    const std::int64_t n = daysFromCivil(year, month, day) - daysFromCivil(1899, 12, 30);
    return DateTime(static_cast<double>(n));
}

DateTime DateTime::fromTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw ConversionError("Invalid time: " + std::to_string(hour) + ":" +
                              std::to_string(minute) + ":" + std::to_string(second) + "." +
                              std::to_string(millisecond));
    // Summing whole milliseconds first keeps 12:00 exactly 0.5.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return DateTime(static_cast<double>(ms) / kMsPerDay);
}

DateTime DateTime::fromParts(const DateParts& p) {
    // For 29 December 1899 06:00, d is -1 and t is 0.25, so the value is -1.25.
    const DateTime d = fromDate(p.year, p.month, p.day);
    const DateTime t = fromTime(p.hour, p.minute, p.second, p.millisecond);
    // Before the epoch the fraction still counts forward in time from the day's start,
    // but is stored with the sign of the day number.
    return DateTime(d.days_ >= 0 ? d.days_ + t.days_ : d.days_ - t.days_);
}

DateTime DateTime::nowUtc() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return fromUnixMilliseconds(ms);
}

DateTime DateTime::now() {
    const auto nowPoint = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(nowPoint.time_since_epoch()).count();
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    // localtime_r uses the process's time zone. The milliseconds come from the same clock reading,
    // so they agree with the seconds.
    localtime_r(&secs, &local);
    DateParts p{local.tm_year + 1900,
                local.tm_mon + 1,
                local.tm_mday,
                local.tm_hour,
                local.tm_min,
                local.tm_sec,
                static_cast<int>(ms % 1000)};
    // fromParts would throw on second 60.
    if (p.second > 59) p.second = 59;  // leap second
    return fromParts(p);
}

DateTime DateTime::today() {
    return now().datePart();
}

std::int64_t DateTime::totalMilliseconds() const {
    // For values before the epoch the fraction is a positive time of day (see fromParts).
    const double whole = std::trunc(days_);
    // trunc and fabs undo the sign rule of fromParts: -1.25 gives whole -1 and frac 0.25, so
    // -86400000 + 21600000 = -64800000 ms.
    const double frac = std::fabs(days_ - whole);
    return static_cast<std::int64_t>(whole) * kMsPerDay +
           static_cast<std::int64_t>(std::llround(frac * kMsPerDay));
}

DateParts DateTime::parts() const {
    const std::int64_t ms = totalMilliseconds();
    // floorDiv puts -64800000 ms on day -1, at 21600000 ms (06:00) into it; plain division would
    // have put it on day 0.
    const std::int64_t day = floorDiv(ms, kMsPerDay);
    const std::int64_t msOfDay = ms - day * kMsPerDay;
    DateParts p;
    // Adding the day number of 30 December 1899 turns the count back into days since 1970 for
    // civilFromDays.
    civilFromDays(day + daysFromCivil(1899, 12, 30), p.year, p.month, p.day);
    p.millisecond = static_cast<int>(msOfDay % 1000);
    p.second = static_cast<int>(msOfDay / 1000 % 60);
    p.minute = static_cast<int>(msOfDay / 60000 % 60);
    p.hour = static_cast<int>(msOfDay / 3600000);
    return p;
}

DateTime DateTime::datePart() const {
    return DateTime(static_cast<double>(floorDiv(totalMilliseconds(), kMsPerDay)));
}

DateTime DateTime::timePart() const {
    const std::int64_t ms = totalMilliseconds();
    // The remainder after floorDiv always lies in 0..kMsPerDay-1, so the result lies in [0, 1).
    return DateTime(static_cast<double>(ms - floorDiv(ms, kMsPerDay) * kMsPerDay) / kMsPerDay);
}

int DateTime::dayOfWeek() const {
    // Day 1 (31 December 1899) gives (1 + 6) % 7 = 0, Sunday. The added 7 keeps negative days in
    // range.
    const std::int64_t day = floorDiv(totalMilliseconds(), kMsPerDay);
    // 30 December 1899 was a Saturday.
    return static_cast<int>(((day + 6) % 7 + 7) % 7);
}

DateTime DateTime::wholeSecond() const {
    const std::int64_t s = floorDiv(totalMilliseconds(), 1000);
    return DateTime(static_cast<double>(s * 1000) / kMsPerDay);
}

std::int64_t DateTime::minutesBetween(DateTime a, DateTime b) {
    const std::int64_t diff = a.totalMilliseconds() - b.totalMilliseconds();
    // Takes the size of the difference, then truncates: 119999 ms apart gives 1.
    return (diff < 0 ? -diff : diff) / 60000;
}

int DateTime::compareToSecond(DateTime a, DateTime b) {
    // floorDiv puts -1 ms into second -1, not into second 0.
    const std::int64_t x = floorDiv(a.totalMilliseconds(), 1000);
    const std::int64_t y = floorDiv(b.totalMilliseconds(), 1000);
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace ovag
