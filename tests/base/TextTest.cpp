/*
 * Tests ASCII-only case changes, replacement that never rescans its own output, and truncation of
 * UTF-8 text by characters.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

#include "base/Encoding.h"

namespace ovag {
namespace {

// Only ASCII letters change case; the bytes of accented letters are left untouched.
TEST(Text, AsciiCaseLeavesOtherBytesAlone) {
    EXPECT_EQ(upperAscii("Ag_1 città"), "AG_1 CITTà");
    EXPECT_EQ(lowerAscii("CODE=4/AbC"), "code=4/abc");
}

// Scanning resumes after each replacement, so a replacement that holds the pattern, such as "aa"
// for "a", cannot loop. An empty pattern changes nothing.
TEST(Text, ReplaceAllDoesNotRescanWhatItWrote) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    } cases[] = {
        {"a\r\nb\r\n", "\r\n", "\\n", "a\\nb\\n"},
        {"a\\nb", "\\n", "\r\n", "a\r\nb"},
        {"x%40y%40", "%40", "@", "x@y@"},
        {"aa", "a", "aa", "aaaa"},  // the replacement holds the pattern
        {"10:30:00", ":", ".", "10.30.00"},
        {"abc", "", "x", "abc"},  // nothing to look for
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replaceAll(s, c.from, c.to);
        EXPECT_EQ(s, c.expected) << c.text;
    }
}

// The prefix is measured in characters, so a four-byte character counts as one and is never cut. A
// count past the end returns the whole text.
TEST(Text, Utf8PrefixCountsCharactersNotBytes) {
    const std::string emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(utf8Prefix("Caff\xC3\xA8 " + emoji + " dopo", 6), "Caff\xC3\xA8 ");
    EXPECT_EQ(utf8Prefix("Caff\xC3\xA8 " + emoji + " dopo", 7), "Caff\xC3\xA8 " + emoji);
    EXPECT_EQ(utf8Prefix("AB", 5), "AB");
    EXPECT_EQ(utf8Prefix(std::string(60, 'x'), 40), std::string(40, 'x'));
    EXPECT_EQ(utf8Length(utf8Prefix("\xC3\xA8\xC3\xA8\xC3\xA8", 2)), 2u);
}

}  // namespace
}  // namespace ovag
