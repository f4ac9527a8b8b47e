// This computer's Google tokens, kept in SyncGoogle.ini in the application directory: one
// section per computer name. The file is owner-only (0600): it holds tokens.
#pragma once

#include <string>

#include "base/IniDocument.h"

namespace ovag {

struct GoogleTokens {
    std::string AccessToken;
    std::string AccessTokenRequest;
    std::string AccessTokenExpire;
    std::string RefreshToken;
    std::string AuthorizationCode;
    std::string TokenType;
    std::string Utente;
    // The redirect and PKCE verifier of the request that obtained AuthorizationCode through a
    // loopback redirect (`authorize`); empty for a code obtained through the custom scheme.
    std::string AuthorizationRedirect;
    std::string CodeVerifier;
};

// SyncGoogle.ini of the application directory `directory` (ending in "/").
IniFile syncGoogleIni(const std::string& directory);

// Reads the section of `computer` into `tokens`. Without the section the fields stay as they
// are and the result is true; false when the file cannot be read.
bool readGoogleTokens(const std::string& directory, const std::string& computer,
                      GoogleTokens& tokens);

// Writes one key of SyncGoogle.ini: a non-empty value is written, an empty one deletes the key.
// Each call opens and closes the file.
void ScriviChiaveIni(const std::string& directory, const std::string& key, const std::string& value,
                     const std::string& section);

}  // namespace ovag
