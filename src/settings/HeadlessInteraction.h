// The interaction port of a process without a user (the daemon): every prompt is answered
// "cancel", messages go to the diagnostic log, there is no clipboard. A termination request is
// logged and not followed: the service goes on serving its other databases.
#pragma once

#include <functional>
#include <string>

#include "platform/Interaction.h"

namespace ovag {

class HeadlessInteraction : public Interaction {
  public:
    // Lines go to `log`; without one, to the diagnostic log of this process's directory.
    explicit HeadlessInteraction(std::function<void(const std::string&)> log = {});

    std::string waitForAuthorisationRedirect(const std::string& authUrl,
                                             const std::string& scheme) override;
    std::string askAuthorisationCode(const std::string& authUrl) override;
    void showMessage(const std::string& text) override;
    bool confirm(const std::string& text) override;
    void copyToClipboard(const std::string& text) override;
    std::optional<CloudLoginAnswer> askCloudLogin(const std::string& user,
                                                  bool offerRemember) override;
    bool showCloudSecurity(bool deviceRegistration) override;
    void requestTermination(const std::string& reason) override;

  private:
    std::function<void(const std::string&)> FLog;
};

}  // namespace ovag
