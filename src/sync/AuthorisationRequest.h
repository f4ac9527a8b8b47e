// The authorisation request a user's browser takes to Google, and the rules that read Google's
// answer: the code in a redirect, the code in the title of the page Google shows, and whether a
// redirect answers this very request. Plain functions without I/O, shared by the daemon's
// `authorize` command and the desktop tool.
#pragma once

#include <optional>
#include <string>

#include "sync/GoogleConfig.h"

namespace ovag {

// The code carried by a redirect ("…code=XYZ&…"): "code=" is found without regard to case,
// the code keeps its letter case and ends before the first "&" (a "/" stays in it). "cancel"
// when the text holds no "code=".
std::string codeFromRedirect(const std::string& redirect);

// The code of a page title "Success code=XYZ" (the prefix without regard to case, then one
// separator character, then the code). Nothing for any other title; "" for a success title
// with nothing after its separator.
std::optional<std::string> codeFromBrowserTitle(const std::string& title);

// The value of query member `name` of a URL (after "?", up to "#"), percent-decoded; nothing
// when the URL has no such member.
std::optional<std::string> queryMember(const std::string& url, const std::string& name);

// "%2F" → "/"; a "%" without two hex digits after it stays as it is.
std::string percentDecoded(const std::string& text);

// `bytes` random bytes from the kernel as unpadded URL-safe Base64.
std::string randomUrlSafe(std::size_t bytes);
// The PKCE challenge of method S256: unpadded URL-safe Base64 of SHA-256 of `verifier`.
std::string pkceChallengeS256(const std::string& verifier);

// One authorisation request with its own `state` and PKCE verifier: a redirect is taken only
// when it carries the same state, and the code it brings is exchanged only with the verifier.
struct AuthorisationRequest {
    std::string redirectUri;
    std::string state;
    std::string codeVerifier;
    std::string url;  // Google's authorisation page with every value URL-encoded

    // A fresh request for the client and scope of `google`, redirected to `redirectUri`.
    static AuthorisationRequest make(const GoogleConfig& google, const std::string& redirectUri);
};

// What a redirect (or a text the user pasted) says about a request.
struct RedirectAnswer {
    enum class Kind {
        Code,        // `code` answers the request
        Refused,     // Google refused, or the redirect does not answer this request: `reason`
        Unreadable,  // neither a redirect nor a code: `reason`
    };
    Kind kind = Kind::Unreadable;
    std::string code;
    std::string reason;
};

// Reads `text`: a redirect URL (or its query: any text holding "code=", "state=" or "error=")
// must carry `expectedState` and no "error="; a bare code (letters, digits, "-._~/") is taken
// as it is, the PKCE verifier still binding it to the request at the exchange.
RedirectAnswer readRedirect(const std::string& text, const std::string& expectedState);

}  // namespace ovag
