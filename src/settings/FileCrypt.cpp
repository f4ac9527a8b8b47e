/*
 * Reads and writes whole files through the settings cipher. Reading deciphers the file's bytes
 * into a fresh stream. Writing enciphers a whole stream and replaces the file atomically, with
 * owner-only permissions.
 */
#include "settings/FileCrypt.h"

#include "base/Aeslib.h"
#include "base/TextFile.h"

namespace ovag {

std::stringstream TFileCrypt::LeggiFile(const std::string& fname) {
    std::stringstream result;
    const auto bytes = readWholeFile(fname);
    if (!bytes) return result;
    std::istringstream source(*bytes);
    std::stringstream plain;
    if (settingsCipher().DecryptStream(source, plain, static_cast<std::int64_t>(bytes->size()),
                                       false))
        result.str(plain.str());
    return result;
}

void TFileCrypt::ScriviFile(const std::string& fname, std::istream& stream) {
    // Clearing the flags before rewinding lets a stream that was already read to its end be
    // enciphered from its first byte.
    stream.clear();
    stream.seekg(0);
    std::ostringstream cipher;
    settingsCipher().EncryptStream(stream, cipher, false);
    writeFileAtomically(fname, cipher.str(), 0600, true);
}

}  // namespace ovag
