/*
 * Reads and writes the cloud credentials kept as one ciphered JSON value in config.ini: storedText
 * deciphers it and writeDocument serializes and ciphers it. SalvaCredenzialiCloud writes only
 * under protocol 4 and swallows every error. storeCloudCredentials validates its input and always
 * writes. loadStoredCloudCredentials fills an empty session state, but only from a document whose
 * login flag is set.
 */
#include "cloud/CloudCredentials.h"

#include <exception>
#include <stdexcept>

#include "base/Encoding.h"
#include "base/FormatSettings.h"
#include "base/HexCipher.h"
#include "cloud/CloudState.h"

namespace ovag {
namespace {

constexpr const char* kSection = "Database";
constexpr const char* kKey = "cloud_param";

// The deciphered "cloud_param" text; "" when absent or not decipherable.
std::string storedText(const IniFile& ini) {
    std::string plain;
    DecriptaHex(ini.read(kSection, kKey), plain);
    return plain;
}

void writeDocument(const IniFile& ini, const CloudJson& doc) {
    std::string hex;
    CriptaHex(doc.dump(), hex);
    ini.write(kSection, kKey, hex);
}

CloudJson newDocument(const std::string& user, const std::string& password) {
    return CloudJson{{"user", user}, {"pwd", password}, {"login", true}};
}

std::string member(const CloudJson& doc, const char* key) {
    const auto it = doc.find(key);
    // A missing member and a value that is not a string both read as empty, so a number under
    // "user" counts as no user.
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool loginFlag(const CloudJson& doc) {
    const auto it = doc.find("login");
    if (it == doc.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // Accepts the flag as a boolean, as the text "true" in any letter case, or as the integer 1;
    // anything else, including the text "1", is false.
    if (it->is_string()) return sameTextIgnoringCase(it->get<std::string>(), "true");
    return it->is_number_integer() && it->get<long long>() == 1;
}

bool storable(const std::string& text) {
    // A text is storable only without line breaks and only if it survives the round trip through
    // Windows-1252 unchanged.
    return text.find_first_of("\r\n") == std::string::npos &&
           cp1252ToUtf8(utf8ToCp1252(text)) == text;
}

}  // namespace

IniFile ApriConfigIni(const std::string& applicationDirectory) {
    return IniFile::ownerOnly(applicationDirectory + "config.ini");
}

void SalvaCredenzialiCloud(const TCloudState& state) {
    try {
        const IniFile ini = ApriConfigIni(state.applicationDirectory());
        int protocollo = 0;
        try {
            // A value that is unreadable or not a number leaves protocollo at 0, so nothing is
            // stored.
            protocollo = textToInt(ini.read(kSection, "Protocollo", "0"));
        } catch (const std::exception&) {
        }
        if (protocollo != 4) return;
        const std::string plain = storedText(ini);
        if (plain.empty()) {
            writeDocument(ini, newDocument(state.UtenteCloud, state.PasswordCloud));
            return;
        }
        // This parse throws on malformed text, and the outer catch then leaves config.ini as it
        // was.
        CloudJson doc = CloudJson::parse(plain);
        // Writes only when the user or the password differs, so an unchanged state causes no
        // write; "login" and any other members keep their values.
        if (member(doc, "user") != state.UtenteCloud || member(doc, "pwd") != state.PasswordCloud) {
            doc["user"] = state.UtenteCloud;
            doc["pwd"] = state.PasswordCloud;
            writeDocument(ini, doc);
        }
    } catch (const std::exception&) {
    }
}

void storeCloudCredentials(const std::string& applicationDirectory, const std::string& user,
                           const std::string& password) {
    if (user.empty() || password.empty())
        throw std::invalid_argument("the cloud user and password cannot be empty");
    if (!storable(user) || !storable(password))
        throw std::invalid_argument(
            "the cloud user or password holds a character config.ini cannot store (only "
            "Windows-1252 characters, no line breaks)");
    const IniFile ini = ApriConfigIni(applicationDirectory);
    // Parses without exceptions: empty or malformed text gives a discarded value, which is not an
    // object, so a new document replaces it.
    CloudJson doc = CloudJson::parse(storedText(ini), nullptr, false);
    if (!doc.is_object()) {
        doc = newDocument(user, password);
    } else {
        doc["user"] = user;
        doc["pwd"] = password;
        // "login" is forced to true even when the existing document had it false.
        doc["login"] = true;
    }
    writeDocument(ini, doc);
}

bool loadStoredCloudCredentials(TCloudState& state) {
    // A user already in the state always wins; stored credentials never replace it.
    if (!state.UtenteCloud.empty()) return false;
    try {
        const CloudJson doc = CloudJson::parse(
            storedText(ApriConfigIni(state.applicationDirectory())), nullptr, false);
        if (!doc.is_object() || !loginFlag(doc)) return false;
        const std::string user = member(doc, "user");
        const std::string password = member(doc, "pwd");
        // An empty member means nothing usable is stored, and the state is left untouched.
        if (user.empty() || password.empty()) return false;
        state.UtenteCloud = user;
        state.PasswordCloud = password;
        state.RicordaLogin = true;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace ovag
