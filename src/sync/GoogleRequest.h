// Requests to the Google Calendar API in the engine's form: headers Authorization
// ("Bearer " + token + CR LF) and Content-Type "application/json", on the configured base URL.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace ovag {

struct GoogleConfig;
struct EngineEnvironment;

struct GoogleReply {
    int status = 0;
    std::string body;
    std::optional<std::chrono::seconds> retryAfter;  // the reply's Retry-After, if any
};

// Whether Google's answer says "later": 429, 500, 502, 503, 504, or a 403 for a rate limit.
bool askedToWait(const GoogleReply& reply);

// Renews the access token after Google refused it (401); true when a new one is held.
using TokenRenewal = std::function<bool()>;

class GoogleRequest {
  public:
    // `accessToken` is read at every request. With `renew`, a request Google answers 401 (a
    // token revoked or expired early) is sent once more after a successful renewal. Requests
    // keep the pace of `env`, and one that fails for a while (see RequestPace.h) is sent again
    // with a log line on `env`; at a stop, a read is given up and no request is repeated.
    GoogleRequest(const EngineEnvironment& env, const GoogleConfig& config,
                  const std::string& accessToken, TokenRenewal renew = {})
        : FEnv(env), FConfig(config), FToken(accessToken), FRenew(std::move(renew)) {}

    // `path` is relative to the API base URL ("calendar/v3/…", query included). A transport
    // failure (after the last repeat) raises net::TransportError.
    GoogleReply get(const std::string& path) const;
    GoogleReply post(const std::string& path, const std::string& body) const;
    GoogleReply patch(const std::string& path, const std::string& body) const;
    GoogleReply del(const std::string& path) const;

  private:
    GoogleReply send(const char* method, const std::string& path, const std::string* body) const;
    GoogleReply sendOnce(const char* method, const std::string& path,
                         const std::string* body) const;
    GoogleReply sendRenewing(const char* method, const std::string& path,
                             const std::string* body) const;

    const EngineEnvironment& FEnv;
    const GoogleConfig& FConfig;
    const std::string& FToken;
    TokenRenewal FRenew;
};

// A calendar or event id placed in a path: every byte outside the unreserved characters
// (letters, digits, "-", ".", "_", "~") and "@" is percent-encoded, so an id can never end the
// path, add a query or climb a level.
std::string pathId(const std::string& id);
// Whether `id` can name an event in a path: not empty, "." or "..", which would name the
// calendar itself or its parent.
bool usableEventId(const std::string& id);
// A new event id chosen here: 26 characters of base32hex (a-v, 0-9), the time in milliseconds
// and 85 random bits, so that ids chosen later sort later. Naming it in an insert makes the
// insert idempotent: sent twice, the second answer is 409.
std::string newEventId();
// Whether Google accepts `id` as an id chosen by its client: 5 to 1024 characters of base32hex.
bool isClientEventId(const std::string& id);

// Parses a reply; raises std::runtime_error for a text that is not JSON.
nlohmann::json parseReply(const std::string& body);
// A reply as compact JSON text in the order it was received (for the log).
std::string compactReply(const std::string& body);
// True when the reply carries a non-empty "error" member.
bool hasError(const nlohmann::json& reply);
// The text of a string member, "" when absent or not a string.
std::string textOf(const nlohmann::json& obj, const char* name);

}  // namespace ovag
