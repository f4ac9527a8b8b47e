/*
 * Gives the UTC offset of a named zone at a Unix second, read from its TZif file under
 * /usr/share/zoneinfo. readZone checks the header and skips the 32-bit block of version 2 and
 * later files. It then collects each transition with the offset of its local time type and parses
 * the trailing POSIX string with parseRule. zoneOffset reads each name once into a mutex-guarded
 * cache and answers from the transition table. Times at or after the last transition, or every
 * time when there are none, go to ruleOffset whenever a rule was parsed.
 */
#include "ZoneInfo.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ovag::fakegoogle {
namespace {

// A POSIX TZ rule such as "CET-1CEST,M3.5.0,M10.5.0/3" (only the Mm.w.d form of dates).
struct PosixRule {
    long stdOffset = 0;  // seconds east of UTC
    long dstOffset = 0;
    bool hasDst = false;
    int startMonth = 0, startWeek = 0, startDay = 0;
    // 7200 s, 02:00 local, is the POSIX default when a date carries no /time.
    long startTime = 7200;
    int endMonth = 0, endWeek = 0, endDay = 0;
    long endTime = 7200;
};

struct Zone {
    std::vector<std::int64_t> transitions;
    std::vector<long> offsets;  // offset in force from each transition on
    // The offset of local time type 0, in force before the first transition.
    long initialOffset = 0;
    std::optional<PosixRule> rule;
};

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    return era * 146097 + static_cast<std::int64_t>(yoe * 365 + yoe / 4 - yoe / 100 + doy) - 719468;
}

std::int64_t yearOf(std::int64_t unixSeconds) {
    // Floors seconds to days so that times before 1970 fall on the earlier day. mp counts months
    // from March, so mp 10 and 11 (January, February) add one to the year.
    std::int64_t days = unixSeconds / 86400 - (unixSeconds % 86400 < 0);
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    return static_cast<std::int64_t>(yoe) + era * 400 + (mp >= 10);
}

// --- the POSIX rule ---

bool readName(const std::string& s, std::size_t& i) {
    // A quoted name such as "<+03>" is taken whole; otherwise at least three letters are needed.
    if (i < s.size() && s[i] == '<') {
        const auto close = s.find('>', i);
        if (close == std::string::npos) return false;
        i = close + 1;
        return true;
    }
    const std::size_t start = i;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) ++i;
    return i - start >= 3;
}

bool readNumber(const std::string& s, std::size_t& i, long& out) {
    const std::size_t start = i;
    out = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])))
        out = out * 10 + (s[i++] - '0');
    return i > start;
}

// [+-]hh[:mm[:ss]] as seconds.
bool readTime(const std::string& s, std::size_t& i, long& out) {
    long sign = 1;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) sign = s[i++] == '-' ? -1 : 1;
    long h = 0, m = 0, sec = 0;
    if (!readNumber(s, i, h)) return false;
    // Minutes and seconds are optional: "-1" yields -3600 and "2:30" yields 9000.
    if (i < s.size() && s[i] == ':' && (++i, !readNumber(s, i, m))) return false;
    if (i < s.size() && s[i] == ':' && (++i, !readNumber(s, i, sec))) return false;
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
}

bool readDate(const std::string& s, std::size_t& i, int& month, int& week, int& day, long& time) {
    if (i >= s.size() || s[i] != 'M') return false;
    ++i;
    long m = 0, w = 0, d = 0;
    // Only the Mm.w.d form is read; a Julian date fails here, and the zone then keeps no rule.
    if (!readNumber(s, i, m) || i >= s.size() || s[i++] != '.' || !readNumber(s, i, w) ||
        i >= s.size() || s[i++] != '.' || !readNumber(s, i, d))
        return false;
    month = static_cast<int>(m);
    week = static_cast<int>(w);
    day = static_cast<int>(d);
    if (i < s.size() && s[i] == '/') return readTime(s, ++i, time);
    return true;
}

std::optional<PosixRule> parseRule(const std::string& s) {
    PosixRule r;
    std::size_t i = 0;
    long offset = 0;
    if (!readName(s, i) || !readTime(s, i, offset)) return std::nullopt;
    // For "CET-1CEST,M3.5.0,M10.5.0/3", "-1" gives stdOffset 3600. CEST names no offset, so
    // dstOffset stays 7200. The change runs from the last Sunday of March at 02:00 to the last
    // Sunday of October at 03:00.
    r.stdOffset = -offset;  // POSIX counts west
    if (i == s.size()) return r;
    if (!readName(s, i)) return std::nullopt;
    r.hasDst = true;
    r.dstOffset = r.stdOffset + 3600;
    if (i < s.size() && s[i] != ',') {
        if (!readTime(s, i, offset)) return std::nullopt;
        r.dstOffset = -offset;
    }
    if (i >= s.size() || s[i++] != ',' ||
        !readDate(s, i, r.startMonth, r.startWeek, r.startDay, r.startTime) || i >= s.size() ||
        s[i++] != ',' || !readDate(s, i, r.endMonth, r.endWeek, r.endDay, r.endTime) ||
        i != s.size())
        return std::nullopt;
    return r;
}

