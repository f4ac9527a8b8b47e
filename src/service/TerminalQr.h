// A QR code drawn with text characters, for a URL to be opened on a phone from a terminal
// (libqrencode). Two rows of modules per line (half-block characters), with a quiet zone of
// light modules around the code.
#pragma once

#include <string>

namespace ovag::service {

// The QR code of `text` (byte mode, error correction level L: the smallest code for a long
// URL). With `ansiColours`, dark modules are black ink on white whatever the terminal's
// colours; without (output that is not a terminal, where escape codes would be noise), light
// modules are the ink, for the light-on-dark text of most terminals. Raises
// std::runtime_error when the text is too long for a QR code.
std::string terminalQr(const std::string& text, bool ansiColours);

}  // namespace ovag::service
