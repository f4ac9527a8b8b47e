// The state of the cloud database service client: the account credentials, the login
// bookkeeping, the service's base URL and this computer's identifier, the account object of the
// last successful login, the application directory (OVAgGoogle.ini, config.ini), and where the
// client's prompts, messages and host signals go.
//
// Its owner keeps one for as long as the credentials should last (the daemon: its whole life,
// so that rejected logins are counted across passes) and hands it to every request. One pass
// runs at a time and the dialogs that use the client are modal, so it is not locked.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HostWindows.h"
#include "platform/Interaction.h"

namespace ovag {

// JSON documents of the cloud service: members keep the order in which they were added.
using CloudJson = nlohmann::ordered_json;

class TCloudState {
  public:
    // `applicationDirectory` ends in "/".
    explicit TCloudState(std::string applicationDirectory)
        : FApplicationDirectory(std::move(applicationDirectory)) {}
    const std::string& applicationDirectory() const { return FApplicationDirectory; }

    // Cloud account user name and password: set by the login prompt, by the stored credentials
    // of an unattended job and by a password change; cleared when the service refuses them.
    std::string UtenteCloud;
    std::string PasswordCloud;
    // The credentials were confirmed by a successful request (or chosen to be remembered):
    // while set and both credentials are filled, no prompt is shown.
    bool RicordaLogin = false;
    // Logins the service rejected (code 17) in the life of the process; never reset.
    int TentativiLogin = 0;
    // The service's base URL, ending in "/"; set before every request.
    std::string UrlCloud;
    // This computer's identifier as the service knows it; nothing sets it, "" is sent.
    std::string IdentificativoPC;
    // The account object of the last successful login; kept for the process.
    std::optional<CloudJson> AccountCloud;
    // Request trace sink: when set, every completed request appends its lines (credentials
    // and passwords masked). Nothing in the service attaches one.
    std::function<void(const std::string& line)> RichiestaTraccia;

    // Credentials the service refused (codes 11 and 17) are never sent again by this client:
    // an unattended service would otherwise send them on every pass until the service locks
    // the account. Other credentials (config.ini changed, a new login) are sent as usual.
    void rememberRefusal(const std::string& user, const std::string& password);
    bool refusedBefore(const std::string& user, const std::string& password) const;
    // True the first time it is asked after a refusal was remembered: say it once.
    bool tellRefusal();

    // Where prompts and messages go (nullptr: the headless port, which answers "cancel" and
    // logs to the application directory's log) and which host windows get the client's
    // signals (nullptr: none). The caller keeps both alive while attached.
    void attach(Interaction* interaction, platform::HostWindows* windows);
    Interaction& interaction();
    platform::HostWindows& hostWindows();

  private:
    std::string FApplicationDirectory;
    std::vector<std::pair<std::string, std::string>> FRefused;
    bool FRefusalTold = false;
    Interaction* FInteraction = nullptr;
    platform::HostWindows* FWindows = nullptr;
    std::unique_ptr<Interaction> FNobody;  // the headless port, made when first needed
    platform::NoHostWindows FNoWindows;
};

}  // namespace ovag
