// Calendar arithmetic shared by both clients: day numbers of the proleptic Gregorian calendar
// (days since 1970-01-01) and back, in integers, so that dates, times and time stamps go to
// and from the clients' binary forms without a text round trip or a rounding step.
#pragma once

#include <cstdint>

#include "base/DateTime.h"

namespace ovag::db::internal {

constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// A value's date as a day number and its time of day in milliseconds (DateTime::parts, so a
// value before 1899-12-30 is read the way the rest of the system reads it).
struct DayAndTime {
    std::int64_t day;  // since 1970-01-01
    std::int64_t ms;   // 0 <= ms < 86 400 000
};

inline DayAndTime splitDateTime(ovag::DateTime value) {
    const DateParts p = value.parts();
    return {daysFromCivil(p.year, static_cast<unsigned>(p.month), static_cast<unsigned>(p.day)),
            ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond};
}

// The value of a day number and a time of day in milliseconds.
inline ovag::DateTime joinDateTime(std::int64_t day, std::int64_t ms) {
    const Civil c = civilFromDays(day);
    const int msOfDay = static_cast<int>(ms);
    return ovag::DateTime::fromParts({c.year, c.month, c.day, msOfDay / 3'600'000,
                                      msOfDay / 60'000 % 60, msOfDay / 1000 % 60,
                                      msOfDay % 1000});
}

}  // namespace ovag::db::internal
