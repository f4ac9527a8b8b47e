// The interaction port of the desktop tool: every prompt, message, confirmation and clipboard
// call of the engine and the cloud client becomes a modal dialog on the GUI thread, and a call
// made from a worker thread blocks that worker until the user has answered.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "cloud/CloudState.h"
#include "platform/HostWindows.h"
#include "platform/Interaction.h"
#include "sync/GoogleTrash.h"
#include "ui/DialogMessages.h"

class QWidget;

namespace ovag::ui {

class QtInteraction : public Interaction {
  public:
    // `cloud`: the cloud client the security dialog sends its requests with.
    explicit QtInteraction(TCloudState& cloud, platform::HostWindows* windows = nullptr);

    // Opens a URL in the user's browser (xdg-open by default; tests record it instead).
    std::function<void(const std::string& url)> openBrowser;
    // The trash of a calendar with an access token (the association dialog's "Cestino");
    // unset: the button finds no trash.
    std::function<std::unique_ptr<GoogleTrash>(const std::string& calendarId,
                                               const std::string& accessToken)>
        trashFor;
    // Receives the progress lines of a pass (the tray icon's hint), on the GUI thread.
    std::function<void(const QString&)> progress;
    // This program, as the browser should start it for the redirect.
    std::string executable;
    // Where the tool's own messages and questions go (message boxes unless replaced).
    DialogMessages messages;

    std::string waitForAuthorisationRedirect(const std::string& authUrl,
                                             const std::string& scheme) override;
    std::string askAuthorisationCode(const std::string& authUrl) override;
    void showMessage(const std::string& text) override;
    bool confirm(const std::string& text) override;
    void copyToClipboard(const std::string& text) override;
    std::optional<CloudLoginAnswer> askCloudLogin(const std::string& user,
                                                  bool offerRemember) override;
    bool showCloudSecurity(bool deviceRegistration) override;
    AssociationChoice chooseAgendaCalendar(const AgendaAssociation& question) override;
    void showProgress(const std::string& text) override;
    void requestTermination(const std::string& reason) override;

    // The trash dialog of `calendarId` over `parent`, modal; `calendarName` names the calendar
    // in its title (its id when empty).
    void openTrash(QWidget* parent, const std::string& calendarId, const std::string& accessToken,
                   int interv, const std::string& calendarName = {});
    // The cloud client asked the application to end (too many refused logins).
    bool terminationRequested() const { return FTerminationRequested; }

  private:
    TCloudState& FCloud;
    platform::HostWindows* FWindows;
    platform::NoHostWindows FNoWindows;
    std::atomic<bool> FTerminationRequested{false};
};

}  // namespace ovag::ui
