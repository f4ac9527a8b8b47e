/*
 * Resolves where the client's prompts and signals go, falling back to a headless port made on
 * first use and to an empty host-window set. Also keeps the refused credentials, with a notice
 * flag that fires once per new refusal.
 */
#include "cloud/CloudState.h"

#include <utility>

#include "settings/DiagnosticLog.h"
#include "settings/HeadlessInteraction.h"

namespace ovag {

void TCloudState::attach(Interaction* interaction, platform::HostWindows* windows) {
    FInteraction = interaction;
    FWindows = windows;
}

Interaction& TCloudState::interaction() {
    if (FInteraction) return *FInteraction;
    // The headless port is built once and then reused; it keeps its own copy of the directory for
    // its log.
    if (!FNobody)
        FNobody = std::make_unique<HeadlessInteraction>(
            [dir = FApplicationDirectory](const std::string& text) {
                ScriviLogOrStderr(dir, text);
            });
    return *FNobody;
}

platform::HostWindows& TCloudState::hostWindows() {
    return FWindows ? *FWindows : FNoWindows;
}

void TCloudState::rememberRefusal(const std::string& user, const std::string& password) {
    // A duplicate refusal is ignored and does not rearm the notice.
    if (refusedBefore(user, password)) return;
    FRefused.emplace_back(user, password);
    FRefusalTold = false;
}

bool TCloudState::refusedBefore(const std::string& user, const std::string& password) const {
    for (const auto& [u, p] : FRefused)
        if (u == user && p == password) return true;
    return false;
}

bool TCloudState::tellRefusal() {
    // After a new refusal, the first call gives true and later calls give false.
    return !std::exchange(FRefusalTold, true);
}

}  // namespace ovag
