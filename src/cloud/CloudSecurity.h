// What the cloud security dialog does besides showing cards: its request bodies, the generated
// passwords, and turning config.ini over to a cloud configuration (ImpostaConfigCloud).
#pragma once

#include <string>

#include "cloud/CloudState.h"

namespace ovag {

// The character sets GeneraPassword draws from.
enum PasswordCategory : unsigned {
    kLowerCase = 1,  // "abcdefghijklmnopqrstuvwxyz"
    kUpperCase = 2,  // "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    kDigits = 4,     // "0123456789"
    kSymbols = 8,    // "_."
    kAllCategories = 15,
};

// A password of `length` characters from `categories`, with at most one upper-case letter and
// at most one symbol; "" when no category is given, or when only the two single-use ones are
// (they could not fill more than two characters). Drawn from the kernel's generator.
std::string GeneraPassword(std::size_t length, unsigned categories);

// A request body of the dialog: the account's credentials first ("user_cloud_b64",
// "pwd_cloud_b64").
CloudJson securityRequest(const TCloudState& state);

// Turns config.ini of the state's directory over to the cloud configuration `entry` (an entry
// of "ConfigurazioniCloud"): the local database settings are kept in "Database_xml", "Database"
// names the cloud configuration, and the credentials go enciphered into "cloud_param".
void ImpostaConfigCloud(const TCloudState& state, const CloudJson& entry);

// The message shown after ImpostaConfigCloud.
inline constexpr const char* kCloudConfigured =
    "E' stato correttamente configurato l'accesso al Cloud.\r\n\rChiudere e riaprire Orvanta "
    "per accedere ai dati in Cloud";

}  // namespace ovag
