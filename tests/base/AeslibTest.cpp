/*
 * Tests TEncryption with the settings cipher: a stream round trip that starts in the middle of a
 * stream, different output for equal input, and rejection of altered, truncated, plain, wrong-key
 * and over-long input.
 */
#include "base/Aeslib.h"

#include <gtest/gtest.h>
#include <sstream>

namespace ovag {
namespace {

TEST(TEncryption, StreamRoundTripFromTheCurrentPosition) {
    const TEncryption cipher = settingsCipher();
    std::istringstream source("skip<Sincro><TimerSync>5</TimerSync></Sincro>");
    // Seeking past "skip" checks that EncryptStream starts at the current position; the decrypted
    // text lacks those 4 bytes.
    source.seekg(4);
    std::ostringstream enciphered;
    cipher.EncryptStream(source, enciphered, false);
    const std::string bytes = enciphered.str();
    // The plain tag name must not show up in the enciphered bytes.
    EXPECT_EQ(bytes.find("TimerSync"), std::string::npos);

    std::istringstream in(bytes);
    std::ostringstream plain;
    ASSERT_TRUE(cipher.DecryptStream(in, plain, static_cast<std::int64_t>(bytes.size()), false));
    EXPECT_EQ(plain.str(), "<Sincro><TimerSync>5</TimerSync></Sincro>");
}

TEST(TEncryption, SameTextEnciphersDifferentlyEachTime) {
    const TEncryption cipher = settingsCipher();
    // Two encryptions of the same text must differ, and an empty text still round trips.
    EXPECT_NE(cipher.encrypt("abc"), cipher.encrypt("abc"));
    EXPECT_EQ(cipher.decrypt(cipher.encrypt("")), "");
}

TEST(TEncryption, DamagedForeignOrWrongKeyFails) {
    const TEncryption cipher = settingsCipher();
    const std::string good = cipher.encrypt("password=secret");
    // The first byte, byte 14 and the last byte are each flipped in turn, and every variant must
    // fail.
    for (std::size_t i : {std::size_t{0}, std::size_t{14}, good.size() - 1}) {
        std::string bad = good;
        bad[i] = static_cast<char>(bad[i] ^ 1);
        EXPECT_FALSE(cipher.decrypt(bad)) << "flipped byte " << i;
    }
    EXPECT_FALSE(cipher.decrypt(good.substr(0, good.size() - 1)));
    EXPECT_FALSE(cipher.decrypt("<Sincro/>"));  // a plain file
    EXPECT_FALSE(TEncryption("other-pp", 1000, 0).decrypt(good));

    std::istringstream in(good);
    std::ostringstream out;
    // Claiming 5 bytes more than the stream holds must fail and must leave the output empty.
    EXPECT_FALSE(cipher.DecryptStream(in, out, static_cast<std::int64_t>(good.size()) + 5, false));
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace ovag
