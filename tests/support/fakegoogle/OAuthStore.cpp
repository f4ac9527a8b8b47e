/*
 * Holds the fake OAuth server's state, which is registered clients, pending authorization codes,
 * refresh tokens and access tokens, each in a map keyed by its secret string, and runs the token
 * endpoint on it. Test hooks plant clients, codes and tokens directly, and token() exchanges a
 * code for a refresh/access pair or a refresh token for a new access token. accountOf is the check
 * that API requests use. Every public method takes mutex_; the private newAccessToken takes no
 * lock and expects its caller to hold the mutex. Access-token expiry is measured on the shared
 * FakeClock.
 */
#include "OAuthStore.h"

#include "ApiError.h"
#include "RandomIds.h"

#include <openssl/sha.h>

#include <algorithm>

namespace ovag::fakegoogle {
namespace {

std::string field(const std::multimap<std::string, std::string>& form, const std::string& name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
}

// BASE64URL(SHA256(verifier)) without padding.
std::string pkceS256(const std::string& verifier) {
    // The SHA-256 digest is encoded 8 bits in and 6 bits out. Its 32 bytes give 42 full characters
    // plus 4 bits left over, 43 characters in all, with no padding.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char byte : digest) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    // The leftover bits are shifted up to fill a final sextet, as padless Base64url does.
    if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
    return out;
}

OAuthError invalidGrant() {
    return OAuthError(400, "invalid_grant", "Bad Request");
}

}  // namespace

void OAuthStore::registerClient(const std::string& clientId, const std::string& clientSecret) {
    std::lock_guard lock(mutex_);
    clients_[clientId] = clientSecret;
}

std::string OAuthStore::issueCode(const std::string& clientId, const std::string& account,
                                  const std::string& redirectUri, const std::string& code,
                                  const std::string& scope, const std::string& challenge,
                                  const std::string& challengeMethod) {
    std::lock_guard lock(mutex_);
    // A caller-given code replaces any pending code of the same value.
    std::string value = code.empty() ? "4/0A" + randomToken(60) : code;
    codes_[value] = {clientId, account, redirectUri, scope, challenge, challengeMethod};
    return value;
}

bool OAuthStore::knowsClient(const std::string& clientId) const {
    std::lock_guard lock(mutex_);
    return clients_.count(clientId) != 0;
}

// Callers must already hold mutex_. The expiry is now plus the current lifetime in milliseconds,
// so a later setAccessTokenLifetime does not shorten tokens already issued.
std::string OAuthStore::newAccessToken(const std::string& account,
                                       const std::string& refreshToken) {
    std::string token = "ya29.a0" + randomToken(100);
    accessTokens_[token] = {account, refreshToken,
                            clock_.now() + std::chrono::milliseconds(lifetime_).count()};
    return token;
}

std::string OAuthStore::issueAccessToken(const std::string& account) {
    std::lock_guard lock(mutex_);
    // Tokens issued this way carry an empty refresh token, so they are tied to no refresh token.
    return newAccessToken(account, {});
}

std::string OAuthStore::issueRefreshToken(const std::string& clientId, const std::string& account) {
    std::lock_guard lock(mutex_);
    std::string token = "1//0" + randomToken(90);
    refreshTokens_[token] = {clientId, account, kCalendarScope};
    return token;
}

void OAuthStore::revokeAccessToken(const std::string& accessToken) {
    std::lock_guard lock(mutex_);
    accessTokens_.erase(accessToken);
}

void OAuthStore::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    refreshTokens_.erase(refreshToken);
    // Every access token minted from this refresh token is removed as well; tokens from other
    // refresh tokens stay.
    std::erase_if(accessTokens_,
                  [&](const auto& kv) { return kv.second.refreshToken == refreshToken; });
}

void OAuthStore::setAccessTokenLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(mutex_);
    lifetime_ = lifetime;
}

// The lifetime setting is kept.
void OAuthStore::clear() {
    std::lock_guard lock(mutex_);
    clients_.clear();
    codes_.clear();
    refreshTokens_.clear();
    accessTokens_.clear();
}

// Authorization codes and the lifetime setting are not saved.
nlohmann::json OAuthStore::dump() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = {{"clients", clients_}};
    auto& refresh = out["refreshTokens"] = nlohmann::json::object();
    for (const auto& [token, r] : refreshTokens_)
        refresh[token] = {{"clientId", r.clientId}, {"account", r.account}, {"scope", r.scope}};
    // Access tokens too, so that a client holding one goes on working after a restart.
    auto& access = out["accessTokens"] = nlohmann::json::object();
    for (const auto& [token, a] : accessTokens_)
        access[token] = {
            {"account", a.account}, {"refreshToken", a.refreshToken}, {"expires", a.expires}};
    return out;
}

