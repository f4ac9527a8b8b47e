#include "cloud/CloudState.h"

#include "settings/HeadlessInteraction.h"

namespace ovag {

void TCloudState::attach(Interaction* interaction, platform::HostWindows* windows) {
    interaction_ = interaction;
    windows_ = windows;
}

Interaction& TCloudState::interaction() {
    static HeadlessInteraction headless;
    return interaction_ ? *interaction_ : headless;
}

platform::HostWindows& TCloudState::hostWindows() {
    static platform::NoHostWindows none;
    return windows_ ? *windows_ : none;
}

void TCloudState::reset() {
    *this = TCloudState();
}

TCloudState& cloudState() {
    static TCloudState state;
    return state;
}

}  // namespace ovag
