/*
 * Converts texts to and from their enciphered hex form; DecriptaHex runs the same encoding steps
 * as CriptaHex in reverse order, so each step undoes one of CriptaHex's.
 */
#include "base/HexCipher.h"

#include "base/Aeslib.h"
#include "base/Encoding.h"

namespace ovag {

void CriptaHex(const std::string& text, std::string& out) {
    if (text.empty()) return;
    const std::string cipher = settingsCipher().encrypt(utf8ToCp1252(text));
    out = hexEncode(utf8ToUtf16le(cp1252ToUtf8(cipher)));
}

void DecriptaHex(const std::string& hex, std::string& out) {
    if (hex.empty()) return;
    const auto bytes = hexDecode(hex);
    // A malformed hex text, like a failed decipher, leaves `out` untouched.
    if (!bytes) return;
    const std::string cipher = utf8ToCp1252(utf16leToUtf8(*bytes));
    if (auto plain = settingsCipher().decrypt(cipher)) out = cp1252ToUtf8(*plain);
}

}  // namespace ovag
