/*
 * Builds a PKCE authorization-code request and reads the answer that comes back. make draws a
 * random state and code verifier, derives the S256 challenge and puts them into the URL.
 * readRedirect trims the pasted text and decides whether it is a redirect or a bare code. A
 * redirect is then checked in this order: an error member, the state, and finally the code. The
 * code is taken by codeFromRedirect and percent-decoded. queryMember decodes both member names and
 * values through percentDecoded.
 */
#include "sync/AuthorisationRequest.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "base/Encoding.h"
#include "base/Text.h"
#include "net/HttpsRequest.h"

namespace ovag {
namespace {

// Base64 to its URL-safe form. Example: "a+b/==" becomes "a-b_".
std::string urlSafe(std::string base64) {
    for (char& c : base64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!base64.empty() && base64.back() == '=') base64.pop_back();
    return base64;
}

// Gives -1 for a non-hex character; callers test for >= 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text made only of whitespace gives "". Example: "  x\r\n" gives "x".
std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A text from a redirect made fit for a terminal and a log line: a local process can send
// anything to the listener, escape sequences included.
std::string printable(const std::string& text) {
    // Bytes from 0x80 up are kept, so UTF-8 text passes through unchanged.
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

}  // namespace

std::string codeFromRedirect(const std::string& redirect) {
    // Lower case is used only to find "code=". The code itself is cut from the original text, so
    // its case is kept; 5 is the length of "code=".
    const std::size_t at = lowerAscii(redirect).find("code=");
    // "cancel" marks that no code was found; readRedirect treats it as a refusal.
    if (at == std::string::npos) return "cancel";
    std::string code = redirect.substr(at + 5);
    const std::size_t amp = code.find('&');
    if (amp != std::string::npos) code.erase(amp);
    return code;
}

std::optional<std::string> codeFromBrowserTitle(const std::string& title) {
    static const std::string prefix = "success code";
    // A title shorter than the prefix gives a shorter substring, which never matches. Example:
    // "Success code=4/abc" has a 12-character prefix, then '=' is skipped, so the code is "4/abc".
    if (lowerAscii(title.substr(0, prefix.size())) != prefix) return std::nullopt;
    // The code starts at the 14th character: after the prefix and one separator.
    return title.size() > prefix.size() + 1 ? title.substr(prefix.size() + 1) : std::string();
}

std::string percentDecoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs two hex digits inside the text. Example: "a%2Fb" gives "a/b", while "%zz" and a
        // trailing "%2" stay as they are.
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Together with the loop's ++i, this steps past both digits.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> queryMember(const std::string& url, const std::string& name) {
    const std::size_t mark = url.find('?');
    // Without a '?', the whole text is taken as the query, so a pasted query alone also works.
    std::string query = mark == std::string::npos ? url : url.substr(mark + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string::npos) query.erase(hash);
    std::size_t start = 0;
    // The loop ends when start passes the end. An empty query is still read as one empty member.
    // Example: "a=1&b" gives the members "a=1" and "b".
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string member = query.substr(start, end - start);
        const std::size_t eq = member.find('=');
        // A member without '=' is its whole text as a name, with the value "".
        if (percentDecoded(member.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : percentDecoded(member.substr(eq + 1));
        start = end + 1;
    }
    return std::nullopt;
}

std::string randomUrlSafe(std::size_t bytes) {
    std::string raw(bytes, '\0');
    // RAND_bytes reports success with 1; anything else throws rather than returning weak bytes.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("no random bytes from the system");
    // Lengths are multiples of 3, so no padding is added. 24 bytes give 32 characters and 48 give
    // 64.
    return urlSafe(base64Encode(raw));
}

std::string pkceChallengeS256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The 32-byte digest gives 44 Base64 characters; urlSafe strips one '=', leaving 43.
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return urlSafe(base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest)));
}

AuthorisationRequest AuthorisationRequest::make(const GoogleConfig& google,
                                                const std::string& redirectUri) {
    AuthorisationRequest r;
    r.redirectUri = redirectUri;
    // The state must come back unchanged in the redirect for readRedirect to accept it.
    r.state = randomUrlSafe(24);
    r.codeVerifier = randomUrlSafe(48);  // 64 characters; 43 to 128 are allowed
    r.url = google.authUrl() +
            "?response_type=code&client_id=" + net::URLEncode(google.clientId()) +
            "&redirect_uri=" + net::URLEncode(redirectUri) +
            "&scope=" + net::URLEncode(google.scope) + "&state=" + net::URLEncode(r.state) +
            "&code_challenge=" + net::URLEncode(pkceChallengeS256(r.codeVerifier)) +
            "&code_challenge_method=S256";
    return r;
}

RedirectAnswer readRedirect(const std::string& text, const std::string& expectedState) {
    using Kind = RedirectAnswer::Kind;
    const std::string t = trimmed(text);
    const std::string lower = lowerAscii(t);
    // Any of the three members marks a redirect; the test is done in lower case.
    const bool isRedirect = lower.find("code=") != std::string::npos ||
                            lower.find("error=") != std::string::npos ||
                            lower.find("state=") != std::string::npos;
    if (!isRedirect) {
        // A code is made of the characters a URL carries unencoded.
        static const char* const kCodeCharacters =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/";
        // An empty text, or one with any character outside the set, is unreadable.
        if (t.empty() || t.find_first_not_of(kCodeCharacters) != std::string::npos)
            return {Kind::Unreadable, {}, "neither the address the browser ended on nor a code"};
        return {Kind::Code, t, {}};
    }
    // The error is checked before the state, so Google's refusal is reported even when the state
    // is missing.
    if (const auto error = queryMember(t, "error")) {
        std::string reason = "Google answered error=" + printable(*error);
        if (const auto about = queryMember(t, "error_description"))
            reason += " (" + printable(*about) + ")";
        return {Kind::Refused, {}, reason};
    }
    const auto state = queryMember(t, "state");
    if (!state)
        return {
            Kind::Refused, {}, "the redirect carries no state: it does not answer this request"};
    if (*state != expectedState)
        return {Kind::Refused,
                {},
                "the redirect's state is not this request's: it does not answer this request"};
    // The code is cut from the whole text by codeFromRedirect, not by queryMember, and is decoded
    // only at the end.
    const std::string code = codeFromRedirect(t);
    // "cancel" means there is no "code=" at all; "" comes from a text such as "code=&".
    if (code == "cancel" || code.empty())
        return {Kind::Refused, {}, "the redirect carries no code"};
    return {Kind::Code, percentDecoded(code), {}};
}

}  // namespace ovag
