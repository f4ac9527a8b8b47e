/*
 * Reads ISO-like date text and converts between local wall-clock time and UTC, using zone records
 * whose yearly transitions are given as rules. LeggiDataIso parses the digits, and
 * LeggiDataIsoLocale also applies a Z or a numeric offset. LocalToUTC and UTCToLocal add the zone
 * bias, choosing daylight or standard through IsDaylightTime, which places each transition with
 * TransitionDate. Rule transitions are cached per thread for the year they were computed for.
 * CalcolaTempo and ConfrontaDate work on the parsed wall-clock values.
 */
#include "sync/MyUTCDate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>

#include "base/Errors.h"

namespace ovag {
namespace {

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

[[noreturn]] void notIso(std::string_view text) {
    throw ConversionError("'" + std::string(text) + "' is not a valid date and time");
}

int readNumber(std::string_view text, std::size_t& pos) {
    int value = 0, digits = 0;
    // At most nine digits are read, so the value stays within an int. A tenth digit is left in
    // place and fails the separator check that follows.
    while (pos < text.size() && isDigit(text[pos]) && digits < 9) {
        value = value * 10 + (text[pos++] - '0');
        ++digits;
    }
    if (digits == 0) notIso(text);
    return value;
}

// Turns a bias in minutes into a fraction of a day. Local time plus the bias is UTC, so a bias of
// -60 takes local 10:00 to 09:00 UTC.
double biasDays(int minutes) {
    return minutes / 1440.0;
}

}  // namespace

DateTime LeggiDataIso(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && !isDigit(text[pos])) ++pos;
    const int year = readNumber(text, pos);
    if (pos >= text.size() || text[pos++] != '-') notIso(text);
    const int month = readNumber(text, pos);
    if (pos >= text.size() || text[pos++] != '-') notIso(text);
    const int day = readNumber(text, pos);
    if (!isValidDate(year, month, day)) notIso(text);

    while (pos < text.size() && !isDigit(text[pos])) ++pos;
    int hour = 0, minute = 0, second = 0;
    if (pos < text.size()) {
        hour = readNumber(text, pos);
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            minute = readNumber(text, pos);
            if (pos < text.size() && text[pos] == ':') {
                ++pos;
                second = readNumber(text, pos);
            }
        }
    }
    // Hours, minutes and seconds are only range-checked here, since isValidDate already checked
    // the date.
    if (hour > 23 || minute > 59 || second > 59) notIso(text);
    return DateTime::fromParts({year, month, day, hour, minute, second, 0});
}

DateTime LeggiDataIsoLocale(std::string_view text) {
    const DateTime wall = LeggiDataIso(text);
    // The time part starts after the first T, t or space, and + or - are searched only there, so
    // the date's hyphens are never taken as an offset.
    const std::size_t t = text.find_first_of("Tt ");
    if (t == std::string_view::npos) return wall;
    const std::string_view time = text.substr(t + 1);
    if (time.ends_with('Z') || time.ends_with('z')) return UTCToLocal(wall);
    const std::size_t sign = time.find_last_of("+-");
    if (sign == std::string_view::npos) return wall;
    std::string digits;
    for (char c : time.substr(sign + 1))
        if (isDigit(c)) digits += c;
    // Only an offset of exactly four digits is applied: "+01:00" gives 60 minutes, subtracted to
    // reach UTC. A shorter offset leaves the text as local time.
    if (digits.size() != 4) return wall;
    const int minutes = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2, 2));
    const DateTime utc = wall.addMinutes(time[sign] == '+' ? -minutes : minutes);
    return UTCToLocal(utc);
}

namespace {

bool sameRule(const platform::SystemTime& a, const platform::SystemTime& b) {
    return a.year == b.year && a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.milliseconds == b.milliseconds;
}

// A rule's date in one year, kept: a pass converts thousands of times, nearly all in the same
// year or two, and each conversion asks for both of the zone's transitions.
struct KnownTransition {
    platform::SystemTime rule;
    // The year's milliseconds [start, end), as DateTime::parts counts them: none yet.
    std::int64_t yearStart = 1, yearEnd = 0;
    DateTime at;
};

}  // namespace

