// Texts kept enciphered in settings files and database path texts, in their hex form:
// Windows-1252 bytes, enciphered with the settings cipher, each cipher byte read as a
// Windows-1252 character and written as UTF-16LE upper-case hex (four digits per byte).
#pragma once

#include <string>

namespace ovag {

// An empty text leaves `out` as it was.
void CriptaHex(const std::string& text, std::string& out);
// The inverse; `out` is set only when deciphering succeeds (an empty input leaves it). Never
// raises.
void DecriptaHex(const std::string& hex, std::string& out);

}  // namespace ovag
