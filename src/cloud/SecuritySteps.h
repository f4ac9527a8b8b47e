// The cloud security dialog's steps that need no person: each request of the service with its
// body and what its reply means, registering this computer, and what to offer once it is
// registered. The dialog shows the cards and messages around them.
#pragma once

#include <optional>
#include <string>

#include "cloud/CloudState.h"

namespace ovag {

// The authenticator secret the service made for the account, and the text of its QR code.
struct NewAuthenticator {
    std::string secret;
    std::string qrText;
};

// Which second factors the account has.
struct SecondFactors {
    bool sms = false;
    bool app = false;
};

// The outcome of registering this computer.
struct DeviceRegistration {
    bool registered = false;
    // Why not, as the service said it ("" when it could not be reached).
    std::string refusal;
    // The account's cloud configuration to offer ("configurazione…", with the account's
    // credentials), when the login after the registration listed one.
    std::optional<CloudJson> configuration;
};

// What to offer once registered, by the tables of the configuration's schema.
enum class CloudConfigOffer {
    Registered,    // an empty schema: nothing to open yet, the registration is all
    AskAutoOpen,   // ask whether config.ini should open the cloud configuration
    AlreadyCloud,  // config.ini opens a cloud configuration already
};

class CloudSecuritySteps {
  public:
    // Requests go through `state` (its credentials, its computer id).
    explicit CloudSecuritySteps(TCloudState& state) : FState(state) {}

    // Each of these is one request; "refused or unreachable" is nullopt / false.
    std::optional<NewAuthenticator> newAuthenticator();
    bool verifyAuthenticator(const std::string& secret, const std::string& code);
    bool registerPhone(const std::string& number);
    bool validateSmsCode(const std::string& code);
    std::optional<SecondFactors> secondFactors();
    // Sends a code by SMS; the phone it went to, as the service names it.
    std::optional<std::string> sendSmsCode();

    // Registers this computer as `description` with a code of the app or of an SMS, changing
    // the cloud password to `newPassword` when given (kept in the state once registered), then
    // logs in to find the configuration to offer.
    DeviceRegistration registerDevice(bool bySms, const std::string& code,
                                      const std::string& description,
                                      const std::string& newPassword);

  private:
    // One request; its reply when the service answered code 1, and the reply in any case
    // into `anyReply`.
    std::optional<CloudJson> call(const std::string& path, CloudJson body, bool addCredentials,
                                  std::optional<CloudJson>* anyReply = nullptr);
    TCloudState& FState;
};

// What to offer for a configuration whose schema holds `tables` tables, with config.ini of
// `applicationDirectory` as it is.
CloudConfigOffer cloudConfigOffer(long tables, const std::string& applicationDirectory);

}  // namespace ovag
