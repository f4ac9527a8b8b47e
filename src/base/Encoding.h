// Text and byte encodings: Windows-1252 ⇄ UTF-8, UTF-16LE, Base64 and hexadecimal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovag {

// Windows-1252 bytes to UTF-8. The five bytes the code page leaves undefined (81, 8D, 8F, 90,
// 9D hex) map to the control characters of the same number, as the system converter does, so
// every byte value survives a round trip.
std::string cp1252ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252; a character the code page cannot hold, or a malformed sequence,
// becomes "?".
std::string utf8ToCp1252(std::string_view text);

// UTF-8 ⇄ UTF-16LE bytes. Malformed input becomes U+FFFD.
std::string utf8ToUtf16le(std::string_view text);
std::string utf16leToUtf8(std::string_view bytes);

// Whether `text` is well-formed UTF-8.
bool isValidUtf8(std::string_view text);
// Number of Unicode characters (code points) of a UTF-8 text.
std::size_t utf8Length(std::string_view text);
// The first `n` characters of a UTF-8 text.
std::string utf8Prefix(std::string_view text, std::size_t n);

// Base64 with the standard alphabet and "=" padding. With `lineBreaks`, CR LF follows every
// 76 output characters (not after the last line).
std::string base64Encode(std::string_view bytes, bool lineBreaks = false);
// Ignores CR, LF and blanks; nullopt for any other character outside the alphabet or a bad
// length.
std::optional<std::string> base64Decode(std::string_view text);

std::string hexEncode(std::string_view bytes, bool upperCase = true);
// Pairs of hex digits in either case; nullopt for an odd length or a non-hex digit.
std::optional<std::string> hexDecode(std::string_view text);

}  // namespace ovag
