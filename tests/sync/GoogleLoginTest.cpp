#include "EngineFixture.h"
#include "net/HttpsRequest.h"
#include "sync/AuthorisationRequest.h"

namespace ovag {
namespace {

using test::kAccount;
using test::kComputer;

// Holds no state of its own; every test works through the fixture's fake server, stored keys,
// fixed clock and log.
class GoogleLoginTest : public test::EngineFixture {};

TEST_F(GoogleLoginTest, ExchangesTheStoredCodeForTokens) {
    const std::string code = storeAuthorisationCode();
    auto e = engine();
    // A stored code with no access token makes Login exchange it, which is exactly one POST whose
    // form body carries the code, the client, the redirect and grant_type=authorization_code.
    ASSERT_TRUE(e->Login());
    EXPECT_FALSE(e->authorization().AccessToken().empty());
    EXPECT_EQ(tokenKey("AccessToken"), e->authorization().AccessToken());
    EXPECT_FALSE(tokenKey("RefreshToken").empty());
    // The lifetime and type come from the fake server's token answer, and AccessTokenRequest
    // records the moment of the exchange, fixedNow, in dateTimeToText's form.
    EXPECT_EQ(tokenKey("AccessTokenExpire"), "3599");
    EXPECT_EQ(tokenKey("TokenType"), "Bearer");
    EXPECT_EQ(tokenKey("AccessTokenRequest"), dateTimeToText(fixedNow));
    EXPECT_EQ(tokenKey("AuthorizationCode"), code);  // the code stays stored

    const auto requests = google->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/o/oauth2/token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Only the code is URL-encoded in the body; the client id, secret and redirect are compared
    // exactly as written here.
    EXPECT_EQ(requests[0].body, "code=" + net::URLEncode(code) + "&client_id=" + clientId() +
                                    "&client_secret=" + kBuiltInClientSecret +
                                    "&redirect_uri=" + googleConfig().redirectUri() +
                                    "&grant_type=authorization_code");

    // The next login reuses the fresh token without a request.
    google->clearRequests();
    // A second engine reads the stored keys back, so the token's freshness carries over between
    // engines and no request is made.
    ASSERT_TRUE(engine()->Login());
    EXPECT_EQ(google->requests().size(), 0u);
}

TEST_F(GoogleLoginTest, FreshnessBoundaryAndRenewal) {
    // storeTokens(3399) leads to a login without a request and storeTokens(3400) to one renewal,
    // so the freshness boundary lies between these two values.
    storeTokens(3399);
    EXPECT_TRUE(engine()->Login());
    EXPECT_EQ(google->requestCount(), 0u);

    storeTokens(3400);
    const std::string refresh = tokenKey("RefreshToken");
    auto e = engine();
    ASSERT_TRUE(e->Login());
    ASSERT_EQ(google->requests().size(), 1u);
    EXPECT_EQ(google->requests()[0].param("grant_type"), "");  // form body, not query
    EXPECT_NE(google->requests()[0].body.find("&grant_type=refresh_token"), std::string::npos);
    // The renewed token is both stored and held by the engine, and its request time moves to
    // fixedNow.
    EXPECT_EQ(tokenKey("AccessToken"), e->authorization().AccessToken());
    EXPECT_EQ(tokenKey("AccessTokenRequest"), dateTimeToText(fixedNow));
    EXPECT_EQ(tokenKey("RefreshToken"), refresh);  // left as it was
}

TEST_F(GoogleLoginTest, FreshnessIsJudgedInUtcAcrossTheClockChange) {
    // Obtained at 01:30 summer time on the night the clocks go back; it is now 02:20 winter
    // time: 50 minutes by the wall clock, 1 hour 50 by UTC — expired.
    storeTokens(0);
    // The stamp is overwritten after storeTokens, so the token's age is judged only from this text
    // and the two clocks below.
    writeToken("AccessTokenRequest", "25/10/2026 01.30.00");
    EngineEnvironment env = environment();
    env.localNow = [] { return DateTime::fromParts({2026, 10, 25, 2, 20, 0, 0}); };
    // Both clocks are supplied by hand, one hour apart as after the change, so the authorisation
    // has to compare the stored local stamp in UTC to find the token expired.
    env.utcNow = [] { return DateTime::fromParts({2026, 10, 25, 1, 20, 0, 0}); };
    const GoogleConfig config = googleConfig();
    GoogleAuthorization auth(env, config);
    ASSERT_TRUE(auth.leggiImpostazioniLogin());
    // The call returns true after renewing, so its result reports a usable token rather than that
    // no renewal was needed.
    EXPECT_TRUE(auth.ControlloValiditaAccesstoken());
    EXPECT_EQ(requestsTo("POST", "/o/oauth2/token"), 1);  // renewed
}

TEST_F(GoogleLoginTest, RequestTimeWithColonsOrDots) {
    storeTokens(0);
    // A stamp 100 seconds old, with colons in place of the dots dateTimeToText writes, must still
    // parse and count as fresh.
    std::string stamp = dateTimeToText(fixedNow.addSeconds(-100));
    for (char& c : stamp)
        if (c == '.') c = ':';
    writeToken("AccessTokenRequest", stamp);
    EXPECT_TRUE(engine()->Login());
    EXPECT_EQ(google->requestCount(), 0u);
}

TEST_F(GoogleLoginTest, FailuresAreLoggedWithTheirMessages) {
    struct Case {
        std::string lifetime;
        int renewalStatus;  // 0: no fault injected
        const char* message;
    } cases[] = {
        {"", 0, "Errore Login - Errore nel Controllo Date"},
        {"abc", 0, "Errore Login - Errore nel Controllo Date"},
        {"100", 500, "Errore Login - Nessun AccessToken da Refresh ritornato"},
    };
    for (const auto& c : cases) {
        // Empty and non-numeric lifetimes fail the date check before any request. "100" is far
        // below the stored age of 3000, so renewal is attempted and meets the injected 500.
        storeTokens(3000, c.lifetime);
        if (c.renewalStatus) {
            fakegoogle::Fault f;
            f.method = "POST";
            f.pathPrefix = "/o/oauth2/token";
            f.status = c.renewalStatus;
            // The body carries a token, but with status 500 the login must not take it.
            f.body = R"({"access_token":"would-be-ignored","expires_in":3599})";
            google->injectFault(f);
        }
        // Streaming the lifetime names the failing case in the test output.
        EXPECT_FALSE(engine()->Login()) << c.lifetime;
        EXPECT_NE(log().find(c.message), std::string::npos) << c.message;
    }
}

TEST_F(GoogleLoginTest, AWithdrawnAuthorisationSaysWhatToDo) {
    storeTokens(3400);  // due for renewal
    // Revoking the stored refresh token on the fake server makes the renewal answer invalid_grant.
    // The log must quote that error and tell the user to authorise this computer again.
    google->oauth().revokeRefreshToken(tokenKey("RefreshToken"));
    EXPECT_FALSE(engine()->Login());
    EXPECT_NE(log().find("invalid_grant"), std::string::npos) << log();
    EXPECT_NE(log().find("autorizzare di nuovo questo computer"), std::string::npos);
}

TEST_F(GoogleLoginTest, RejectedCodeFailsAndKeepsTheCode) {
    // This is a code the fake server never issued: the exchange is refused, the code stays stored
    // and no access token is written.
    writeToken("AuthorizationCode", "4/not-a-real-code");
    EXPECT_FALSE(engine()->Login());
    EXPECT_NE(log().find("Errore Login - Nessun AccessToken ritornato"), std::string::npos);
    EXPECT_EQ(tokenKey("AuthorizationCode"), "4/not-a-real-code");
    EXPECT_EQ(tokenKey("AccessToken"), "<none>");
}

TEST_F(GoogleLoginTest, NoCodeAndNoUserMeansNoLogin) {
    // With no code and no stored user there is nothing to exchange, so Login fails without
    // contacting the server and logs that Google authorisation is needed.
    EXPECT_FALSE(engine()->Login());
    EXPECT_EQ(google->requestCount(), 0u);
    EXPECT_NE(log().find("Autorizzazione Google richiesta"), std::string::npos);
}

TEST_F(GoogleLoginTest, PropertyWrites) {
    storeTokens(10);
    writeToken("Utente", kAccount);
    writeToken("TokenType", "Bearer");
    const EngineEnvironment env = environment();
    const GoogleConfig config = googleConfig();
    GoogleAuthorization auth(env, config);
    ASSERT_TRUE(auth.leggiImpostazioniLogin());
    // Clearing the access token also removes its request time, the refresh token and the user, but
    // keeps the code, the lifetime and the type.
    auth.setAccessToken("");
    for (const char* gone : {"AccessToken", "AccessTokenRequest", "RefreshToken", "Utente"})
        EXPECT_EQ(tokenKey(gone), "<none>") << gone;
    for (const char* kept : {"AuthorizationCode", "AccessTokenExpire", "TokenType"})
        EXPECT_NE(tokenKey(kept), "<none>") << kept;

    // Writing the current value writes nothing: a value changed behind the engine's back stays.
    writeToken("AccessTokenExpire", "77");
    // The value held in memory already equals 3599, so the setter skips the write and the 77 put
    // straight into the store survives.
    auth.setAccessTokenExpire("3599");
    EXPECT_EQ(tokenKey("AccessTokenExpire"), "77");
}

TEST_F(GoogleLoginTest, MalformedBaseUrlNamesTheKey) {
    // These values lack a scheme, use another scheme, lack a host or have a space in the host.
    // Each must throw with the section and key in its message.
    for (const char* bad : {"www.googleapis.com", "ftp://x/", "https://", "https://a b/"}) {
        serviceIni(dir.dir()).write("Google", "ApiBaseUrl", bad);
        try {
            googleConfig();
            ADD_FAILURE() << bad;
        } catch (const GoogleConfigError& e) {
            EXPECT_NE(std::string(e.what()).find("[Google] ApiBaseUrl"), std::string::npos)
                << e.what();
        }
    }
    // Plain http carries the tokens in clear: only to this computer.
    for (const char* key : {"ApiBaseUrl", "OAuthBaseUrl"}) {
        for (const char* clear : {"http://0.0.0.0:1/", "http://www.googleapis.com/"}) {
            serviceIni(dir.dir()).write("Google", key, clear);
            try {
                googleConfig();
                ADD_FAILURE() << key << "=" << clear;
            } catch (const GoogleConfigError& e) {
                EXPECT_NE(std::string(e.what()).find("[Google] " + std::string(key) + "=" + clear +
                                                     " is plain http to another computer"),
                          std::string::npos)
                    << e.what();
            }
        }
        serviceIni(dir.dir()).write("Google", key, "http://localhost:1/");
        EXPECT_NO_THROW(googleConfig());
    }
    // OAuthBaseUrl is set back to the fake server's address after the loop left it at localhost:1.
    serviceIni(dir.dir()).write("Google", "OAuthBaseUrl", google->baseUrl());
    serviceIni(dir.dir()).write("Google", "ApiBaseUrl", "http://127.0.0.1:1");  // a slash is added
    EXPECT_EQ(googleConfig().apiBaseUrl, "http://127.0.0.1:1/");
    serviceIni(dir.dir()).deleteKey("Google", "ApiBaseUrl");
    // Without the key, the default public address is used.
    EXPECT_EQ(googleConfig().apiBaseUrl, "https://www.googleapis.com/");
}

TEST_F(GoogleLoginTest, ACodeFromALoopbackRedirectIsExchangedWithItsRedirectAndVerifier) {
    const std::string loopback = "http://127.0.0.1:4711/";
    const std::string verifier = randomUrlSafe(48);
    // The fake server issues the code for the loopback redirect with the S256 challenge of this
    // verifier, so the exchange must send that same redirect and verifier.
    const auto issue = [&] {
        return google->oauth().issueCode(clientId(), kAccount, loopback, {},
                                         fakegoogle::kCalendarScope, pkceChallengeS256(verifier),
                                         "S256");
    };
    const EngineEnvironment env = environment();
    const GoogleConfig config = googleConfig();
    {
        GoogleAuthorization auth(env, config);
        ASSERT_TRUE(auth.leggiImpostazioniLogin());
        const std::string code = issue();
        // Given a redirect and a verifier, storeAuthorizationCode records both beside the code for
        // the exchange to send.
        auth.storeAuthorizationCode(code, loopback, verifier);
        EXPECT_EQ(tokenKey("AuthorizationRedirect"), loopback);
        EXPECT_EQ(tokenKey("CodeVerifier"), verifier);
        ASSERT_TRUE(auth.Login());
        ASSERT_EQ(google->requests().size(), 1u);
        // The loopback redirect replaces the built-in one and is URL-encoded, and code_verifier
        // follows grant_type.
        EXPECT_EQ(google->requests()[0].body, "code=" + net::URLEncode(code) +
                                                  "&client_id=" + clientId() +
                                                  "&client_secret=" + kBuiltInClientSecret +
                                                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F"
                                                  "&grant_type=authorization_code&code_verifier=" +
                                                  verifier);
    }
    // Another verifier than the request's: Google refuses, and the log says how.
    {
        GoogleAuthorization auth(env, config);
        ASSERT_TRUE(auth.leggiImpostazioniLogin());
        // Storing a new code clears the access token won by the first block. The exchange with a
        // random verifier then fails with HTTP 400, and its detail is logged.
        auth.storeAuthorizationCode(issue(), loopback, randomUrlSafe(48));
        EXPECT_EQ(tokenKey("AccessToken"), "<none>");
        EXPECT_FALSE(auth.Login());
        EXPECT_NE(log().find("Errore Login - Nessun AccessToken ritornato (HTTP 400"),
                  std::string::npos);
        EXPECT_NE(log().find("Invalid code verifier."), std::string::npos) << log();
    }
    // A code of the custom-scheme redirect drops them, and is exchanged as before.
    {
        GoogleAuthorization auth(env, config);
        ASSERT_TRUE(auth.leggiImpostazioniLogin());
        // The one-argument form removes any stored redirect and verifier, so the built-in redirect
        // is sent and no code_verifier.
        auth.storeAuthorizationCode(
            google->oauth().issueCode(clientId(), kAccount, googleConfig().redirectUri()));
        EXPECT_EQ(tokenKey("AuthorizationRedirect"), "<none>");
        EXPECT_EQ(tokenKey("CodeVerifier"), "<none>");
        EXPECT_TRUE(auth.Login());
    }
}

TEST_F(GoogleLoginTest, ASuccessTitleStoresItsCodeAndAnEmptyOneNothing) {
    storeTokens(10);
    const EngineEnvironment env = environment();
    const GoogleConfig config = googleConfig();
    GoogleAuthorization auth(env, config);
    ASSERT_TRUE(auth.leggiImpostazioniLogin());
    bool close = false;
    // A title with no code and one with an empty code both leave close false, keep the stored code
    // and access token, and log that no code was returned.
    auth.OAuth2_GoogleTasks_BrowserTitleChanged("Denied error=access_denied", close);
    auth.OAuth2_GoogleTasks_BrowserTitleChanged("success code=", close);
    EXPECT_FALSE(close);
    EXPECT_EQ(tokenKey("AuthorizationCode"), "4/used");  // the stored authorisation stays
    EXPECT_NE(tokenKey("AccessToken"), "<none>");
    EXPECT_NE(log().find("Errore Login - Nessun Authorization-Code ritornato"), std::string::npos);

    // A title carrying a code stores it, clears the access token so the next Login exchanges the
    // new code, and sets close.
    auth.OAuth2_GoogleTasks_BrowserTitleChanged("Success code=4/New", close);
    EXPECT_TRUE(close);
    EXPECT_EQ(tokenKey("AuthorizationCode"), "4/New");
    EXPECT_EQ(tokenKey("AccessToken"), "<none>");
}

TEST_F(GoogleLoginTest, AnInstallationsOwnClient) {
    const IniFile ini = serviceIni(dir.dir());
    ini.write("Google", "ClientId", "own-client.apps.googleusercontent.com");
    // An installation's own ClientId without a ClientSecret is a configuration error.
    EXPECT_THROW(googleConfig(), GoogleConfigError);  // without its secret
    ini.write("Google", "ClientSecret", "own-secret");
    const GoogleConfig config = googleConfig();
    EXPECT_EQ(config.clientId(), "own-client.apps.googleusercontent.com");
    // The fake server must know the installation's client before it can issue and exchange codes
    // for it.
    google->oauth().registerClient(config.clientId(), "own-secret");

    const EngineEnvironment env = environment();
    GoogleAuthorization auth(env, config);
    ASSERT_TRUE(auth.leggiImpostazioniLogin());
    // A secret given through the setter is ignored while the installation's own client is
    // configured, and the exchange sends own-secret.
    auth.setClientSecret("of a database, for the built-in client");
    EXPECT_EQ(auth.ClientSecret(), "own-secret");
    auth.storeAuthorizationCode(
        google->oauth().issueCode(config.clientId(), kAccount, config.redirectUri()));
    EXPECT_TRUE(auth.Login());
    EXPECT_NE(google->requests().at(0).body.find("&client_secret=own-secret&"), std::string::npos);
}

}  // namespace
}  // namespace ovag
