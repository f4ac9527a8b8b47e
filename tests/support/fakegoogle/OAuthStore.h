// OAuth 2.0 clients, authorization codes, refresh tokens and access tokens, with the token
// endpoint's grants (each throws OAuthError as Google would answer). Thread-safe.
#pragma once

#include "FakeClock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace ovag::fakegoogle {

inline constexpr const char* kCalendarScope = "https://www.googleapis.com/auth/calendar";

class OAuthStore {
  public:
    explicit OAuthStore(const FakeClock& clock) : clock_(clock) {}

    // --- Test hooks ---

    void registerClient(const std::string& clientId, const std::string& clientSecret);
    // A single-use authorization code ("4/…", or `code` when given) for `account` through
    // `clientId`; when `redirectUri` is given, the exchange must name the same one; when
    // `challenge` is given (PKCE, `challengeMethod` "S256" or "plain"), the exchange must send
    // its code_verifier.
    std::string issueCode(const std::string& clientId, const std::string& account,
                          const std::string& redirectUri = {}, const std::string& code = {},
                          const std::string& scope = kCalendarScope,
                          const std::string& challenge = {},
                          const std::string& challengeMethod = {});
    // Whether `clientId` is registered.
    bool knowsClient(const std::string& clientId) const;
    // An access token for `account` straight away, without the OAuth exchange.
    std::string issueAccessToken(const std::string& account);
    // A refresh token of `clientId` for `account`, as a code exchange would have given.
    std::string issueRefreshToken(const std::string& clientId, const std::string& account);
    // The access token stops working before its time (its refresh token still works).
    void revokeAccessToken(const std::string& accessToken);
    // The refresh token and every access token it gave stop working.
    void revokeRefreshToken(const std::string& refreshToken);
    // Lifetime of access tokens issued from now on (default 3599 s).
    void setAccessTokenLifetime(std::chrono::seconds lifetime);
    void clear();
    nlohmann::json dump() const;
    void load(const nlohmann::json& state);

    // --- Endpoints ---

    // POST /o/oauth2/token with the decoded form fields; `basicUser`/`basicPassword` are the
    // client credentials of an Authorization: Basic header, if any.
    nlohmann::json token(const std::multimap<std::string, std::string>& form,
                         const std::string& basicUser = {}, const std::string& basicPassword = {});
    // The account of a valid, unexpired access token.
    std::optional<std::string> accountOf(const std::string& accessToken) const;

  private:
    struct Code {
        std::string clientId, account, redirectUri, scope, challenge, challengeMethod;
    };
    struct Refresh {
        std::string clientId, account, scope;
    };
    struct Access {
        std::string account, refreshToken;
        Millis expires = 0;
    };

    std::string newAccessToken(const std::string& account, const std::string& refreshToken);

    const FakeClock& clock_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> clients_;  // id → secret
    std::map<std::string, Code> codes_;
    std::map<std::string, Refresh> refreshTokens_;
    std::map<std::string, Access> accessTokens_;
    std::chrono::seconds lifetime_{3599};
};

}  // namespace ovag::fakegoogle
