// Where the engine finds Google: the API and OAuth base URLs, the OAuth client and the scope.
// Real Google unless OVAgGoogle.ini says otherwise ([Google] ApiBaseUrl, OAuthBaseUrl,
// ClientIdSuffix, Scope): tests and the demo point them at a fake server. An installation may
// register its own OAuth client with Google ([Google] ClientId, ClientSecret). Also how requests
// are paced and repeated (see RequestPace.h).
#pragma once

#include <stdexcept>
#include <string>

#include "sync/RequestPace.h"

namespace ovag {

inline constexpr const char* kClientProjectNumber = "555012340987";
// The OAuth client secret, unless the settings of the database being served name another.
inline constexpr const char* kBuiltInClientSecret = "Qm7TzR2wLpX9vKc4NaHd8YsE";

struct GoogleConfig {
    std::string apiBaseUrl = "https://www.googleapis.com/";     // ends with "/"
    std::string oauthBaseUrl = "https://accounts.google.com/";  // ends with "/"
    std::string clientIdSuffix = "apps.googleusercontent.com";
    std::string scope = "https://www.googleapis.com/auth/calendar";
    // The installation's own OAuth client ([Google] ClientId); "" for the built-in one.
    std::string ownClientId;
    // The client secret to send unless the database being served names another (only for the
    // built-in client: a database's secret belongs to that one).
    std::string clientSecret = kBuiltInClientSecret;
    // Pacing, repeats and time-outs of API requests ([Google] RetryAttempts, RetryFirstDelayMs,
    // RetryWaitSeconds, RequestIntervalMs, WriteTimeoutSeconds).
    RequestPolicy requests;
    // How many days ahead the occurrences of recurring events are kept in the agenda
    // ([Google] RecurrenceHorizonDays).
    int recurrenceHorizonDays = 365;

    std::string clientId() const {
        return ownClientId.empty() ? std::string(kClientProjectNumber) + "." + clientIdSuffix
                                   : ownClientId;
    }
    std::string tokenUrl() const { return oauthBaseUrl + "o/oauth2/token"; }
    std::string authUrl() const { return oauthBaseUrl + "o/oauth2/auth"; }
    // The custom-scheme redirect: the client id's labels reversed, then ":/auth".
    std::string redirectUri() const;

    // The configuration in OVAgGoogle.ini of the application directory `directory`. Raises
    // GoogleConfigError for a malformed URL, naming the key.
    static GoogleConfig load(const std::string& directory);
};

class GoogleConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "a.b.c" → "c.b.a" (empty labels kept).
std::string ReverseDottedName(const std::string& text);

}  // namespace ovag