DateTime TransitionDate(const platform::SystemTime& rule, DateTime reference) {
    const double timeOfDay = (rule.hour * 3600.0 + rule.minute * 60.0 + rule.second) / 86400.0 +
                             rule.milliseconds / 86400000.0;
    // A rule with a year names that fixed date.
    if (rule.year != 0)
        return DateTime(DateTime::fromDate(rule.year, rule.month, rule.day).days() + timeOfDay);
    thread_local std::array<KnownTransition, 4> known;
    thread_local std::size_t next = 0;
    const std::int64_t x = reference.totalMilliseconds();
    for (const KnownTransition& k : known)
        if (x >= k.yearStart && x < k.yearEnd && sameRule(k.rule, rule)) return k.at;
    const int year = reference.parts().year;
    const DateTime first = DateTime::fromDate(year, rule.month, 1);
    const int w = first.dayOfWeek();
    // rule.day is the week in the month, and a day past the month's end steps back one week, so
    // week 5 means the last. If the 1st has dayOfWeek 3 and the rule asks for 0, the first match
    // is day 5; week 5 then gives 33, beyond 31, so the result is 26.
    int day = ((rule.dayOfWeek - w + 7) % 7) + 1 + 7 * (rule.day - 1);
    if (day > daysInMonth(year, rule.month)) day -= 7;
    const DateTime at(DateTime::fromDate(year, rule.month, day).days() + timeOfDay);
    // The year's end as its last day's next: 9999 has no next year to ask for.
    constexpr std::int64_t kMsPerDay = 86'400'000;
    // Four slots are filled in turn, each new entry replacing the oldest. A hit needs the same
    // rule and a reference inside that year.
    known[next] = {rule, DateTime::fromDate(year, 1, 1).totalMilliseconds(),
                   DateTime::fromDate(year, 12, 31).totalMilliseconds() + kMsPerDay, at};
    next = (next + 1) % known.size();
    return at;
}

bool IsDaylightTime(const platform::TimeZoneInformation& zone, DateTime x) {
    if (zone.standardDate.month == 0 || zone.daylightDate.month == 0) return false;
    // Compared to the millisecond: a time shifted by an offset in fractions of a day may lie a
    // rounding error before the transition it stands on, and would change zone by an hour.
    const auto s = TransitionDate(zone.standardDate, x).totalMilliseconds();
    const auto d = TransitionDate(zone.daylightDate, x).totalMilliseconds();
    const auto t = x.totalMilliseconds();
    // Both transitions are taken in the year of x. When daylight starts before standard, daylight
    // time lies between them; otherwise it spans the year's end. Both bounds count as daylight.
    if (d < s) return d <= t && t <= s;
    return t >= d || t <= s;  // daylight time spans the new year
}

DateTime LocalToUTC(DateTime local, const platform::ZoneRecord& zone) {
    const auto& z = zone.info;
    // A zone of unknown id uses its base bias only, with no daylight change.
    if (zone.id == platform::TimeZoneId::Unknown) return local.addDays(biasDays(z.bias));
    const int extra = IsDaylightTime(z, local) ? z.daylightBias : z.standardBias;
    return local.addDays(biasDays(z.bias + extra));
}

DateTime UTCToLocal(DateTime utc, const platform::ZoneRecord& zone) {
    const auto& z = zone.info;
    if (zone.id == platform::TimeZoneId::Unknown) return utc.addDays(-biasDays(z.bias));
    // First assumes standard time, then asks whether that local time lies in daylight time, and if
    // so uses the daylight bias instead.
    const DateTime standard = utc.addDays(-biasDays(z.bias + z.standardBias));
    if (IsDaylightTime(z, standard)) return utc.addDays(-biasDays(z.bias + z.daylightBias));
    return standard;
}

DateTime LocalToUTC(DateTime local) {
    return LocalToUTC(local, *platform::currentTimeZone());
}
DateTime UTCToLocal(DateTime utc) {
    return UTCToLocal(utc, *platform::currentTimeZone());
}

int CalcolaTempo(std::string_view start, std::string_view end, int slotMinutes) {
    if (start.empty() || end.empty() || slotMinutes <= 0) return 0;
    const auto minutes = DateTime::minutesBetween(LeggiDataIso(start), LeggiDataIso(end));
    // Spans of millennia hold more slots than an int: the count stops at its largest value.
    const auto q = std::min<std::int64_t>(minutes / slotMinutes - 1, INT_MAX);
    return q >= 1 ? static_cast<int>(q) : 0;
}

int ConfrontaDate(std::string_view a, std::string_view b) {
    // Compares wall-clock values only, because LeggiDataIso ignores an offset or Z in either text.
    const auto x = LeggiDataIso(a).totalMilliseconds();
    const auto y = LeggiDataIso(b).totalMilliseconds();
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace ovag