void OAuthStore::load(const nlohmann::json& state) {
    std::lock_guard lock(mutex_);
    // "clients" and "refreshTokens" are required, and at() throws when either is missing.
    // "accessTokens" may be absent, as in state saved without it. Pending codes are left as they
    // were.
    clients_ = state.at("clients").get<std::map<std::string, std::string>>();
    refreshTokens_.clear();
    for (const auto& [token, r] : state.at("refreshTokens").items())
        refreshTokens_[token] = {r.at("clientId"), r.at("account"), r.at("scope")};
    accessTokens_.clear();
    const nlohmann::json access = state.value("accessTokens", nlohmann::json::object());
    for (const auto& [token, a] : access.items())
        accessTokens_[token] = {a.at("account"), a.at("refreshToken"),
                                a.at("expires").get<Millis>()};
}

nlohmann::json OAuthStore::token(const std::multimap<std::string, std::string>& form,
                                 const std::string& basicUser, const std::string& basicPassword) {
    std::lock_guard lock(mutex_);
    // Basic-header credentials take precedence over client_id and client_secret in the form.
    const std::string clientId = basicUser.empty() ? field(form, "client_id") : basicUser;
    const std::string secret = basicUser.empty() ? field(form, "client_secret") : basicPassword;
    const std::string grant = field(form, "grant_type");
    // The grant type is checked before the client is authenticated, so a bad grant_type gets a 400
    // even with wrong credentials.
    if (grant != "authorization_code" && grant != "refresh_token")
        throw OAuthError(400, grant.empty() ? "invalid_request" : "unsupported_grant_type",
                         grant.empty() ? "Missing required parameter: grant_type"
                                       : "Invalid grant_type: " + grant);
    const auto client = clients_.find(clientId);
    if (client == clients_.end() || client->second != secret)
        throw OAuthError(401, "invalid_client", "The OAuth client was not found.");

    // expires_in reports the lifetime in seconds and matches the expiry newAccessToken sets.
    nlohmann::json reply = {{"token_type", "Bearer"}, {"expires_in", lifetime_.count()}};
    if (grant == "authorization_code") {
        const std::string code = field(form, "code");
        if (code.empty())
            throw OAuthError(400, "invalid_request", "Missing required parameter: code");
        const auto it = codes_.find(code);
        // A code that is unknown, already used or issued to another client gives the same
        // invalid_grant.
        if (it == codes_.end() || it->second.clientId != clientId) throw invalidGrant();
        // The redirect URI is compared only when the code was issued with one.
        if (!it->second.redirectUri.empty() &&
            it->second.redirectUri != field(form, "redirect_uri"))
            throw OAuthError(400, "redirect_uri_mismatch", "Bad Request");
        if (!it->second.challenge.empty()) {
            const std::string verifier = field(form, "code_verifier");
            if (verifier.empty()) throw OAuthError(400, "invalid_grant", "Missing code verifier.");
            // Any method other than "plain" is treated as S256.
            const std::string expected =
                it->second.challengeMethod == "plain" ? verifier : pkceS256(verifier);
            if (expected != it->second.challenge)
                throw OAuthError(400, "invalid_grant", "Invalid code verifier.");
        }
        // The code is copied before it is erased, because `it` becomes invalid once erased.
        const Code used = it->second;
        codes_.erase(it);  // single use
        const std::string refresh = "1//0" + randomToken(90);
        // Each code exchange mints a new refresh token and links the new access token to it, so
        // revoking that refresh token also ends the access token.
        refreshTokens_[refresh] = {clientId, used.account, used.scope};
        reply["access_token"] = newAccessToken(used.account, refresh);
        reply["refresh_token"] = refresh;
        reply["scope"] = used.scope;
    } else {
        const std::string refresh = field(form, "refresh_token");
        if (refresh.empty())
            throw OAuthError(400, "invalid_request", "Missing required parameter: refresh_token");
        const auto it = refreshTokens_.find(refresh);
        if (it == refreshTokens_.end() || it->second.clientId != clientId) throw invalidGrant();
        // A refresh grant returns no refresh_token and leaves the old one valid.
        reply["access_token"] = newAccessToken(it->second.account, refresh);
        reply["scope"] = it->second.scope;
    }
    return reply;
}

std::optional<std::string> OAuthStore::accountOf(const std::string& accessToken) const {
    std::lock_guard lock(mutex_);
    const auto it = accessTokens_.find(accessToken);
    // A token stops working at the exact millisecond of its expiry, because the check is now >=
    // expires.
    if (it == accessTokens_.end() || clock_.now() >= it->second.expires) return std::nullopt;
    return it->second.account;
}

}  // namespace ovag::fakegoogle
