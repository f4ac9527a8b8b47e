// Google OAuth2: the stored tokens, their freshness, renewal and the code exchange.
#include <cctype>
#include <exception>

#include "base/FormatSettings.h"
#include "base/Text.h"
#include "net/HttpsRequest.h"
#include "settings/DiagnosticLog.h"
#include "sync/GoogleRequest.h"
#include "sync/GoogleTokens.h"
#include "sync/SyncGoogle.h"

namespace ovag {
namespace {

// The request time is stored as "dd/mm/yyyy hh.nn.ss" (or with ":"), whatever the process's
// own settings are.
const FormatSettings& requestTimeFormat() {
    // Built once, on first use. Its time separator is '.', so ControlloValiditaAccesstoken turns
    // the stamp's ':' into '.' before parsing, and both spellings of a stored stamp read the same.
    static const FormatSettings fs{'/', '.', "dd/mm/yyyy", "hh:nn:ss"};
    return fs;
}

// Posts `body` as a URL-encoded form to the token endpoint, split into server and path for
// HttpsPost. It returns the HTTP status and leaves the reply body in `reply`.
int postForm(const GoogleConfig& google, const std::string& body, std::string& reply) {
    net::TCoreCloudHeaders headers;
    net::AddHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
    const std::string url = google.tokenUrl();
    net::HttpsRequest http;
    return http.HttpsPost(net::ExtractServer(url), net::RemoveServer(url), headers, body, reply);
}

}  // namespace

// A non-empty token is stored together with the local time it was got, which
// ControlloValiditaAccesstoken later measures its age from. An empty one blanks the stored token,
// stamp, refresh token and user, so the next Login finds nothing to reuse.
void TSyncGoogle::setAccessToken(const std::string& value) {
    FAccessToken = value;
    if (!value.empty()) {
        ScriviChiaveIni("AccessToken", value, PCName);
        FAccessTokenRequest = dateTimeToText(localClock());
        ScriviChiaveIni("AccessTokenRequest", FAccessTokenRequest, PCName);
    } else {
        for (const char* key : {"AccessToken", "AccessTokenRequest", "RefreshToken", "Utente"})
            ScriviChiaveIni(key, "", PCName);
    }
}

// Like the setters below, it writes the settings only when the value changes. setAccessToken
// rewrites every time, because each token needs a fresh stamp.
void TSyncGoogle::setAccessTokenExpire(const std::string& value) {
    if (value == FAccessTokenExpire) return;
    FAccessTokenExpire = value;
    ScriviChiaveIni("AccessTokenExpire", value, PCName);
}

void TSyncGoogle::setAuthorizationCode(const std::string& value) {
    if (value == FAuthorizationCode) return;
    FAuthorizationCode = value;
    ScriviChiaveIni("AuthorizationCode", value, PCName);
}

void TSyncGoogle::setRefreshToken(const std::string& value) {
    if (value == FRefreshToken) return;
    FRefreshToken = value;
    ScriviChiaveIni("RefreshToken", value, PCName);
}

void TSyncGoogle::setTokenType(const std::string& value) {
    if (value == FTokenType) return;
    FTokenType = value;
    ScriviChiaveIni("TokenType", value, PCName);
}

// Kept in memory only, never written to the settings.
void TSyncGoogle::setNextPageToken(const std::string& value) {
    FNextPageToken = value;
}

// redirect_uri goes unencoded, as the same redirectUri() text that getAuthCode put in the
// authorisation URL.
int TSyncGoogle::exchangeCode(std::string& reply) {
    const std::string body = "code=" + net::URLEncode(FAuthorizationCode) +
                             "&client_id=" + net::URLEncode(FGoogle.clientId()) +
                             "&client_secret=" + net::URLEncode(FClientSecret) +
                             "&redirect_uri=" + FGoogle.redirectUri() +
                             "&grant_type=authorization_code";
    return postForm(FGoogle, body, reply);
}

// Three routes: no stored code asks the user for one; a stored access token is only checked and
// renewed; otherwise the code is exchanged for tokens.
bool TSyncGoogle::Login() {
    if (!leggiImpostazioniLogin()) return false;
    if (FAuthorizationCode.empty() && !getAuthCode()) return false;

    // Settings are saved only when access token, refresh token and code are all present.
    const auto authorised = [this] {
        if (FAccessToken.empty() || FRefreshToken.empty() || FAuthorizationCode.empty())
            return false;
        SalvaImpostazioni(false, false);
        return true;
    };
    if (!FAccessToken.empty()) return ControlloValiditaAccesstoken() && authorised();

    // Stays empty unless an exchange's reply was parsed; without it Login fails.
    std::optional<nlohmann::json> doc;
    int status = 0;
    const auto exchange = [&] {
        std::string reply;
        status = exchangeCode(reply);
        doc = parseReply(reply);
    };
    try {
        exchange();
    } catch (const std::exception& e) {
        // `status` is set only once exchangeCode returns, so 400 here means Google answered and
        // its reply could not be taken. The user is then asked for a new code, which is exchanged
        // once more. A failure of the post itself leaves `status` at 0 and is only logged.
        if (status == 400) {
            FAuthorizationCode.clear();  // in memory only: the stored key stays
            if (getAuthCode() && !FAuthorizationCode.empty()) {
                try {
                    exchange();
                } catch (const std::exception& again) {
                    ScriviLog(std::string("Errore Login - ") + again.what());
                }
            }
        } else {
            ScriviLog(std::string("Errore Login - ") + e.what());
        }
    }
    if (!doc) return false;

    struct Member {
        const char* name;
        void (TSyncGoogle::*store)(const std::string&);
        const char* message;
    };
    static const Member kMembers[] = {
        {"access_token", &TSyncGoogle::setAccessToken,
         "Errore Login - Nessun AccessToken ritornato"},
        {"refresh_token", &TSyncGoogle::setRefreshToken,
         "Errore Login - Nessun RefreshToken ritornato"},
        {"expires_in", &TSyncGoogle::setAccessTokenExpire,
         "Errore Login - Nessun ExpireIn ritornato"},
        {"token_type", &TSyncGoogle::setTokenType, "Errore Login - Nessun token_type ritornato"},
    };
    // The members are stored in this order and the first missing one stops Login. With no
    // refresh_token, for example, the new access token is already stored.
    for (const Member& m : kMembers) {
        const std::string value = textOf(*doc, m.name);
        if (value.empty()) {
            ScriviLog(m.message);
            return false;
        }
        (this->*m.store)(value);
    }
    return authorised();
}

bool TSyncGoogle::ControlloValiditaAccesstoken() {
    try {
        if (FAccessTokenRequest.empty()) leggiImpostazioniLogin();
        // A non-numeric lifetime throws and ends up in the catch below, like a malformed stamp.
        const int lifetime = textToInt(FAccessTokenExpire);
        std::string stamp = FAccessTokenRequest;
        replaceAll(stamp, ":", ".");
        const DateTime stored = textToDateTime(stamp, requestTimeFormat());
        std::int64_t elapsed =
            (localClock().totalMilliseconds() - stored.totalMilliseconds()) / 1000;
        // Taken as an absolute value, so a clock moved back also ages the token.
        if (elapsed < 0) elapsed = -elapsed;
        // Keeps a 200-second margin. With expires_in 3600 the token counts as valid until 3400
        // seconds after its stamp, and is renewed after that.
        if (lifetime - 200 - elapsed >= 0) return true;

        const std::string body = "client_id=" + net::URLEncode(FGoogle.clientId()) +
                                 "&client_secret=" + net::URLEncode(FClientSecret) +
                                 "&refresh_token=" + net::URLEncode(FRefreshToken) +
                                 "&grant_type=refresh_token";
        std::string reply;
        const int status = postForm(FGoogle, body, reply);
        const nlohmann::json doc = parseReply(reply);
        // Only a 200 reply's token is taken.
        const std::string token = status == 200 ? textOf(doc, "access_token") : "";
        if (token.empty()) {
            ScriviLog("Errore Login - Nessun AccessToken da Refresh ritornato");
            return false;
        }
        // Restamps the request time, so the next check measures from this renewal. If expires_in
        // is then missing, the new token stays stored with the old lifetime.
        setAccessToken(token);
        const std::string expires = textOf(doc, "expires_in");
        if (expires.empty()) {
            ScriviLog("Errore Login - Nessun ExpireIn da Refresh ritornato");
            return false;
        }
        setAccessTokenExpire(expires);
        return true;
    } catch (const std::exception&) {
        ScriviLog("Errore Login - Errore nel Controllo Date");
        return false;
    }
}

// Searches for "code=" without regard to case but returns the value in its own case, up to the
// next '&'. "x:/auth?code=Ab&scope=s" gives "Ab"; a redirect without "code=" gives "cancel".
std::string TSyncGoogle::codeFromRedirect(const std::string& redirect) {
    const std::size_t at = lowerAscii(redirect).find("code=");
    if (at == std::string::npos) return "cancel";
    std::string code = redirect.substr(at + 5);
    const std::size_t amp = code.find('&');
    if (amp != std::string::npos) code.erase(amp);
    return code;
}

// Waits for the browser's redirect to the custom scheme, the client id with its labels reversed. A
// new code drops the stored access token and refresh token, so Login exchanges the code afresh.
bool TSyncGoogle::getAuthCode() {
    const std::string redirect = FGoogle.redirectUri();
    const std::string url = FGoogle.authUrl() +
                            "?response_type=code&client_id=" + FGoogle.clientId() +
                            "&redirect_uri=" + redirect + "&scope=" + FGoogle.scope;
    const std::string code = codeFromRedirect(
        FInteraction->waitForAuthorisationRedirect(url, ReverseDottedName(FGoogle.clientId())));
    if (code == "cancel" || code.empty()) return false;
    setAuthorizationCode(code);
    setAccessToken("");
    ScriviIdPrimary();
    return true;
}

// Uses the out-of-band redirect: the user copies the code from Google's page and types it in.
bool TSyncGoogle::getManualAuthCode() {
    const std::string url = FGoogle.authUrl() +
                            "?response_type=code&client_id=" + FGoogle.clientId() +
                            "&redirect_uri=urn:ietf:wg:oauth:2.0:oob&scope=" + FGoogle.scope;
    const std::string code = FInteraction->askAuthorisationCode(url);
    if (code.empty()) return false;
    setAuthorizationCode(code);
    setAccessToken("");
    ScriviIdPrimary();
    return true;
}

}  // namespace ovag
