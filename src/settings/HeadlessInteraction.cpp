#include "settings/HeadlessInteraction.h"

#include "settings/DiagnosticLog.h"

namespace ovag {

std::string HeadlessInteraction::waitForAuthorisationRedirect(const std::string&,
                                                              const std::string&) {
    ScriviLog(
        "Autorizzazione Google richiesta: il servizio non ha un utente a cui chiederla; "
        "autorizzare dallo strumento desktop");
    return "";
}

std::string HeadlessInteraction::askAuthorisationCode(const std::string& authUrl) {
    return waitForAuthorisationRedirect(authUrl, "");
}

void HeadlessInteraction::showMessage(const std::string& text) {
    ScriviLog(text);
}

bool HeadlessInteraction::confirm(const std::string& text) {
    ScriviLog(text + " (nessun utente: risposta No)");
    return false;
}

void HeadlessInteraction::copyToClipboard(const std::string&) {}

}  // namespace ovag