// Local seconds since the epoch of the rule's day (Mm.w.d) in `year`, at `time`.
std::int64_t ruleLocal(std::int64_t year, int month, int week, int day, long time) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int length = month == 2 && leap ? 29 : kDays[month - 1];
    const std::int64_t first = daysFromCivil(year, static_cast<unsigned>(month), 1);
    // Weekday with Sunday as 0: day 0 was a Thursday, so (0 + 11) % 7 = 4, and the +11 lifts the
    // negative remainders of days before 1970.
    const int firstWeekday = static_cast<int>(((first % 7) + 11) % 7);  // 1970-01-01: Thursday
    // Week 5 means the last such weekday. March 2024 begins on a Friday, so Sunday gives dom 3 +
    // 28 = 31; a result past the month's end steps back a week.
    int dom = 1 + (day - firstWeekday + 7) % 7 + (week - 1) * 7;
    while (dom > length) dom -= 7;
    return (first + dom - 1) * 86400 + time;
}

long ruleOffset(const PosixRule& r, std::int64_t t) {
    if (!r.hasDst) return r.stdOffset;
    const std::int64_t year = yearOf(t + r.stdOffset);
    const std::int64_t start =
        ruleLocal(year, r.startMonth, r.startWeek, r.startDay, r.startTime) - r.stdOffset;
    const std::int64_t end =
        ruleLocal(year, r.endMonth, r.endWeek, r.endDay, r.endTime) - r.dstOffset;
    // When start falls after end within the year, daylight time spans the new year.
    const bool dst = start < end ? (t >= start && t < end) : (t >= start || t < end);
    return dst ? r.dstOffset : r.stdOffset;
}

// --- the TZif file ---

std::int64_t bigEndian(const std::string& d, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
    if (bytes == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

std::optional<Zone> readZone(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos)
        return std::nullopt;
    std::ifstream in("/usr/share/zoneinfo/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header is 44 bytes. Six 4-byte counts start at byte 20: isutcnt, isstdcnt,
    // leapcnt, timecnt, typecnt and charcnt, indexed 0 to 5 by counts.
    if (d.size() < 44 || d.compare(0, 4, "TZif") != 0) return std::nullopt;

    std::size_t at = 0;
    int timeSize = 4;
    const auto counts = [&](std::size_t header, int k) {
        return static_cast<std::size_t>(bigEndian(d, header + 20 + 4 * k, 4));
    };
    const auto blockSize = [&](std::size_t header, int size) {
        // One data block holds the times with their type indices, the 6-byte types, the
        // abbreviation characters, the leap-second records and both indicator arrays.
        return counts(header, 3) * (size + 1) + counts(header, 4) * 6 + counts(header, 5) +
               counts(header, 2) * (size + 4) + counts(header, 1) + counts(header, 0);
    };
    // Version 2 and later repeat the header and data with 8-byte times after the first block.
    if (d[4] >= '2') {  // skip the 32-bit block; read the 64-bit one
        at = 44 + blockSize(0, 4);
        timeSize = 8;
        if (d.size() < at + 44 || d.compare(at, 4, "TZif") != 0) return std::nullopt;
    }
    const std::size_t timecnt = counts(at, 3), typecnt = counts(at, 4);
    const std::size_t data = at + 44;
    if (typecnt == 0 || d.size() < data + blockSize(at, timeSize)) return std::nullopt;
    const std::size_t indices = data + timecnt * timeSize;
    const std::size_t types = indices + timecnt;
    const auto utoff = [&](std::size_t type) {
        return static_cast<long>(bigEndian(d, types + 6 * type, 4));
    };

    Zone z;
    z.initialOffset = utoff(0);
    for (std::size_t i = 0; i < timecnt; ++i) {
        const auto type = static_cast<unsigned char>(d[indices + i]);
        if (type >= typecnt) return std::nullopt;
        z.transitions.push_back(bigEndian(d, data + i * timeSize, timeSize));
        z.offsets.push_back(utoff(type));
    }
    if (timeSize == 8) {
        const std::size_t footer = data + blockSize(at, 8);
        // The footer is a POSIX string between newlines. An empty or unreadable one leaves no
        // rule, so the last transition's offset holds for all later times.
        if (footer < d.size() && d[footer] == '\n') {
            const std::size_t close = d.find('\n', footer + 1);
            if (close != std::string::npos)
                z.rule = parseRule(d.substr(footer + 1, close - footer - 1));
        }
    }
    return z;
}

}  // namespace

std::optional<long> zoneOffset(const std::string& name, std::int64_t t) {
    static std::mutex mutex;
    // Unreadable names are cached as an empty optional, so each file is opened once. The
    // shared_ptr is copied under the lock so that the lookup can run after the lock is released.
    static std::map<std::string, std::shared_ptr<const std::optional<Zone>>> cache;
    std::shared_ptr<const std::optional<Zone>> zone;
    {
        std::lock_guard lock(mutex);
        auto& slot = cache[name];
        if (!slot) slot = std::make_shared<const std::optional<Zone>>(readZone(name));
        zone = slot;
    }
    if (!*zone) return std::nullopt;
    const Zone& z = **zone;
    if (z.transitions.empty() || t < z.transitions.front())
        return z.transitions.empty() && z.rule ? ruleOffset(*z.rule, t) : z.initialOffset;
    if (t >= z.transitions.back() && z.rule) return ruleOffset(*z.rule, t);
    const auto it = std::upper_bound(z.transitions.begin(), z.transitions.end(), t);
    // upper_bound finds the first transition after t, so the one before it is in force. With
    // transitions {100, 200}, both t = 100 and t = 150 use offsets[0].
    return z.offsets[static_cast<std::size_t>(it - z.transitions.begin()) - 1];
}

}  // namespace ovag::fakegoogle
