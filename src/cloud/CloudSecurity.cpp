/*
 * Generates passwords from a cryptographic random source, builds the credential body of the
 * security dialog's requests, and rewrites config.ini so its database settings point at a cloud
 * configuration. GeneraPassword draws a character set and then a character through randomBelow.
 * ImpostaConfigCloud reads the current protocol before overwriting it, so the local settings can
 * be set aside first.
 */
#include "cloud/CloudSecurity.h"

#include <openssl/rand.h>

#include <array>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/HexCipher.h"
#include "cloud/CloudCredentials.h"

namespace ovag {
namespace {

// Returns a value in [0, bound) from OpenSSL's RAND_bytes. Values at or above limit are drawn
// again: for bound 4, 0xFFFFFFFF % 4 is 3, so limit is 0xFFFFFFFC and only the top four values are
// redrawn.
unsigned randomBelow(unsigned bound) {
    // Rejection sampling keeps every value equally likely.
    const unsigned limit = 0xFFFFFFFFu - 0xFFFFFFFFu % bound;
    unsigned value = 0;
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("generatore casuale non disponibile");
    } while (value >= limit);
    return value % bound;
}

// Gives a string member as it is and any other present value as its JSON text, so an id of 42
// gives "42". An absent or null member gives "".
std::string textOr(const CloudJson& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

std::string GeneraPassword(std::size_t length, unsigned categories) {
    static constexpr std::array<std::pair<unsigned, std::string_view>, 4> kSets{{
        {kLowerCase, "abcdefghijklmnopqrstuvwxyz"},
        {kUpperCase, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {kDigits, "0123456789"},
        {kSymbols, "_."},
    }};
    // Upper-case letters and symbols are used once each: without a repeatable set the
    // password could never be filled.
    if ((categories & (kLowerCase | kDigits)) == 0) return {};
    std::string out;
    while (out.size() < length) {
        // A set is picked first, then a character in it. A set that was not requested, or is
        // already used up, makes the loop draw again, so after the single upper-case letter and
        // symbol, lower case and digits fill every remaining place.
        const auto& [bit, chars] = kSets[randomBelow(4)];
        if ((categories & bit) == 0) continue;
        out += chars[randomBelow(static_cast<unsigned>(chars.size()))];
        if (bit == kUpperCase || bit == kSymbols) categories &= ~bit;
    }
    return out;
}

// Both credentials go as Base64 of their text, and callers add their own members after them.
CloudJson securityRequest(const TCloudState& state) {
    return CloudJson{{"user_cloud_b64", base64Encode(state.UtenteCloud)},
                     {"pwd_cloud_b64", base64Encode(state.PasswordCloud)}};
}

void ImpostaConfigCloud(const TCloudState& state, const CloudJson& entry) {
    const IniFile ini = ApriConfigIni(state.applicationDirectory());
    // An unreadable protocollo counts as 0, which keeps the local settings below.
    const auto protocollo = [&] {
        try {
            return textToInt(ini.read("Database", "protocollo", "0"));
        } catch (const std::exception&) {
            return 0;
        }
    };
    ini.eraseSection("Database_xml");
    // The protocol is read here, before "4" is written below. Protocols up to 2 copy their six
    // local keys, with fallbacks where a key is absent, into the Database_xml section just
    // emptied.
    if (protocollo() <= 2) {
        const std::pair<const char*, const char*> kept[] = {
            {"File", "config.gdb"}, {"host", ""},  {"User", "sysdba"},
            {"pwd", "dbkeyword"},   {"ruolo", ""}, {"protocollo", ""}};
        for (const auto& [key, fallback] : kept)
            ini.write("Database_xml", key, ini.read("Database", key, fallback));
    }
    for (const char* key : {"host", "User", "pwd", "ruolo", "cloud", "cloud_param"})
        ini.deleteKey("Database", key);
    ini.write("Database", "protocollo", "4");
    ini.write("Database", "File", "Configurazione su CLOUD");
    ini.write("Database", "cloud",
              base64Encode(textOr(entry, "schema_name_db") + "  id=" + textOr(entry, "id")));
    std::string hex;
    // The credentials go enciphered as hex of a JSON object holding user, pwd and login true, not
    // as plain members.
    CriptaHex(CloudJson{{"user", state.UtenteCloud}, {"pwd", state.PasswordCloud}, {"login", true}}
                  .dump(),
              hex);
    ini.write("Database", "cloud_param", hex);
}

}  // namespace ovag
