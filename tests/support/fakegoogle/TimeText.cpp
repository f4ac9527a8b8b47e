/*
 * Converts between instants counted in milliseconds since the Unix epoch and the texts the fake
 * server exchanges: RFC 3339 date-times, YYYY-MM-DD dates and wall times of a zone. Parsing runs
 * through small cursor readers, digits and expect, that advance a shared position, and
 * parseDatePart turns the date into a day count. Formatting splits an instant with floorDiv so
 * that times before 1970 fall on the earlier day. Zone offsets come from zoneOffset, and an
 * unknown zone is read as offset zero.
 */
#include "TimeText.h"

#include "ZoneInfo.h"

#include <cctype>
#include <cstdio>

namespace ovag::fakegoogle {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls last. For example, 1970-01-01 is worked
    // as 1969, giving era 4, yoe 369 and doy 306, and the 719468 days subtracted at the end bring
    // the result to 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

// Inverse of daysFromCivil: it splits the day count into 400-year eras of 146097 days, and the (m
// <= 2) term moves January and February into the next year.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    // On failure pos is left where it was.
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    // The input is lowercased before the compare, so callers pass 't' to accept both "T" and "t".
    if (pos >= s.size() || std::tolower(static_cast<unsigned char>(s[pos])) != c) return false;
    ++pos;
    return true;
}

std::optional<std::int64_t> parseDatePart(std::string_view s, std::size_t& pos) {
    int y = 0, m = 0, d = 0;
    if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, m) ||
        !expect(s, pos, '-') || !digits(s, pos, 2, d))
        return std::nullopt;
    // Rejects dates such as 2023-02-29 or month 13, which daysFromCivil would otherwise roll into
    // a later date.
    if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > daysInMonth(y, m))
        return std::nullopt;
    return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    // Rounds toward negative infinity: floorDiv(-1, 1000) is -1 where -1 / 1000 is 0, which keeps
    // the remainders that callers derive non-negative.
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

void appendTime(std::string& out, Millis instant) {
    const std::int64_t days = floorDiv(instant, kMsPerDay);
    const std::int64_t msOfDay = instant - days * kMsPerDay;
    const Civil c = civilFromDays(days);
    char buf[64];
    std::snprintf(
        buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(c.year),
        c.month, c.day, static_cast<long long>(msOfDay / 3'600'000),
        static_cast<long long>(msOfDay / 60'000 % 60), static_cast<long long>(msOfDay / 1000 % 60));
    out += buf;
}

}  // namespace

std::optional<Millis> parseRfc3339(std::string_view s) {
    std::size_t pos = 0;
    const auto days = parseDatePart(s, pos);
    int hh = 0, mi = 0, ss = 0;
    if (!days || !expect(s, pos, 't') || !digits(s, pos, 2, hh) || !expect(s, pos, ':') ||
        !digits(s, pos, 2, mi) || !expect(s, pos, ':') || !digits(s, pos, 2, ss))
        return std::nullopt;
    // Second 60 is admitted for a leap second and simply adds one second to the instant.
    if (hh > 23 || mi > 59 || ss > 60) return std::nullopt;
    Millis ms = 0;
    // Fraction digits weigh 100, 10, 1 and then 0 ms, so ".5" adds 500 and digits past the third
    // are read but ignored; a dot with no digits fails.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int scale = 100, n = 0;
        while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
            ms += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
            ++n;
        }
        if (n == 0) return std::nullopt;
    }
    long offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        const int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
            om > 59)
            return std::nullopt;
        // Offsets are east-positive and subtracted below, so 10:30:00+01:00 becomes 09:30:00Z. A
        // text with neither Z nor an offset is refused.
        offset = sign * (oh * 3600L + om * 60L);
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    return *days * kMsPerDay + (hh * 3600LL + mi * 60LL + ss - offset) * 1000 + ms;
}

std::optional<std::int64_t> parseDate(std::string_view s) {
    std::size_t pos = 0;
    auto days = parseDatePart(s, pos);
    if (!days || pos != s.size()) return std::nullopt;
    return days;
}

std::string formatDate(std::int64_t days) {
    const Civil c = civilFromDays(days);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                  c.day);
    return buf;
}

std::string formatUtcMillis(Millis instant) {
    std::string out;
    appendTime(out, instant);
    char buf[32];
    std::snprintf(buf, sizeof buf, ".%03lldZ",
                  static_cast<long long>(instant - floorDiv(instant, 1000) * 1000));
    return out + buf;
}

long zoneOffsetAt(Millis instant, const std::string& zone) {
    // Milliseconds are floored to whole seconds for the lookup, and an unknown zone gives 0, which
    // is why such a zone behaves as UTC here.
    return zoneOffset(zone, floorDiv(instant, 1000)).value_or(0);
}

std::string formatInZone(Millis instant, const std::string& zone) {
    const long offset = zoneOffsetAt(instant, zone);
    std::string out;
    appendTime(out, instant + offset * 1000);
    const long a = offset < 0 ? -offset : offset;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    return out + buf;
}

Millis fromWallTime(Millis wall, const std::string& zone) {
    // The offset can differ between the wall time read as UTC and the instant; a second look
    // settles it.
    const Millis guess = wall - zoneOffsetAt(wall, zone) * 1000;
    // Reading the offset again at the guessed instant uses the offset in force there, rather than
    // at the wall time taken as UTC. In Europe/Rome in July, 10:00 wall gives offset 7200 and a
    // guess of 08:00Z; the offset there is 7200 again, so the result is 08:00Z.
    return wall - zoneOffsetAt(guess, zone) * 1000;
}

CivilTime civilTime(Millis wall) {
    const std::int64_t days = floorDiv(wall, kMsPerDay);
    const std::int64_t ms = wall - days * kMsPerDay;
    const Civil c = civilFromDays(days);
    return {c.year,
            static_cast<int>(c.month),
            static_cast<int>(c.day),
            static_cast<int>(ms / 3'600'000),
            static_cast<int>(ms / 60'000 % 60),
            static_cast<int>(ms / 1000 % 60)};
}

Millis wallMillis(const CivilTime& t) {
    // Fields are not checked; an out-of-range month or day goes straight into daysFromCivil.
    return daysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) *
               kMsPerDay +
           (t.hour * 3600LL + t.minute * 60LL + t.second) * 1000;
}

bool isKnownZone(const std::string& zone) {
    // Any offset at the epoch means the zone's file was read.
    return zoneOffset(zone, 0).has_value();
}

}  // namespace ovag::fakegoogle
