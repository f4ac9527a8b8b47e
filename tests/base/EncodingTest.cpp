/*
 * Tests text conversions between UTF-8, Windows-1252 and UTF-16LE, UTF-8 validation and character
 * counting. It also tests Base64 and hex encoding. The decoders signal bad input with a result
 * that tests false instead of throwing.
 */
#include "base/Encoding.h"

#include <gtest/gtest.h>

namespace ovag {
namespace {

// Every byte from 0 to 255 must survive the trip to UTF-8 and back, including bytes the code page
// leaves undefined, which keep the code point of the same value. Characters outside the code page
// and malformed sequences become '?'.
TEST(Encoding, Windows1252RoundTripsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(utf8ToCp1252(cp1252ToUtf8(all)), all);
    EXPECT_EQ(cp1252ToUtf8("\x80"), "\xE2\x82\xAC");      // euro sign
    EXPECT_EQ(cp1252ToUtf8("caff\xE8"), "caff\xC3\xA8");  // è
    EXPECT_EQ(cp1252ToUtf8("\x81"), "\xC2\x81");          // undefined byte kept
    EXPECT_EQ(utf8ToCp1252("\xE2\x82\xAC \xC3\xA8"), "\x80 \xE8");
    EXPECT_EQ(utf8ToCp1252("a\xF0\x9F\x98\x80z"), "a?z");  // emoji: not in the code page
    EXPECT_EQ(utf8ToCp1252("a\xFFz"), "a?z");              // malformed
}

// UTF-16LE writes the low byte of each unit first. A character beyond the basic plane takes two
// units, four bytes. utf8Length counts characters, not bytes, so "caffè", a space and the emoji
// count 7.
TEST(Encoding, Utf16leAndLength) {
    EXPECT_EQ(utf8ToUtf16le("A\xE2\x82\xAC"), std::string("A\0\xAC\x20", 4));
    const std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8ToUtf16le(emoji), std::string("\x3D\xD8\x00\xDE", 4));
    EXPECT_EQ(utf16leToUtf8(utf8ToUtf16le("caff\xC3\xA8 " + emoji)), "caff\xC3\xA8 " + emoji);
    EXPECT_EQ(utf8Length("caff\xC3\xA8 " + emoji), 7u);
    EXPECT_TRUE(isValidUtf8("caff\xC3\xA8 " + emoji));
    for (const char* bad : {"bad\xff", "\xC3", "\xED\xA0\x80", "\xC0\xAF"})  // surrogate, overlong
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
}

// Padding follows the input length modulo 3: one byte gives two characters plus "==", two bytes
// give three characters plus "=", and three bytes need no padding.
TEST(Encoding, Base64) {
    struct Case {
        const char* plain;
        const char* encoded;
    } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"pass\xC3\xA8", "cGFzc8Oo"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.plain), c.encoded);
        EXPECT_EQ(base64Decode(c.encoded), c.plain);
    }
    const std::string long100(100, 'x');
    // 100 bytes make 34 groups of four, 136 characters. With wrapping, a CRLF follows the 76th
    // character, which encodes 57 input bytes, so 57 bytes alone need no break. The decoder skips
    // the break.
    const std::string wrapped = base64Encode(long100, true);
    EXPECT_EQ(wrapped.find("\r\n"), 76u);
    EXPECT_EQ(wrapped.size(), 136u + 2u);  // 136 characters and one line break
    EXPECT_EQ(base64Encode(std::string(57, 'x'), true).find('\r'), std::string::npos);
    EXPECT_EQ(base64Decode(wrapped), long100);
    // Refused: short padding, a length that is not a multiple of four, a character outside the
    // alphabet, and data after the padding.
    for (const char* bad : {"Zg=", "Z", "Zm9v!", "Zg==Zg=="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

// Encoding is upper case unless the second argument is false. Decoding accepts either case but
// needs an even number of hex digits.
TEST(Encoding, Hex) {
    EXPECT_EQ(hexEncode("\x41\x80\xff"), "4180FF");
    EXPECT_EQ(hexEncode("\x41\x80\xff", false), "4180ff");
    EXPECT_EQ(hexDecode("4180fF"), "\x41\x80\xff");
    EXPECT_FALSE(hexDecode("418"));
    EXPECT_FALSE(hexDecode("4G"));
}

}  // namespace
}  // namespace ovag
