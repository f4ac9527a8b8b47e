// Date-time texts: the ISO texts exchanged with Google (LeggiDataIso, LeggiDataIsoLocale,
// ConfrontaDate, CalcolaTempo), the stored "dd/mm/yyyy hh.nn.ss" texts (textToDateTime and
// friends, formatDateTime) and the POSIX zone rule read from TZ or a TZif file.
//
// Input: up to four lines — two date texts, a format pattern, a zone rule.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzCheck.h"
#include "base/Errors.h"
#include "base/FormatSettings.h"
#include "platform/TimeZone.h"
#include "sync/MyUTCDate.h"

using namespace ovag;

namespace {

std::string iso(DateTime v) {
    return formatDateTime("yyyy-mm-dd'T'hh:nn:ss", v, FormatoIso());
}

std::string twoDigits(int n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::optional<DateTime> readIso(std::string_view text) {
    try {
        return LeggiDataIso(text);
    } catch (const ConversionError&) {
        return std::nullopt;
    }
}

// Far enough from both ends of the calendar that a shift by a zone stays inside it, and after
// the epoch of the day count, where adding minutes moves the time forward.
bool midRange(DateTime v) {
    const int year = v.parts().year;
    return year >= 1900 && year <= 9998;
}

void isoTexts(std::string_view a, std::string_view b, std::string_view c) {
    const auto va = readIso(a);
    if (va) {
        // A value read is a whole second of a real date, and its own ISO text reads the same.
        const DateParts p = va->parts();
        FUZZ_CHECK(isValidDate(p.year, p.month, p.day) && p.millisecond == 0);
        FUZZ_CHECK(LeggiDataIso(iso(*va)) == *va);
        FUZZ_CHECK(ConfrontaDate(a, a) == 0);
    }
    try {
        (void)LeggiDataIsoLocale(a);
    } catch (const ConversionError&) {
    }

    const auto vb = readIso(b);
    if (va && vb) {
        FUZZ_CHECK(ConfrontaDate(a, b) == -ConfrontaDate(b, a));
        // DateTime's own order is that of instants only from the epoch of the day count on.
        if (midRange(*va) && midRange(*vb)) FUZZ_CHECK((ConfrontaDate(a, b) < 0) == (*va < *vb));
    }
    const int slot = 1 + static_cast<int>(c.size() % 60);
    try {
        const int t = CalcolaTempo(a, b, slot);
        FUZZ_CHECK(t >= 0 && t == CalcolaTempo(b, a, slot));
    } catch (const ConversionError&) {
    }

    // One instant written with "Z" and with an offset gives one local time.
    if (va && midRange(*va)) {
        unsigned seed = 0;
        for (char ch : b) seed = seed * 31 + static_cast<unsigned char>(ch);
        const int minutes = static_cast<int>(seed % (14 * 60 + 1));
        const bool east = seed & 0x10000;
        const bool colon = seed & 0x20000;
        const DateTime wall = va->addMinutes(east ? minutes : -minutes);
        const std::string offset = std::string(east ? "+" : "-") + twoDigits(minutes / 60) +
                                   (colon ? ":" : "") + twoDigits(minutes % 60);
        const DateTime fromZ = LeggiDataIsoLocale(iso(*va) + (seed & 1 ? "Z" : "z"));
        const DateTime fromOffset = LeggiDataIsoLocale(iso(wall) + offset);
        FUZZ_CHECK(fromZ.totalMilliseconds() == fromOffset.totalMilliseconds());
    }
}

// The stored texts: what is read is written back as a text that reads the same, to the second.
void storedTexts(std::string_view a, std::string_view pattern, const FormatSettings& fs) {
    std::optional<DateTime> value;
    try {
        value = textToDateTime(a, fs);
    } catch (const ConversionError&) {
    }
    if (value) {
        const DateTime back = textToDateTime(dateTimeToText(*value, fs), fs);
        FUZZ_CHECK(DateTime::compareToSecond(back, *value) == 0);
    }
    try {
        const DateTime d = textToDate(a, fs);
        FUZZ_CHECK(d.isMidnight() && textToDate(dateToText(d, fs), fs) == d);
    } catch (const ConversionError&) {
    }
    try {
        const DateTime t = textToTime(a, fs);
        FUZZ_CHECK(t.days() >= 0 && t.days() < 1);
        FUZZ_CHECK(DateTime::compareToSecond(textToTime(timeToText(t, fs), fs), t) == 0);
    } catch (const ConversionError&) {
    }
    (void)formatDateTime(pattern, value.value_or(DateTime(45000.5)), fs);
}

// A zone rule that reads converts every date by one of its two biases, and never raises.
void zoneRule(std::string_view rule, std::string_view a) {
    const auto zone = platform::zoneFromPosixRule(rule);
    if (!zone) return;
    const auto v = readIso(a);
    const DateTime x = v && midRange(*v) ? *v : DateTime::fromDate(2024, 3, 31);
    const auto& z = zone->info;
    const auto shiftedBy = [&](DateTime from, DateTime to, int sign) {
        const std::int64_t diff = (to.totalMilliseconds() - from.totalMilliseconds()) * sign;
        const std::int64_t standard = (z.bias + z.standardBias) * 60000LL;
        const std::int64_t daylight = (z.bias + z.daylightBias) * 60000LL;
        if (zone->id == platform::TimeZoneId::Unknown) return diff == z.bias * 60000LL;
        return diff == standard || diff == daylight;
    };
    FUZZ_CHECK(shiftedBy(x, LocalToUTC(x, *zone), 1));
    FUZZ_CHECK(shiftedBy(x, UTCToLocal(x, *zone), -1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One fixed zone with daylight time, so that runs do not depend on the machine's.
    platform::setTimeZoneOverride(platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto [a, b, pattern, rule] = fuzz::splitInput<4>(input, '\n');
    isoTexts(a, b, pattern);
    FormatSettings service;  // as the service runs: "dd/mm/yyyy hh.nn.ss"
    forceDotTimeSeparator(service);
    storedTexts(a, pattern, service);
    storedTexts(a, pattern, FormatSettings{});
    zoneRule(rule, a);
    return 0;
}
