// What the engine asks of a user. The engine never talks to a window, clipboard or dialog
// itself: it calls this port. The daemon plugs in the headless one (every prompt is answered
// "cancel", messages go to the diagnostic log); the desktop tool plugs in its dialogs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovag {

// What the user entered in the cloud login prompt.
struct CloudLoginAnswer {
    std::string user;
    std::string password;
    bool remember = false;  // "Ricorda il login" ticked
};

// What the agenda association dialog ("Agende Google") shows: one local agenda, the Google
// calendar it is bound to and the account's calendars.
struct AgendaAssociation {
    std::string agenda;   // the local agenda's name
    std::string boundId;  // the calendar the agenda is bound to; "" when unbound
    bool bound = false;   // the agenda is one of the database's: "Disassocia" is offered
    // The account's calendars, in list order: (summary, id).
    std::vector<std::pair<std::string, std::string>> calendars;
    // Handed to the trash dialog the association dialog opens.
    std::string accessToken;
    int interv = 0;  // minutes of one agenda slot
};

// The user's answer: 1 bind to `calendarId`, 2 no change, 3 remove the binding.
struct AssociationChoice {
    int result = 2;
    std::string calendarId;  // the selected line's calendar; "" when none was selected
};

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

    // The cloud login prompt ("Login operatore"), its user name pre-filled with `user`.
    // `offerRemember`: the "Ricorda il login" box is shown (only while the host application
    // runs); a prompt that does not show it reports remember = false. Nothing on cancel.
    virtual std::optional<CloudLoginAnswer> askCloudLogin(const std::string& user,
                                                          bool offerRemember) = 0;
    // The cloud security dialog, modal: on its device registration card when
    // `deviceRegistration`, else on its first card. The dialog sends its own cloud requests and
    // may change the cloud password. True when it closes with OK.
    virtual bool showCloudSecurity(bool deviceRegistration) = 0;
    // The agenda association dialog, modal. A port without a user answers "no change".
    virtual AssociationChoice chooseAgendaCalendar(const AgendaAssociation&) { return {}; }
    // A progress line of a running pass (the tray icon's hint); a port without one ignores it.
    virtual void showProgress(const std::string&) {}
    // Asks the application to end (the cloud refused too many logins); `reason` says why.
    virtual void requestTermination(const std::string& reason) = 0;
};

}  // namespace ovag
