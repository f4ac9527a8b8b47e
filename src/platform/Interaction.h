// What the engine asks of a user. The engine never talks to a window, clipboard or dialog
// itself: it calls this port. The daemon plugs in the headless one (every prompt is answered
// "cancel", messages go to the diagnostic log); the desktop tool plugs in its dialogs.
#pragma once

#include <string>

namespace ovag {

class Interaction {
  public:
    virtual ~Interaction() = default;

    // Opens Google's authorisation page `authUrl` for the user and waits for the redirect to
    // the custom scheme `scheme`; returns the redirect URL, or "" when the user cancelled.
    virtual std::string waitForAuthorisationRedirect(const std::string& authUrl,
                                                     const std::string& scheme) = 0;
    // Shows the copy-and-paste flow for `authUrl`; returns the pasted code or "".
    virtual std::string askAuthorisationCode(const std::string& authUrl) = 0;
    virtual void showMessage(const std::string& text) = 0;
    virtual bool confirm(const std::string& text) = 0;
    virtual void copyToClipboard(const std::string& text) = 0;
};

}  // namespace ovag
