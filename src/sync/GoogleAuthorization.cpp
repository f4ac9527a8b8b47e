/*
 * Keeps this computer's Google OAuth2 tokens in FTokens and mirrors each change into
 * SyncGoogle.ini through writeKey, except during a dry run. Login reloads the stored tokens and
 * asks the user for a code when none is held. It then either judges the stored access token's age,
 * refreshing it near expiry, or exchanges the code at the token endpoint through postForm. A
 * refresh refused with invalid_grant, or any failed renewal after Google refused a token, sets
 * FRenewalRefused, and renewAfterRefusal stops trying from then on. getAuthCode calls
 * ScriviIdPrimary, which calls Login, so a Login that asks for a code re-enters Login before it
 * continues.
 */
#include "sync/GoogleAuthorization.h"

#include <exception>
#include <optional>

#include "base/FormatSettings.h"
#include "base/Text.h"
#include "net/HttpsRequest.h"
#include "sync/AuthorisationRequest.h"
#include "sync/GoogleCalendar.h"
#include "sync/GoogleRequest.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

// The request time is stored as "dd/mm/yyyy hh.nn.ss" (or with ":"), whatever the process's
// own settings are.
const FormatSettings& requestTimeFormat() {
    // Function-local static: it is built once, on first use, and shared by every parse of the
    // request time.
    static const FormatSettings fs{'/', '.', "dd/mm/yyyy", "hh:nn:ss"};
    return fs;
}

}  // namespace

// Only references to env and google are kept, so both must outlive this object; the client secret
// starts as the configuration's.
GoogleAuthorization::GoogleAuthorization(const EngineEnvironment& env, const GoogleConfig& google)
    : FEnv(env), FGoogle(google), FClientSecret(google.clientSecret) {}

void GoogleAuthorization::writeKey(const char* key, const std::string& value) {
    // A dry run keeps a renewed token for itself: SyncGoogle.ini stays as it is.
    if (FEnv.dryRun()) return;
    ScriviChiaveIni(FEnv.applicationDirectory, key, value, FEnv.computerName);
}

bool GoogleAuthorization::leggiImpostazioniLogin() {
    // Resetting the secret undoes any earlier setClientSecret, so a database's secret must be set
    // after each reload.
    FClientSecret = FGoogle.clientSecret;
    return readGoogleTokens(FEnv.applicationDirectory, FEnv.computerName, FTokens);
}

void GoogleAuthorization::setClientSecret(const std::string& secret) {
    // Example: an empty secret gives the configuration's; "x" with ownClientId set also gives the
    // configuration's; "x" with ownClientId empty gives "x".
    FClientSecret = secret.empty() || !FGoogle.ownClientId.empty() ? FGoogle.clientSecret : secret;
}

void GoogleAuthorization::setAccessToken(const std::string& value) {
    // Only AccessToken changes in memory on the clearing path; the other keys are emptied in the
    // file alone.
    FTokens.AccessToken = value;
    if (!value.empty()) {
        writeKey("AccessToken", value);
        // The local request time is what ControlloValiditaAccesstoken later measures the token's
        // age from; it is written even when unchanged.
        FTokens.AccessTokenRequest = dateTimeToText(FEnv.localNow());
        writeKey("AccessTokenRequest", FTokens.AccessTokenRequest);
    } else {
        for (const char* key : {"AccessToken", "AccessTokenRequest", "RefreshToken", "Utente"})
            writeKey(key, "");
    }
}

void GoogleAuthorization::keep(std::string& field, const char* key, const std::string& value) {
    // An equal value costs no file write, for instance a refresh that returns the same expires_in.
    if (value == field) return;
    field = value;
    writeKey(key, value);
}

void GoogleAuthorization::setAccessTokenExpire(const std::string& value) {
    keep(FTokens.AccessTokenExpire, "AccessTokenExpire", value);
}

void GoogleAuthorization::setAuthorizationCode(const std::string& value) {
    keep(FTokens.AuthorizationCode, "AuthorizationCode", value);
}

void GoogleAuthorization::setRefreshToken(const std::string& value) {
    keep(FTokens.RefreshToken, "RefreshToken", value);
}

void GoogleAuthorization::setTokenType(const std::string& value) {
    keep(FTokens.TokenType, "TokenType", value);
}

