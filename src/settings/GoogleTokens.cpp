/*
 * Reads and writes the per-computer sections of SyncGoogle.ini in an application directory. Every
 * access goes through syncGoogleIni, so each read or write opens the owner-only file anew and
 * nothing is cached between calls.
 */
#include "settings/GoogleTokens.h"

#include <exception>

namespace ovag {

IniFile syncGoogleIni(const std::string& directory) {
    return IniFile::ownerOnly(directory + "SyncGoogle.ini");
}

bool readGoogleTokens(const std::string& directory, const std::string& computer,
                      GoogleTokens& tokens) {
    IniDocument ini;
    try {
        ini = syncGoogleIni(directory).load();
    } catch (const std::exception&) {
        // Any load failure, of any exception type derived from std::exception, is reported as
        // false and leaves every field of `tokens` as it was.
        return false;
    }
    if (!ini.hasSection(computer)) return true;
    // Each key is read with no default of its own, so a key missing from a present section still
    // overwrites its field.
    tokens.AccessToken = ini.read(computer, "AccessToken");
    tokens.AccessTokenRequest = ini.read(computer, "AccessTokenRequest");
    tokens.AccessTokenExpire = ini.read(computer, "AccessTokenExpire");
    tokens.RefreshToken = ini.read(computer, "RefreshToken");
    tokens.AuthorizationCode = ini.read(computer, "AuthorizationCode");
    tokens.TokenType = ini.read(computer, "TokenType");
    tokens.Utente = ini.read(computer, "Utente");
    tokens.AuthorizationRedirect = ini.read(computer, "AuthorizationRedirect");
    tokens.CodeVerifier = ini.read(computer, "CodeVerifier");
    return true;
}

void ScriviChiaveIni(const std::string& directory, const std::string& key, const std::string& value,
                     const std::string& section) {
    const IniFile ini = syncGoogleIni(directory);
    // Deleting instead of writing an empty value keeps keys with empty values out of the file.
    if (value.empty()) {
        ini.deleteKey(section, key);
    } else {
        ini.write(section, key, value);
    }
}

}  // namespace ovag
