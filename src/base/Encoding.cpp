/*
 * Converts text between UTF-8, Windows-1252 and UTF-16LE, measures and cuts UTF-8 by code points,
 * and encodes or decodes Base64 and hex. Every UTF-8 reading goes through nextCodePoint, which
 * steps past a malformed sequence one byte at a time. Every UTF-8 writing goes through appendUtf8.
 * The text converters replace what they cannot represent. The Base64 and hex decoders return
 * nullopt instead of partial output when the text is malformed.
 */
#include "base/Encoding.h"

#include <array>
#include <cstdint>

namespace ovag {
namespace {

// Code points of the bytes 80..9F hex; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char32_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Picks the form by range: U+00E9 is below 0x800, so it becomes 0xC0 | 3 = C3 followed by 0x80 |
// 0x29 = A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one UTF-8 character at `pos` and advances; kInvalid for a malformed sequence (then
// one byte is skipped).
char32_t nextCodePoint(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    // The lead byte alone fixes the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. A continuation byte or F8..FF as lead gives 0.
    int len = b0 < 0x80 ? 1 : (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is invalid too.
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return kInvalid;
    }
    // 0x7F >> len keeps the payload bits of the lead byte: 5 bits for a 2-byte form, 4 for a
    // 3-byte form and 3 for a 4-byte form.
    char32_t cp = len == 1 ? b0 : b0 & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) {
            // Only one byte is skipped, so the byte that broke the sequence is read again as a
            // possible lead.
            ++pos;
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, values past U+10FFFF and UTF-16 surrogates. For example, C0 80
    // decodes to 0, which is below the 2-byte minimum of 0x80.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kInvalid;
    }
    pos += len;
    return cp;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // A byte outside 80..9F is its own code point: 0xE9 gives U+00E9, written as C3 A9.
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b);
    }
    return out;
}

std::string utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = nextCodePoint(text, pos);
        // These code points have the same byte value in Windows-1252.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        // A code point not in the table, or a malformed byte, becomes one '?'. Each decoded code
        // point or skipped byte yields exactly one output byte.
        char replacement = '?';
        for (std::size_t i = 0; i < kHighControls.size(); ++i)
            if (kHighControls[i] == cp) replacement = static_cast<char>(0x80 + i);
        out += replacement;
    }
    return out;
}

std::string utf8ToUtf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Low byte first, as little-endian order requires.
    const auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = nextCodePoint(text, pos);
        // Each malformed byte becomes one U+FFFD.
        if (cp == kInvalid) cp = 0xFFFD;
        // Above the basic plane a surrogate pair is written: U+1F600 leaves 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    const auto at = [&](std::size_t i) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        char32_t u = at(i);
        // A high surrogate combines only when the next unit is a low one, and the pair then uses
        // up both units.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && at(i + 1) >= 0xDC00 &&
            at(i + 1) <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (at(i + 1) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        appendUtf8(out, u);
    }
    // A trailing odd byte cannot form a unit, so it adds one U+FFFD at the end.
    if (bytes.size() % 2) appendUtf8(out, 0xFFFD);
    return out;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (nextCodePoint(text, pos) == kInvalid) return false;
    return true;
}

std::size_t utf8Length(std::string_view text) {
    std::size_t n = 0, pos = 0;
    while (pos < text.size()) {
        // Each malformed byte counts as one, because nextCodePoint skips one byte for it.
        nextCodePoint(text, pos);
        ++n;
    }
    return n;
}

std::string utf8Prefix(std::string_view text, std::size_t n) {
    std::size_t pos = 0;
    for (std::size_t count = 0; pos < text.size() && count < n; ++count) nextCodePoint(text, pos);
    // Cuts only at a code point boundary, so a valid multibyte character is never split. With
    // fewer than n code points, the whole text comes back.
    return std::string(text.substr(0, pos));
}

std::string base64Encode(std::string_view bytes, bool lineBreaks) {
    std::string out;
    // Four characters for each started 3-byte group, plus two for each full 76-character line (57
    // input bytes).
    out.reserve((bytes.size() + 2) / 3 * 4 + bytes.size() / 57 * 2);
    std::size_t lineLength = 0;
    const auto put = [&](char c) {
        // The break goes before the 77th character, so the text never ends with one.
        if (lineBreaks && lineLength == 76) {
            out += "\r\n";
            lineLength = 0;
        }
        out += c;
        ++lineLength;
    };
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and '=='; two leftover bytes give three characters
    // and '='. For example, "Ma" encodes as TWE=.
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        put(kAlphabet[v >> 18]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0, padding = 0;
    std::size_t symbols = 0;
    for (char c : text) {
        // Blanks and line breaks are skipped, so encoder output with line breaks decodes.
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        ++symbols;
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = base64Value(c);
        // A character outside the alphabet fails, and so does any data character after an '='.
        if (v < 0 || padding > 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            // Each full byte is taken from the top of the collected bits, and leftover bits are
            // dropped: TWE= carries 18 data bits, giving 2 bytes with 2 bits left over.
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // The count includes the '=' characters and must be a multiple of 4.
    if (symbols % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

std::string hexEncode(std::string_view bytes, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // High nibble first: 0xA5 gives A5 or a5.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
    // An odd length fails before any output.
    if (text.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        // Hex digits are accepted in either case.
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace ovag
