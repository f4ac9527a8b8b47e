// The hex cipher form of the texts kept in settings files and path texts (CriptaHex,
// DecriptaHex).
//
// Input: a first byte that picks the case, then the text.
//   0: DecriptaHex on the text as it stands (a settings file may hold anything);
//   1: CriptaHex then DecriptaHex gives the text back, as Windows-1252 can hold it;
//   2: the same, with one hex digit of the cipher form damaged: deciphering fails, or gives
//      the text back when the damage maps to the same cipher bytes.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "base/Encoding.h"
#include "base/HexCipher.h"

using namespace ovag;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string untouched = "\x01untouched";
    switch (data[0] % 3) {
        case 0: {
            std::string out = untouched;
            DecriptaHex(text, out);
            // Whatever deciphers is UTF-8 made from Windows-1252 bytes.
            FUZZ_CHECK(out == untouched || isValidUtf8(out));
            break;
        }
        case 1: {
            std::string hex, out = untouched;
            CriptaHex(text, hex);
            DecriptaHex(hex, out);
            FUZZ_CHECK(text.empty() ? out == untouched : out == cp1252ToUtf8(utf8ToCp1252(text)));
            break;
        }
        default: {
            if (text.empty()) break;
            std::string hex;
            CriptaHex(text, hex);
            const std::size_t at = text.size() * 7919 % hex.size();
            hex[at] = hex[at] == 'F' ? '0' : hex[at] == '9' ? 'A' : static_cast<char>(hex[at] + 1);
            std::string out = untouched;
            DecriptaHex(hex, out);
            FUZZ_CHECK(out == untouched || out == cp1252ToUtf8(utf8ToCp1252(text)));
            break;
        }
    }
    return 0;
}
