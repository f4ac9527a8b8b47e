#include "platform/TimeZone.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "base/TextFile.h"

namespace ovag::platform {
namespace {

struct RuleParser {
    std::string_view s;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= s.size(); }
    char peek() const { return atEnd() ? '\0' : s[pos]; }

    // A zone abbreviation: letters, or anything inside < >.
    std::optional<std::string> name() {
        if (peek() == '<') {
            const std::size_t end = s.find('>', pos);
            if (end == std::string_view::npos) return std::nullopt;
            std::string n(s.substr(pos + 1, end - pos - 1));
            pos = end + 1;
            return n;
        }
        const std::size_t start = pos;
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek()))) ++pos;
        if (pos - start < 3) return std::nullopt;
        return std::string(s.substr(start, pos - start));
    }

    // A number of the rule. None above 999 is part of one (hours reach 167, days 365): a longer
    // one is refused before it can overflow.
    std::optional<int> number() {
        const std::size_t start = pos;
        int v = 0;
        while (!atEnd() && std::isdigit(static_cast<unsigned char>(peek()))) {
            v = v * 10 + (s[pos++] - '0');
            if (v > 999) return std::nullopt;
        }
        if (pos == start) return std::nullopt;
        return v;
    }

    // [+-]hh[:mm[:ss]] as seconds.
    std::optional<int> offset() {
        int sign = 1;
        if (peek() == '+' || peek() == '-') sign = s[pos++] == '-' ? -1 : 1;
        auto h = number();
        if (!h) return std::nullopt;
        int secs = *h * 3600;
        if (peek() == ':') {
            ++pos;
            auto m = number();
            if (!m) return std::nullopt;
            secs += *m * 60;
            if (peek() == ':') {
                ++pos;
                auto sec = number();
                if (!sec) return std::nullopt;
                secs += *sec;
            }
        }
        return sign * secs;
    }

    // ",Mm.w.d[/time]" into a yearly rule; Julian forms report `julian`.
    bool transition(SystemTime& t, bool& julian) {
        if (peek() != ',') return false;
        ++pos;
        if (peek() == 'M') {
            ++pos;
            auto m = number();
            if (!m || peek() != '.') return false;
            ++pos;
            auto w = number();
            if (!w || peek() != '.') return false;
            ++pos;
            auto d = number();
            if (!d || *m < 1 || *m > 12 || *w < 1 || *w > 5 || *d > 6) return false;
            t.month = *m;
            t.day = *w;
            t.dayOfWeek = *d;
        } else {
            julian = true;
            if (peek() == 'J') ++pos;
            if (!number()) return false;
        }
        int secs = 2 * 3600;  // the default transition time
        if (peek() == '/') {
            ++pos;
            auto o = offset();
            if (!o) return false;
            secs = *o;
        }
        // The record holds hours that may lie outside 0..23 (extended POSIX rules).
        t.hour = secs / 3600;
        t.minute = secs % 3600 / 60;
        t.second = secs % 60;
        return true;
    }
};

std::mutex overrideMutex;
std::shared_ptr<const ZoneRecord> overrideZone;

ZoneRecord utc() {
    ZoneRecord z;
    z.info.standardName = "UTC";
    return z;
}

}  // namespace

std::optional<ZoneRecord> zoneFromPosixRule(std::string_view rule) {
    if (!rule.empty() && rule.front() == ':') return std::nullopt;
    RuleParser p{rule};
    ZoneRecord z;
    auto stdName = p.name();
    if (!stdName) return std::nullopt;
    auto stdOffset = p.offset();
    if (!stdOffset) return std::nullopt;
    z.info.standardName = *stdName;
    // POSIX offsets count west of Greenwich, as the bias does.
    z.info.bias = *stdOffset / 60;
    if (p.atEnd()) return z;

    auto dstName = p.name();
    if (!dstName) return std::nullopt;
    z.info.daylightName = *dstName;
    int dstOffset = *stdOffset - 3600;
    if (p.peek() != ',' && !p.atEnd()) {
        auto o = p.offset();
        if (!o) return std::nullopt;
        dstOffset = *o;
    }
    z.info.daylightBias = dstOffset / 60 - z.info.bias;
    bool julian = false;
    SystemTime start, end;
    if (!p.transition(start, julian) || !p.transition(end, julian) || !p.atEnd()) {
        return std::nullopt;
    }
    if (julian) {  // not expressible as a yearly weekday rule
        z.info.daylightBias = 0;
        return z;
    }
    z.info.daylightDate = start;
    z.info.standardDate = end;
    z.id = TimeZoneId::Standard;
    return z;
}

std::optional<ZoneRecord> zoneFromTzifFile(const std::string& path) {
    std::optional<std::string> bytes;
    try {
        bytes = readWholeFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!bytes || bytes->compare(0, 4, "TZif") != 0 || bytes->size() < 2 || bytes->back() != '\n')
        return std::nullopt;
    const std::size_t start = bytes->rfind('\n', bytes->size() - 2);
    if (start == std::string::npos) return std::nullopt;
    return zoneFromPosixRule(std::string_view(*bytes).substr(start + 1, bytes->size() - start - 2));
}

ZoneRecord zoneByName(std::string_view nameOrRule) {
    std::string name(nameOrRule);
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    if (name.empty()) throw std::runtime_error("Empty time-zone name");
    const std::string path = name.front() == '/' ? name : "/usr/share/zoneinfo/" + name;
    if (name.find("..") == std::string::npos)
        if (auto z = zoneFromTzifFile(path)) return *z;
    if (auto z = zoneFromPosixRule(name)) return *z;
    throw std::runtime_error("Unknown time zone: " + name);
}

namespace {

ZoneRecord readProcessZone(const std::string& tz) {
    if (!tz.empty()) {
        try {
            return zoneByName(tz);
        } catch (const std::exception&) {
            return utc();
        }
    }
    if (auto z = zoneFromTzifFile("/etc/localtime")) return *z;
    return utc();
}

// The zone as last read, for every conversion of the next minute: reading and parsing the
// zone's file for each of them cost more than the conversion (a pass converts every time it
// reads and writes). A change of $TZ is seen at once, a new /etc/localtime within a minute.
struct ZoneCache {
    std::string tz;
    std::chrono::steady_clock::time_point readAt;
    std::shared_ptr<const ZoneRecord> zone;
};
ZoneCache zoneCache;  // guarded by overrideMutex

}  // namespace

std::shared_ptr<const ZoneRecord> currentTimeZone() {
    const char* env = std::getenv("TZ");
    const std::string_view tz = env ? env : "";
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(overrideMutex);
    if (overrideZone) return overrideZone;
    if (!zoneCache.zone || zoneCache.tz != tz || now - zoneCache.readAt > std::chrono::minutes(1))
        zoneCache = {std::string(tz), now,
                     std::make_shared<const ZoneRecord>(readProcessZone(std::string(tz)))};
    return zoneCache.zone;
}

void setTimeZoneOverride(std::optional<ZoneRecord> zone) {
    std::lock_guard lock(overrideMutex);
    overrideZone = zone ? std::make_shared<const ZoneRecord>(std::move(*zone)) : nullptr;
}

}  // namespace ovag::platform
