/*
 * Implements the interaction port for a process with no user. Each prompt logs a line saying what
 * was needed and how an administrator can supply it, then gives a refusal: an empty code, false or
 * no answer. A termination request is only logged. All output goes through the single logging
 * function chosen at construction.
 */
#include "settings/HeadlessInteraction.h"

#include "platform/Host.h"
#include "settings/DiagnosticLog.h"

namespace ovag {

// An empty `log` falls back to a function that writes to the diagnostic log of the application
// directory, so FLog always holds a callable.
HeadlessInteraction::HeadlessInteraction(std::function<void(const std::string&)> log)
    : FLog(log ? std::move(log) : [](const std::string& text) {
          ScriviLogOrStderr(platform::applicationDirectory(), text);
      }) {}

std::string HeadlessInteraction::waitForAuthorisationRedirect(const std::string&,
                                                              const std::string&) {
    FLog(
        "Autorizzazione Google richiesta: il servizio non ha un utente a cui chiederla; "
        "autorizzare con OVAgGoogleSvc authorize o dallo strumento desktop");
    return "";
}

std::string HeadlessInteraction::askAuthorisationCode(const std::string& authUrl) {
    // Shares the redirect path, so both ways of asking for a code log the same instruction and
    // give the same empty code.
    return waitForAuthorisationRedirect(authUrl, "");
}

void HeadlessInteraction::showMessage(const std::string& text) {
    FLog(text);
}

bool HeadlessInteraction::confirm(const std::string& text) {
    FLog(text + " (nessun utente: risposta No)");
    return false;
}

// The text is dropped without any log line.
void HeadlessInteraction::copyToClipboard(const std::string&) {}

std::optional<CloudLoginAnswer> HeadlessInteraction::askCloudLogin(const std::string&, bool) {
    FLog(
        "Login al cloud richiesto: il servizio non ha un utente a cui chiederlo; registrare le "
        "credenziali con OVAgGoogleSvc config cloud-login UTENTE");
    return std::nullopt;
}

bool HeadlessInteraction::showCloudSecurity(bool deviceRegistration) {
    FLog(std::string("Sicurezza cloud richiesta (") +
         (deviceRegistration ? "registrazione del dispositivo" : "metodi a due fattori") +
         "): il servizio non ha un utente a cui chiederla; completarla dallo strumento "
         "desktop");
    return false;
}

void HeadlessInteraction::requestTermination(const std::string& reason) {
    FLog("Richiesta di chiusura non eseguita dal servizio: " + reason);
}

}  // namespace ovag