int GoogleAuthorization::postForm(const std::string& body, std::string& reply) {
    net::TCoreCloudHeaders headers;
    net::AddHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
    const std::string url = FGoogle.tokenUrl();
    net::HttpsRequest http;
    // The token URL is split into server and path; the status comes back unchanged, and callers
    // catch whatever the request throws.
    return http.HttpsPost(net::ExtractServer(url), net::RemoveServer(url), headers, body, reply);
}

int GoogleAuthorization::exchangeCode(std::string& reply) {
    // A code is exchanged naming the redirect it was issued for: the custom scheme unless it
    // came through a loopback redirect, which also bound it to a PKCE verifier.
    const std::string redirect = FTokens.AuthorizationRedirect.empty()
                                     ? FGoogle.redirectUri()
                                     : net::URLEncode(FTokens.AuthorizationRedirect);
    // Every part is URL-encoded here except the redirect, which goes in as chosen above.
    std::string body = "code=" + net::URLEncode(FTokens.AuthorizationCode) +
                       "&client_id=" + net::URLEncode(FGoogle.clientId()) +
                       "&client_secret=" + net::URLEncode(FClientSecret) +
                       "&redirect_uri=" + redirect + "&grant_type=authorization_code";
    // The verifier goes only with a code stored together with one.
    if (!FTokens.CodeVerifier.empty())
        body += "&code_verifier=" + net::URLEncode(FTokens.CodeVerifier);
    return postForm(body, reply);
}

bool GoogleAuthorization::Login(const std::function<void()>& afterLogin) {
    // Every Login starts from a reload, which also puts back the configuration's client secret.
    if (!leggiImpostazioniLogin()) return false;
    if (FTokens.AuthorizationCode.empty() && !getAuthCode()) return false;

    // afterLogin runs only when the access token, refresh token and code are all held.
    const auto authorised = [&] {
        if (FTokens.AccessToken.empty() || FTokens.RefreshToken.empty() ||
            FTokens.AuthorizationCode.empty())
            return false;
        if (afterLogin) afterLogin();
        return true;
    };
    // A held access token is never exchanged again: it is checked for age and refreshed when
    // stale.
    if (!FTokens.AccessToken.empty()) return ControlloValiditaAccesstoken() && authorised();

    if (FEnv.dryRun()) {
        // An authorisation code can be exchanged once: a dry run must not use it up.
        FEnv.log(
            "Errore Login - prova senza modifiche: nessun token di accesso memorizzato (il codice "
            "di autorizzazione si scambia una volta sola: eseguire prima un passaggio)");
        return false;
    }
    std::optional<nlohmann::json> doc;
    int status = 0;
    // status is set before parseReply, so a reply that does not parse is caught with its real
    // status; a request that throws leaves status 0.
    const auto exchange = [&] {
        std::string reply;
        status = exchangeCode(reply);
        doc = parseReply(reply);
    };
    try {
        exchange();
    } catch (const std::exception& e) {
        // A 400 is taken as a refused code: the user is asked once for a new one and the exchange
        // is tried once more, while any other failure is only logged.
        if (status == 400) {
            FTokens.AuthorizationCode.clear();  // in memory only: the stored key stays
            if (getAuthCode() && !FTokens.AuthorizationCode.empty()) {
                try {
                    exchange();
                } catch (const std::exception& again) {
                    FEnv.log(std::string("Errore Login - ") + again.what());
                }
            }
        } else {
            FEnv.log(std::string("Errore Login - ") + e.what());
        }
    }
    // No parsed reply means every attempt failed; a first 400 whose new code was not obtained is
    // not logged.
    if (!doc) return false;

    // Each required reply member, the setter that stores and writes it, and the message logged
    // when it is missing.
    struct Member {
        const char* name;
        void (GoogleAuthorization::*store)(const std::string&);
        const char* message;
    };
    static const Member kMembers[] = {
        {"access_token", &GoogleAuthorization::setAccessToken,
         "Errore Login - Nessun AccessToken ritornato"},
        {"refresh_token", &GoogleAuthorization::setRefreshToken,
         "Errore Login - Nessun RefreshToken ritornato"},
        {"expires_in", &GoogleAuthorization::setAccessTokenExpire,
         "Errore Login - Nessun ExpireIn ritornato"},
        {"token_type", &GoogleAuthorization::setTokenType,
         "Errore Login - Nessun token_type ritornato"},
    };
    // Members are stored in table order, so a reply without expires_in still leaves the new access
    // and refresh tokens stored and written.
    for (const Member& m : kMembers) {
        const std::string value = textOf(*doc, m.name);
        if (value.empty()) {
            // Google's refusal (invalid_grant, redirect_uri_mismatch…) says what to mend.
            FEnv.log(hasError(*doc) ? std::string(m.message) + " (HTTP " + std::to_string(status) +
                                          " " + compactReply(doc->dump()) + ")"
                                    : std::string(m.message));
            return false;
        }
        (this->*m.store)(value);
    }
    // The code is still held, since the exchange does not clear it.
    return authorised();
}

