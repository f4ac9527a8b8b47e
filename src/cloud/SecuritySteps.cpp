/*
 * Runs the security dialog's service requests through ChiamataRest and reads their replies. Every
 * step goes through call, which swallows errors and counts only code 1 as success; the steps then
 * read members of "dati". registerDevice chains a registration and a login, updating the state's
 * password and account object between them. It then picks the configuration to offer from the
 * login's list.
 */
#include "cloud/SecuritySteps.h"

#include <exception>

#include "base/Encoding.h"
#include "base/Text.h"
#include "cloud/CloudCredentials.h"
#include "cloud/CloudRest.h"
#include "cloud/CloudSecurity.h"

namespace ovag {
namespace {

// Non-string values come back as JSON text, so a flag sent as 1 or as "1" reads "1" either way. A
// non-object document, or an absent or null member, gives "".
std::string memberText(const CloudJson& doc, const char* key) {
    if (!doc.is_object()) return {};
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Returns a static empty object when "dati" is absent, so callers can look members up in the
// result without checking.
const CloudJson& dati(const CloudJson& reply) {
    static const CloudJson none = CloudJson::object();
    const auto it = reply.find("dati");
    return it == reply.end() ? none : *it;
}

}  // namespace

// body is taken by value because ChiamataRest adds members to it. The caller's document stays as
// it was, which lets registerDevice send the same body twice.
std::optional<CloudJson> CloudSecuritySteps::call(const std::string& path, CloudJson body,
                                                  bool addCredentials,
                                                  std::optional<CloudJson>* anyReply) {
    std::optional<CloudJson> reply;
    try {
        ChiamataRest(FState, path, body, addCredentials, reply);
    } catch (const std::exception&) {
        reply.reset();  // no reply: nothing changes
    }
    // anyReply gets the reply whatever its code, so callers can show the service's refusal
    // message.
    if (anyReply) *anyReply = reply;
    if (reply && codiceRisposta(*reply) == 1) return reply;
    return std::nullopt;
}

std::optional<NewAuthenticator> CloudSecuritySteps::newAuthenticator() {
    // The credentials are already in the body from securityRequest, so addCredentials is false and
    // no prompt is shown.
    const auto reply = call("account_cloud/nuovo_2fa.json", securityRequest(FState), false);
    if (!reply) return std::nullopt;
    return NewAuthenticator{memberText(dati(*reply), "secret"),
                            memberText(dati(*reply), "stringa_qr")};
}

bool CloudSecuritySteps::verifyAuthenticator(const std::string& secret, const std::string& code) {
    CloudJson body = securityRequest(FState);
    body["secret"] = secret;
    body["codice_2fa"] = code;
    return call("account_cloud/verifica_2fa.json", body, false).has_value();
}

bool CloudSecuritySteps::registerPhone(const std::string& number) {
    CloudJson body = securityRequest(FState);
    body["telefono_otp"] = number;
    return call("account_cloud/registra_telefono_otp.json", body, false).has_value();
}

bool CloudSecuritySteps::validateSmsCode(const std::string& code) {
    CloudJson body = securityRequest(FState);
    body["otp"] = code;
    return call("account_cloud/valida_otp.json", body, false).has_value();
}

std::optional<SecondFactors> CloudSecuritySteps::secondFactors() {
    const auto reply =
        call("account_cloud/verifica_protezioni_abilitate.json", securityRequest(FState), false);
    if (!reply) return std::nullopt;
    // A factor counts as enabled only when its member reads "1".
    return SecondFactors{memberText(dati(*reply), "protezione_telefono") == "1",
                         memberText(dati(*reply), "protezione_2fa") == "1"};
}

std::optional<std::string> CloudSecuritySteps::sendSmsCode() {
    // Unlike the other steps, the body is empty and ChiamataRest adds the credentials, prompting
    // for them when needed.
    const auto reply = call("account_cloud/otp.json", CloudJson::object(), true);
    if (!reply) return std::nullopt;
    // The phone is the whole "dati" member, as text.
    return memberText(*reply, "dati");
}

DeviceRegistration CloudSecuritySteps::registerDevice(bool bySms, const std::string& code,
                                                      const std::string& description,
                                                      const std::string& newPassword) {
    CloudJson body = securityRequest(FState);
    // The code's member and the path go together: an SMS code goes as "otp" to valida_otp, an app
    // code as "codice_2fa" to verifica_2fa.
    body[bySms ? "otp" : "codice_2fa"] = code;
    body["identifier"] = FState.IdentificativoPC;
    body["descrizione"] = description;
    if (!newPassword.empty()) body["pwd_cloud_new_b64"] = base64Encode(newPassword);
    std::optional<CloudJson> answer;
    // On refusal the service's message is returned, or "" when no reply came at all.
    if (!call(bySms ? "account_cloud/valida_otp.json" : "account_cloud/verifica_2fa.json", body,
              false, &answer))
        return {false, answer ? messaggioRisposta(*answer) : std::string(), std::nullopt};
    // The state takes the new password only after the registration succeeded.
    if (!newPassword.empty()) FState.PasswordCloud = newPassword;
    // The login still names the previous password: the change takes effect with it.
    const auto login = call("account_cloud/accedi.json", body, false);
    // A failed login does not undo the registration: registered stays true, with nothing to offer.
    if (!login) return {true, {}, std::nullopt};
    const CloudJson& data = dati(*login);
    if (const auto account = data.find("AccountCloud"); account != data.end())
        FState.AccountCloud = *account;
    const auto list = data.find("ConfigurazioniCloud");
    if (list == data.end() || !list->is_array()) return {true, {}, std::nullopt};
    // The first object entry whose description starts with "configurazione" in any case is
    // offered, for example "Configurazione principale". The plain credentials are added to it as
    // usr_cloud and pwd_cloud.
    for (const CloudJson& entry : *list) {
        if (!entry.is_object() ||
            !lowerAscii(memberText(entry, "descrizione")).starts_with("configurazione"))
            continue;
        CloudJson offered = entry;
        offered["usr_cloud"] = FState.UtenteCloud;
        offered["pwd_cloud"] = FState.PasswordCloud;
        return {true, {}, offered};
    }
    return {true, {}, std::nullopt};
}

CloudConfigOffer cloudConfigOffer(long tables, const std::string& applicationDirectory) {
    // An empty schema decides alone; config.ini is not read.
    if (tables == 0) return CloudConfigOffer::Registered;
    int protocollo = 0;
    try {
        // An unreadable protocollo counts as 0. Only 4 means config.ini already opens a cloud
        // configuration.
        protocollo = std::stoi(ApriConfigIni(applicationDirectory).read("Database", "protocollo", "0"));
    } catch (const std::exception&) {
    }
    return protocollo == 4 ? CloudConfigOffer::AlreadyCloud : CloudConfigOffer::AskAutoOpen;
}

}  // namespace ovag
