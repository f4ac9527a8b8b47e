/*
 * Formats DateTime values through case-insensitive pattern specifiers and reads date and time
 * texts back. Both directions are driven by one FormatSettings value whose separators and formats
 * are shared between writing and reading. Formatting walks the pattern once in appendFormatted,
 * which expands "c" and "ddddd" by recursing one level into the short date and long time formats.
 * Reading runs a Scanner over the text: scanDate takes the day, month and year order from the
 * short date format, scanTime reads an hour with optional minutes, seconds and milliseconds, and
 * the text* functions demand that only blanks follow. The process settings are one mutable static
 * object, so changing them affects every later call that leaves the settings argument out.
 */
#include "base/FormatSettings.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <vector>

#include "base/Errors.h"

namespace ovag {
namespace {

// Goes through unsigned char because passing a negative char value, such as a Windows-1252 byte
// above 127, to std::tolower is undefined.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Left-pads with zeros up to `width` digits and never truncates: padded(7, 2) is "07", while
// padded(123, 2) stays "123".
std::string padded(int value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) s.insert(0, width - s.size(), '0');
    return s;
}

// Counts how many characters from i repeat p[i] when case is ignored, so "dD" and "dd" are one
// two-letter specifier; the result is at least 1.
std::size_t runLength(std::string_view p, std::size_t i) {
    std::size_t n = 1;
    while (i + n < p.size() && lower(p[i + n]) == lower(p[i])) ++n;
    return n;
}

// `afterHour` is set by an hour specifier and cleared by every other specifier, so an "m" run
// means minutes only when it follows "h"/"hh" with just separators or literal text between: in
// "hh:mm" mm is minutes, in "mm/dd" months. `depth` limits "c" and "ddddd" to one level of
// expansion, so a short date format that contains them cannot recurse forever.
void appendFormatted(std::string& out, std::string_view p, DateTime value, const FormatSettings& fs,
                     int depth) {
    const DateParts dp = value.parts();
    bool afterHour = false;
    std::size_t i = 0;
    while (i < p.size()) {
        const char c = p[i];
        const char lc = lower(c);
        // Quoted text is copied without its quotes, and a quote of the other kind inside it is
        // plain text; an unclosed quote copies the rest of the pattern.
        if (c == '\'' || c == '"') {
            const std::size_t end = p.find(c, i + 1);
            const std::size_t stop = end == std::string_view::npos ? p.size() : end;
            out.append(p.substr(i + 1, stop - i - 1));
            i = stop == p.size() ? stop : stop + 1;
            continue;
        }
        // A letter is taken together with its whole run of the same letter; any other character is
        // handled alone, so "//" yields two separators.
        const std::size_t n = std::isalpha(static_cast<unsigned char>(c)) ? runLength(p, i) : 1;
        switch (lc) {
            case 'y':
                // One or two y give the year modulo 100 in two digits; three or more give at least
                // four digits.
                out += n <= 2 ? padded(dp.year % 100, 2) : padded(dp.year, 4);
                afterHour = false;
                break;
            case 'd':
                // Five or more d stand for the whole short date; inside that expansion they fall
                // back to a two-digit day, which ends the recursion.
                if (n >= 5 && depth == 0) {
                    appendFormatted(out, fs.shortDateFormat, value, fs, depth + 1);
                } else {
                    out += padded(dp.day, n >= 2 ? 2 : 1);
                }
                afterHour = false;
                break;
            case 'm':
                if (afterHour) {
                    out += padded(dp.minute, n >= 2 ? 2 : 1);
                } else {
                    out += padded(dp.month, n >= 2 ? 2 : 1);
                }
                afterHour = false;
                break;
            case 'h':
                out += padded(dp.hour, n >= 2 ? 2 : 1);
                afterHour = true;
                break;
            case 'n':
                out += padded(dp.minute, n >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 's':
                out += padded(dp.second, n >= 2 ? 2 : 1);
                afterHour = false;
                break;
            case 'z':
                // "z" and "zz" both print milliseconds unpadded; "zzz" or longer pads to three
                // digits.
                out += padded(dp.millisecond, n >= 3 ? 3 : 1);
                afterHour = false;
                break;
            case 'c':
                // At depth 1 "c" prints nothing. The long time is left out for a value at
                // midnight, so a pure date prints without a time.
                if (depth == 0) {
                    appendFormatted(out, fs.shortDateFormat, value, fs, depth + 1);
                    if (!value.isMidnight()) {
                        out += ' ';
                        appendFormatted(out, fs.longTimeFormat, value, fs, depth + 1);
                    }
                }
                afterHour = false;
                break;
            case '/':
                out += fs.dateSeparator;
                break;
            case ':':
                out += fs.timeSeparator;
                break;
            default:
                // Any other letter run or character is copied as it stands, for example an
                // unquoted "T".
                out.append(p.substr(i, n));
                break;
        }
        i += n;
    }
}

// A small scanner over the text being read.
struct Scanner {
    std::string_view s;
    // Index of the next unread character; the scan functions move it only past what they consume,
    // so a caller can save and restore it to try another reading.
    std::size_t pos = 0;

    void skipBlanks() {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    }
    bool atEnd() const { return pos >= s.size(); }
    bool take(char c) {
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // Up to maxDigits decimal digits; returns the value and how many digits were read.
    std::optional<std::pair<int, int>> number(int maxDigits = 4) {
        // Without a single digit this yields nullopt and pos stays put; the cap of four digits
        // keeps the value far inside int range.
        int value = 0, digits = 0;
        while (pos < s.size() && digits < maxDigits &&
               std::isdigit(static_cast<unsigned char>(s[pos]))) {
            value = value * 10 + (s[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0) return std::nullopt;
        return std::make_pair(value, digits);
    }
};

// The order of day, month and year in the short date format: "DMY", "MDY" or "YMD".
std::string dateOrder(const FormatSettings& fs) {
    std::string order;
    for (char c : fs.shortDateFormat) {
        const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Keeps the first D, M and Y met, in any case, so "dd/mm/yyyy" gives "DMY" and
        // "yyyy-MM-dd'T'" gives "YMD".
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(u) == std::string::npos) order += u;
    }
    // A format missing any of the three letters falls back to "DMY".
    return order.size() == 3 ? order : "DMY";
}

// Reads two or three numbers joined by the date separator and assigns them by dateOrder; one
// number alone is not a date. Scanning stops after the third number even if a separator follows,
// and the caller then rejects that separator as trailing text.
std::optional<DateTime> scanDate(Scanner& sc, const FormatSettings& fs) {
    std::vector<std::pair<int, int>> nums;
    for (;;) {
        auto n = sc.number();
        // A separator with no digits after it, as in "12/", fails the whole date.
        if (!n) return std::nullopt;
        nums.push_back(*n);
        if (nums.size() == 3 || !sc.take(fs.dateSeparator)) break;
    }
    if (nums.size() < 2) return std::nullopt;
    const std::string order = dateOrder(fs);
    int y = 0, m = 0, d = 0, yearDigits = 4;
    if (nums.size() == 2) {  // day and month of the current year
        y = DateTime::today().parts().year;
        // With two numbers only the relative place of M and D matters, so under "DMY" the text
        // "5/3" is day 5 of month 3.
        const bool monthFirst = order.find('M') < order.find('D');
        m = monthFirst ? nums[0].first : nums[1].first;
        d = monthFirst ? nums[1].first : nums[0].first;
    } else {
        for (std::size_t k = 0; k < 3; ++k) {
            switch (order[k]) {
                case 'D':
                    d = nums[k].first;
                    break;
                case 'M':
                    m = nums[k].first;
                    break;
                default:
                    y = nums[k].first;
                    // The year's digit count is kept so that "07" is moved into a century below
                    // while "0007" stays year 7.
                    yearDigits = nums[k].second;
                    break;
            }
        }
        if (yearDigits <= 2) {  // two-digit years fall within 50 years of today
            const int current = DateTime::today().parts().year;
            y += current / 100 * 100;
            // The year is first put in the current century and then moved by a century when it
            // lands more than 50 years ahead, or 50 or more behind. With the current year ending
            // in 30, "81" lands 51 years ahead and so goes to the previous century, while "80"
            // stays.
            if (y > current + 50)
                y -= 100;
            else if (y <= current - 50)
                y += 100;
        }
    }
    // Only a combination that isValidDate accepts becomes a DateTime; otherwise the text is not a
    // date.
    if (!isValidDate(y, m, d)) return std::nullopt;
    return DateTime::fromDate(y, m, d);
}

// Hours, minutes and seconds take one or two digits each. Minutes and seconds are optional but
// only in that order, and a time separator must be followed by digits. Milliseconds may follow the
// seconds after "." or ",".
std::optional<DateTime> scanTime(Scanner& sc, const FormatSettings& fs) {
    auto h = sc.number(2);
    if (!h) return std::nullopt;
    int minute = 0, second = 0, ms = 0;
    if (sc.take(fs.timeSeparator)) {
        auto n = sc.number(2);
        if (!n) return std::nullopt;
        minute = n->first;
        if (sc.take(fs.timeSeparator)) {
            auto s = sc.number(2);
            if (!s) return std::nullopt;
            second = s->first;
            if (sc.take('.') || sc.take(',')) {
                auto z = sc.number(3);
                if (!z) return std::nullopt;
                // The fraction is scaled by its digit count, so "5" is 500 ms, "05" is 50 and
                // "005" is 5.
                ms = z->first * (z->second == 1 ? 100 : z->second == 2 ? 10 : 1);
            }
        }
    }
    // Ranges are checked only after the whole time is read, so "24" or "10:60" reads completely
    // and then fails.
    if (h->first > 23 || minute > 59 || second > 59) return std::nullopt;
    return DateTime::fromTime(h->first, minute, second, ms);
}

// The message quotes the whole original text, not just the part that failed.
[[noreturn]] void invalid(std::string_view text, const char* what) {
    throw ConversionError("'" + std::string(text) + "' is not a valid " + what);
}

}  // namespace

// One mutable object per process, created on first use and read by every function whose settings
// argument is left out.
FormatSettings& processFormatSettings() {
    static FormatSettings settings;
    return settings;
}

void forceDotTimeSeparator(FormatSettings& fs) {
    // Only ":" is replaced, so a second call, or settings with another separator, change nothing.
    if (fs.timeSeparator == ':') fs.timeSeparator = '.';
}

const FormatSettings& FormatoIso() {
    // The formatter ignores letter case here: "MM" after the date part reads as a month and "mm"
    // after "HH" as minutes by the afterHour rule, and the quoted T is copied as it stands.
    static const FormatSettings iso{'-', ':', "yyyy-MM-dd'T'", "HH:mm:ss"};
    return iso;
}

std::string formatDateTime(std::string_view pattern, DateTime value, const FormatSettings& fs) {
    std::string out;
    appendFormatted(out, pattern, value, fs, 0);
    return out;
}

std::string dateToText(DateTime value, const FormatSettings& fs) {
    return formatDateTime(fs.shortDateFormat, value, fs);
}

std::string timeToText(DateTime value, const FormatSettings& fs) {
    return formatDateTime(fs.longTimeFormat, value, fs);
}

std::string dateTimeToText(DateTime value, const FormatSettings& fs) {
    return formatDateTime("c", value, fs);
}

DateTime textToDateTime(std::string_view text, const FormatSettings& fs) {
    Scanner sc{text};
    sc.skipBlanks();
    const std::size_t start = sc.pos;
    // A leading date decides the form. Once a date is read, the rest must be blanks or a complete
    // time, and any failure there raises at once without trying the time-only reading below.
    if (auto d = scanDate(sc, fs)) {
        sc.skipBlanks();
        if (sc.atEnd()) return *d;
        if (auto t = scanTime(sc, fs)) {
            sc.skipBlanks();
            // Composed as DateTime::fromParts does: before the epoch the time of day is
            // stored with the sign of the day number.
            if (sc.atEnd())
                return DateTime(d->days() >= 0 ? d->days() + t->days() : d->days() - t->days());
        }
        invalid(text, "date and time");
    }
    // No date matched, so scanning restarts at the first non-blank character for a lone time;
    // "12:30" lands here because a single number is not a date.
    sc.pos = start;
    if (auto t = scanTime(sc, fs)) {  // a time alone is a time on day 0
        sc.skipBlanks();
        if (sc.atEnd()) return *t;
    }
    invalid(text, "date and time");
}

DateTime textToDate(std::string_view text, const FormatSettings& fs) {
    Scanner sc{text};
    sc.skipBlanks();
    auto d = scanDate(sc, fs);
    sc.skipBlanks();
    // A date followed by a time is refused here; textToDateTime accepts that form.
    if (!d || !sc.atEnd()) invalid(text, "date");
    return *d;
}

DateTime textToTime(std::string_view text, const FormatSettings& fs) {
    Scanner sc{text};
    sc.skipBlanks();
    auto t = scanTime(sc, fs);
    sc.skipBlanks();
    if (!t || !sc.atEnd()) invalid(text, "time");
    return *t;
}

int textToInt(std::string_view text) {
    // Only spaces are trimmed, and a leading "+" is dropped because std::from_chars does not
    // accept one. Empty text, trailing characters and values outside int all raise.
    std::string_view s = text;
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

}  // namespace ovag