bool GoogleAuthorization::ControlloValiditaAccesstoken() {
    try {
        // The tokens are reloaded when no request time is held.
        if (FTokens.AccessTokenRequest.empty()) leggiImpostazioniLogin();
        // A lifetime or stamp that does not parse throws, and is reported as a failed date check
        // without any renewal.
        const int lifetime = textToInt(FTokens.AccessTokenExpire);
        std::string stamp = FTokens.AccessTokenRequest;
        // The stamp ends up with dots in its time whether it was stored with ':' or '.'.
        replaceAll(stamp, ":", ".");
        // The request time is stored as local time; the age is judged in UTC, so that the hour
        // the clocks go back does not make an expired token look fresh.
        const DateTime stored = LocalToUTC(textToDateTime(stamp, requestTimeFormat()));
        std::int64_t elapsed =
            (FEnv.utcNow().totalMilliseconds() - stored.totalMilliseconds()) / 1000;
        // The age is taken as absolute, so a stamp that lies ahead counts as old by the same
        // amount.
        if (elapsed < 0) elapsed = -elapsed;
        // Fresh means at least 200 s of lifetime left: with expires_in 3600, a token requested
        // 3400 s ago passes (0 left), and one requested 3401 s ago is renewed.
        if (lifetime - 200 - elapsed >= 0) return true;
    } catch (const std::exception&) {
        FEnv.log("Errore Login - Errore nel Controllo Date");
        return false;
    }
    return refresh();
}

bool GoogleAuthorization::refresh() {
    // The client secret used is the one currently set, which may be a database's.
    const std::string body = "client_id=" + net::URLEncode(FGoogle.clientId()) +
                             "&client_secret=" + net::URLEncode(FClientSecret) +
                             "&refresh_token=" + net::URLEncode(FTokens.RefreshToken) +
                             "&grant_type=refresh_token";
    std::string reply;
    int status = 0;
    try {
        status = postForm(body, reply);
    } catch (const std::exception& e) {
        FEnv.log(std::string("Errore Login - rinnovo dell'accesso non riuscito: ") + e.what());
        return false;
    }
    // Parsed with exceptions off, so an unreadable body gives a discarded value instead of
    // throwing.
    const nlohmann::json doc = nlohmann::json::parse(reply, nullptr, false);
    // A token is read only from a 200 reply; any other status is logged with the reply.
    const std::string token = status == 200 ? textOf(doc, "access_token") : "";
    if (token.empty()) {
        FEnv.log("Errore Login - Nessun AccessToken da Refresh ritornato (HTTP " +
                 std::to_string(status) + " " + compactReply(reply) + ")");
        if (textOf(doc, "error") == "invalid_grant") {
            // The authorisation was withdrawn (or has lapsed): only a new one helps.
            FEnv.log(
                "Errore Login - l'autorizzazione di Google non vale piu': autorizzare di nuovo "
                "questo computer (OVAgGoogleSvc authorize)");
            // From here on renewAfterRefusal returns false without asking Google.
            FRenewalRefused = true;
        }
        return false;
    }
    // The new token and its request time are stored before expires_in is checked, so a reply
    // without it leaves the new token with the old lifetime.
    setAccessToken(token);
    const std::string expires = textOf(doc, "expires_in");
    if (expires.empty()) {
        FEnv.log("Errore Login - Nessun ExpireIn da Refresh ritornato");
        return false;
    }
    setAccessTokenExpire(expires);
    return true;
}

