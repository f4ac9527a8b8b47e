// Date-time values as day counts: whole days since 30 December 1899, the fraction being the
// time of day. This is the representation every stored and exchanged date-time of the system
// uses (agenda DATA/ORA, sync times, settings texts).
#pragma once

#include <compare>
#include <cstdint>

namespace ovag {

struct DateParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

class DateTime {
  public:
    static constexpr double kMinute = 1.0 / 1440.0;
    static constexpr double kSecond = 1.0 / 86400.0;
    static constexpr std::int64_t kMsPerDay = 86'400'000;

    constexpr DateTime() = default;
    constexpr explicit DateTime(double days) : days_(days) {}

    // Throws ConversionError for an impossible date or time.
    static DateTime fromParts(const DateParts& p);
    static DateTime fromDate(int year, int month, int day);
    static DateTime fromTime(int hour, int minute, int second = 0, int millisecond = 0);
    // The current moment, as local wall-clock time and as UTC.
    static DateTime now();
    static DateTime nowUtc();
    static DateTime today();  // local date, time 00:00

    constexpr double days() const { return days_; }
    DateParts parts() const;  // rounded to the millisecond
    DateTime datePart() const;
    DateTime timePart() const;  // 0 <= value < 1
    int dayOfWeek() const;      // 0 = Sunday … 6 = Saturday
    bool isMidnight() const { return timePart().days_ == 0.0; }

    DateTime addDays(double d) const { return DateTime(days_ + d); }
    DateTime addMinutes(double m) const { return DateTime(days_ + m * kMinute); }
    DateTime addSeconds(double s) const { return DateTime(days_ + s * kSecond); }
    // Milliseconds since the epoch of the day count, rounded; the basis of exact comparisons.
    std::int64_t totalMilliseconds() const;
    // The value with its milliseconds dropped.
    DateTime wholeSecond() const;
    // Whole minutes between two values, positive whichever is later.
    static std::int64_t minutesBetween(DateTime a, DateTime b);
    // Compares to the second (milliseconds dropped): -1, 0, 1.
    static int compareToSecond(DateTime a, DateTime b);

    friend constexpr auto operator<=>(DateTime a, DateTime b) { return a.days_ <=> b.days_; }
    friend constexpr bool operator==(DateTime a, DateTime b) { return a.days_ == b.days_; }

  private:
    double days_ = 0.0;
};

bool isLeapYear(int year);
int daysInMonth(int year, int month);
bool isValidDate(int year, int month, int day);

}  // namespace ovag
