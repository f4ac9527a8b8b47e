// The QR code of the authorisation address, drawn in a terminal: read back from the characters,
// it must be a well-formed code (quiet zone, the three finder patterns) of the expected size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/TerminalQr.h"

namespace ovag::service {
namespace {

// The modules the drawing shows, true for ink, two rows per line.
std::vector<std::vector<bool>> inkOf(const std::string& drawing) {
    std::vector<std::vector<bool>> rows;
    std::size_t start = 0;
    while (start < drawing.size()) {
        const std::size_t end = drawing.find('\n', start);
        std::string line = drawing.substr(start, end - start);
        start = end + 1;
        std::vector<bool> upper, lower;
        for (std::size_t i = 0; i < line.size();) {
            if (line.compare(i, 1, " ") == 0) {
                upper.push_back(false), lower.push_back(false), i += 1;
            } else if (line.compare(i, 3, "\u2584") == 0) {
                upper.push_back(false), lower.push_back(true), i += 3;
            } else if (line.compare(i, 3, "\u2580") == 0) {
                upper.push_back(true), lower.push_back(false), i += 3;
            } else if (line.compare(i, 3, "\u2588") == 0) {
                upper.push_back(true), lower.push_back(true), i += 3;
            } else {
                ADD_FAILURE() << "unexpected character at " << i << " of " << line;
                return {};
            }
        }
        rows.push_back(upper);
        rows.push_back(lower);
    }
    return rows;
}

TEST(TerminalQr, DrawsAWellFormedCodeForALongAddress) {
    const std::string url =
        "https://accounts.google.com/o/oauth2/auth?response_type=code&client_id=555012340987."
        "apps.googleusercontent.com&redirect_uri=http%3A%2F%2F127.0.0.1%3A45678%2F&scope=https%3A"
        "%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar&state=Zm9vYmFyYmF6cXV4cXV1eHF1dXgx&code_"
        "challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
    const std::string drawing = terminalQr(url, false);
    const auto ink = inkOf(drawing);
    ASSERT_FALSE(ink.empty());
    const std::size_t side = ink[0].size();
    // Version 1 is 21 modules, each version 4 more; a quiet zone of 2 on each side. An odd
    // side leaves half a line of quiet zone at the bottom.
    const std::size_t width = side - 4;
    EXPECT_EQ((width - 21) % 4, 0u) << width;
    EXPECT_LE(side, 80u) << "wider than a terminal";
    ASSERT_GE(ink.size(), side);
    // Without colours the light modules are the ink: dark = !ink.
    const auto dark = [&](std::size_t r, std::size_t c) { return !ink[r + 2][c + 2]; };
    for (std::size_t c = 0; c < side; ++c) {
        EXPECT_TRUE(ink[0][c] && ink[1][c] && ink[side - 1][c] && ink[side - 2][c]) << c;
    }
    // A finder pattern: a dark ring of 7, a light ring of 5, a dark square of 3.
    const auto finderAt = [&](std::size_t top, std::size_t left) {
        for (std::size_t r = 0; r < 7; ++r)
            for (std::size_t c = 0; c < 7; ++c) {
                const std::size_t ring = std::min(std::min(r, c), std::min(6 - r, 6 - c));
                if (dark(top + r, left + c) != (ring != 1)) return false;
            }
        return true;
    };
    EXPECT_TRUE(finderAt(0, 0));
    EXPECT_TRUE(finderAt(0, width - 7));
    EXPECT_TRUE(finderAt(width - 7, 0));
    EXPECT_FALSE(finderAt(width - 7, width - 7));

    // With colours, the same code with dark modules as ink, each line black on white.
    const std::string coloured = terminalQr(url, true);
    EXPECT_EQ(coloured.rfind("\x1b[30;47m", 0), 0u);
    std::string plain;
    for (std::size_t at = 0, next; at < coloured.size(); at = next) {
        next = coloured.find("\x1b[", at);
        if (next == std::string::npos) next = coloured.size();
        plain += coloured.substr(at, next - at);
        if (next < coloured.size()) next = coloured.find('m', next) + 1;
    }
    const auto inverse = inkOf(plain);
    ASSERT_EQ(inverse.size(), ink.size());
    for (std::size_t r = 0; r + 1 < side; ++r)
        for (std::size_t c = 0; c < side; ++c) ASSERT_NE(inverse[r][c], ink[r][c]) << r << "," << c;
}

}  // namespace
}  // namespace ovag::service