bool GoogleAuthorization::renewAfterRefusal() {
    // Once a renewal is refused, every later call returns false for this object's life.
    if (FRenewalRefused) return false;
    if (refresh()) {
        FEnv.log("Accesso rifiutato da Google prima della sua scadenza: rinnovato");
        return true;
    }
    // Any failed renewal here, not only invalid_grant, stops further tries.
    FRenewalRefused = true;
    FEnv.log(
        "Errore Login - Google ha rifiutato l'accesso e il suo rinnovo: autorizzare di nuovo "
        "questo computer (OVAgGoogleSvc authorize)");
    return false;
}

TokenRenewal GoogleAuthorization::renewal() {
    // The callback captures this, so it must not outlive this object.
    return [this] { return renewAfterRefusal(); };
}

void GoogleAuthorization::storeAuthorizationCode(const std::string& code,
                                                 const std::string& redirect,
                                                 const std::string& verifier) {
    // The redirect and verifier first: a pass of another process that meets the new code
    // already finds what its exchange needs.
    keep(FTokens.AuthorizationRedirect, "AuthorizationRedirect", redirect);
    keep(FTokens.CodeVerifier, "CodeVerifier", verifier);
    setAuthorizationCode(code);
    // Emptying the access token also writes the refresh token, request time and account empty, so
    // the next Login exchanges the new code instead of refreshing.
    setAccessToken("");
}

void GoogleAuthorization::OAuth2_GoogleTasks_BrowserTitleChanged(const std::string& title,
                                                                 bool& closePage) {
    const std::optional<std::string> code = codeFromBrowserTitle(title);
    // A title that carries no result leaves the page open and changes nothing.
    if (!code) return;
    // An empty code would clear the stored one and stop every pass: it is only logged.
    if (code->empty()) {
        FEnv.log("Errore Login - Nessun Authorization-Code ritornato");
        return;
    }
    // The embedded page uses the custom scheme, so no redirect or verifier is stored.
    storeAuthorizationCode(*code);
    closePage = true;
}

bool GoogleAuthorization::getAuthCode() {
    const std::string redirect = FGoogle.redirectUri();
    // The scope and the redirect go in as the configuration gives them, without encoding here.
    const std::string url = FGoogle.authUrl() +
                            "?response_type=code&client_id=" + FGoogle.clientId() +
                            "&redirect_uri=" + redirect + "&scope=" + FGoogle.scope;
    const std::string code = codeFromRedirect(
        FEnv.interaction->waitForAuthorisationRedirect(url, ReverseDottedName(FGoogle.clientId())));
    // A cancel or an empty code leaves the stored tokens untouched.
    if (code == "cancel" || code.empty()) return false;
    storeAuthorizationCode(code);
    // ScriviIdPrimary's Login uses the code just stored; a failure there does not change this
    // result.
    ScriviIdPrimary();
    return true;
}

bool GoogleAuthorization::getManualAuthCode() {
    const std::string url = FGoogle.authUrl() +
                            "?response_type=code&client_id=" + FGoogle.clientId() +
                            "&redirect_uri=urn:ietf:wg:oauth:2.0:oob&scope=" + FGoogle.scope;
    const std::string code = FEnv.interaction->askAuthorisationCode(url);
    if (code.empty()) return false;
    storeAuthorizationCode(code);
    ScriviIdPrimary();
    return true;
}

void GoogleAuthorization::ScriviIdPrimary() {
    // No account is recorded without a usable token.
    if (!Login()) return;
    try {
        const GoogleReply r =
            GoogleRequest(FEnv, FGoogle, FTokens.AccessToken, renewal())
                .get("calendar/v3/users/me/calendarList?fields=items(id%2Cprimary)");
        const nlohmann::json reply = parseReply(r.body);
        const auto items = reply.find("items");
        if (items == reply.end() || !items->is_array()) return;
        for (const auto& entry : *items) {
            const auto primary = entry.find("primary");
            // Only an entry whose primary is a boolean true counts, and the first such entry is
            // the one recorded.
            if (primary == entry.end() || !primary->is_boolean() || !primary->get<bool>()) continue;
            // dequoted strips surrounding double quotes and turns doubled inner quotes into single
            // ones.
            FTokens.Utente = dequoted(textOf(entry, "id"));
            writeKey("Utente", FTokens.Utente);
            return;
        }
    } catch (const std::exception&) {
        // Recording the primary calendar is a convenience: a failure changes nothing.
    }
}

}  // namespace ovag
