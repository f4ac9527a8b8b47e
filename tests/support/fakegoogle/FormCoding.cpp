/*
 * Decodes and encodes the text forms the fake server reads and writes: percent-escapes in URL
 * parts and form bodies, form bodies split into name/value pairs, and Base64 credentials.
 * decodeForm splits on '&' and then on the first '=' and runs percentDecode on each name and value
 * with '+' read as a space; the functions share no state.
 */
#include "FormCoding.h"

#include <cctype>

namespace ovag::fakegoogle {
namespace {

// Value of one hex digit in either case, or -1, which the callers use to reject an escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so "%4" at the end or "%zz" is copied as it
        // stands.
        if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            // For example "%41" gives 4 * 16 + 1 = 65, the byte 'A'; the loop then skips the two
            // digits.
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            // A '+' turns into a space only in form bodies; in a path it stays a literal '+'.
            out += plusIsSpace && c == '+' ? ' ' : c;
        }
    }
    return out;
}

std::multimap<std::string, std::string> decodeForm(std::string_view text) {
    std::multimap<std::string, std::string> out;
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        // Without a further '&' the rest is the last pair, and the emptied view ends the loop.
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs such as the one in "a=1&&b=2" are dropped.
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // A pair without '=' maps its name to an empty value. Repeated names all stay, because the
        // result is a multimap.
        out.emplace(percentDecode(pair.substr(0, eq), true),
                    eq == std::string_view::npos ? std::string()
                                                 : percentDecode(pair.substr(eq + 1), true));
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v = -1;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        // Padding '=' or any other foreign character ends decoding; bits left over that do not
        // fill a byte are dropped.
        if (v < 0) break;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        // Each full byte is the top 8 of the pending bits. For example "TQ==" gives 19 and 16,
        // that is 12 bits, and yields one byte 'M' with 4 bits left over.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only letters, digits and "-_.~" pass unchanged; a space becomes "%20" and '+' becomes
        // "%2B".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace ovag::fakegoogle
