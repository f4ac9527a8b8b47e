// Google OAuth2 for one engine: this computer's tokens (SyncGoogle.ini), their freshness and
// renewal, the exchange of a stored authorisation code, and asking the user for a new code.
// Every token written is written at once to SyncGoogle.ini.
#pragma once

#include <functional>
#include <string>

#include "settings/GoogleTokens.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleConfig.h"
#include "sync/GoogleRequest.h"

namespace ovag {

class GoogleAuthorization {
  public:
    GoogleAuthorization(const EngineEnvironment& env, const GoogleConfig& google);

    // Loads this computer's tokens from SyncGoogle.ini and puts back the built-in client
    // secret; false only when reading failed.
    bool leggiImpostazioniLogin();
    // Makes sure a usable access token is held: the stored one while fresh, else renewed with
    // the refresh token, else the stored authorisation code exchanged for tokens (a code Google
    // refuses makes the engine ask the user for a new one). `afterLogin` runs once a usable
    // token is held (the engine saves the database settings there).
    bool Login(const std::function<void()>& afterLogin = {});
    // True while the access token is fresh (until 200 s before its lifetime ends); otherwise
    // renews it.
    bool ControlloValiditaAccesstoken();
    // After Google refused the access token (revoked, or expired before its time): renews it;
    // true when a new one is held. A refused renewal is logged with what the administrator
    // must do, and not tried again by this engine.
    bool renewAfterRefusal();
    // renewAfterRefusal, for the requests that may meet a refusal.
    TokenRenewal renewal();
    // Asks the user for a new authorisation code (browser flow); true when one was stored.
    bool getAuthCode();
    // The copy-and-paste flow; true when a code was stored.
    bool getManualAuthCode();
    // A title change of the embedded page showing Google's authorisation: a success title
    // stores its code and sets `closePage`; an empty code is logged and stores nothing.
    void OAuth2_GoogleTasks_BrowserTitleChanged(const std::string& title, bool& closePage);
    // Stores a new authorisation code, with the redirect and PKCE verifier of the request that
    // obtained it (both empty for the custom-scheme redirect), and writes AccessToken empty so
    // that the next Login exchanges it.
    void storeAuthorizationCode(const std::string& code, const std::string& redirect = {},
                                const std::string& verifier = {});
    // Records the id of the account's primary calendar as Utente in SyncGoogle.ini.
    void ScriviIdPrimary();

    // The client secret of the database being served ("" puts back the installation's one).
    // Ignored when the installation has its own OAuth client: the database's secret belongs to
    // the built-in one.
    void setClientSecret(const std::string& secret);

    // Property writes: each goes straight to SyncGoogle.ini. An empty access token also
    // removes the request time, the refresh token and the account.
    void setAccessToken(const std::string& value);
    void setAccessTokenExpire(const std::string& value);
    void setAuthorizationCode(const std::string& value);
    void setRefreshToken(const std::string& value);
    void setTokenType(const std::string& value);

    const std::string& AccessToken() const { return FTokens.AccessToken; }
    const std::string& AccessTokenRequest() const { return FTokens.AccessTokenRequest; }
    const std::string& RefreshToken() const { return FTokens.RefreshToken; }
    const std::string& AuthorizationCode() const { return FTokens.AuthorizationCode; }
    const std::string& AccessTokenExpire() const { return FTokens.AccessTokenExpire; }
    const std::string& TokenType() const { return FTokens.TokenType; }
    const std::string& Utente() const { return FTokens.Utente; }
    const std::string& ClientSecret() const { return FClientSecret; }

  private:
    void writeKey(const char* key, const std::string& value);
    // Sets `field` and writes it as `key`, unless it already holds `value`: a value changed
    // in the file behind the engine's back stays.
    void keep(std::string& field, const char* key, const std::string& value);
    // The code exchange; returns the HTTP status and the reply.
    int exchangeCode(std::string& reply);
    // Posts a form to Google's token endpoint; returns the HTTP status.
    int postForm(const std::string& body, std::string& reply);
    // Renews the access token with the refresh token; false (logged) when Google refused.
    bool refresh();

    const EngineEnvironment& FEnv;
    const GoogleConfig& FGoogle;
    GoogleTokens FTokens;
    std::string FClientSecret;
    bool FRenewalRefused = false;
};

}  // namespace ovag
