/*
 * Encodes text with libqrencode and draws each pair of module rows as one line of half-block
 * characters, with a quiet zone around the code. With colours, dark modules are the ink inside
 * black-on-white escapes; without, light modules are.
 */
#include "service/TerminalQr.h"

#include <qrencode.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace ovag::service {
namespace {

constexpr int kQuietZone = 2;  // modules; phone cameras read it, and a long URL fits 80 columns

}  // namespace

std::string terminalQr(const std::string& text, bool ansiColours) {
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_L), &QRcode_free);
    if (!code) throw std::runtime_error("the address is too long for a QR code");
    const int width = code->width;
    const int side = width + 2 * kQuietZone;
    const auto dark = [&](int row, int col) {
        row -= kQuietZone;
        col -= kQuietZone;
        if (row < 0 || col < 0 || row >= width || col >= width) return false;
        return (code->data[row * width + col] & 1) != 0;
    };
    // Selects which modules are ink: the dark ones when ansiColours is true, the light ones
    // otherwise.
    const auto ink = [&](int row, int col) { return dark(row, col) == ansiColours; };
    // Each character shows two rows: its upper and its lower half.
    static const char* const kInk[] = {" ", "\u2584", "\u2580", "\u2588"};  // none, ▄, ▀, █
    std::string out;
    for (int row = 0; row < side; row += 2) {
        if (ansiColours) out += "\x1b[30;47m";
        for (int col = 0; col < side; ++col)
            out += kInk[(ink(row, col) ? 2 : 0) + (ink(row + 1, col) ? 1 : 0)];
        if (ansiColours) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

}  // namespace ovag::service
