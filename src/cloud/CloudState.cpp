#include "cloud/CloudState.h"

#include "settings/DiagnosticLog.h"
#include "settings/HeadlessInteraction.h"

namespace ovag {

void TCloudState::attach(Interaction* interaction, platform::HostWindows* windows) {
    FInteraction = interaction;
    FWindows = windows;
}

Interaction& TCloudState::interaction() {
    if (FInteraction) return *FInteraction;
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

}  // namespace ovag
