// The rules that read Google's answer to an authorisation request, and the request itself.
#include <gtest/gtest.h>

#include <set>

#include "sync/AuthorisationRequest.h"

namespace ovag {
namespace {

TEST(AuthorisationRedirect, CodeFromRedirect) {
    struct Case {
        const char* redirect;
        const char* code;
    } cases[] = {
        {"com.googleusercontent.apps.x:/auth?code=4/AbC-d&scope=x", "4/AbC-d"},  // ends at "&"
        {"scheme:/auth?CODE=4/XyZ", "4/XyZ"},  // key in any case, code in its own
        {"http://127.0.0.1:5/?state=s&Code=4/0a/B_c&scope=y", "4/0a/B_c"},  // slashes stay
        {"scheme:/auth?code=", ""},
        {"scheme:/auth?error=access_denied", "cancel"},
        {"", "cancel"},
    };
    // The cases cover a code ending at the next "&", a key matched in any case, slashes kept
    // inside the code, an empty code, and "cancel" for a redirect carrying an error or no text at
    // all.
    for (const auto& c : cases) EXPECT_EQ(codeFromRedirect(c.redirect), c.code) << c.redirect;
    // Dot-separated labels come back in reverse order; an empty label between two dots stays, so
    // "a..b" gives "b..a".
    EXPECT_EQ(ReverseDottedName("555012340987.apps.googleusercontent.com"),
              "com.googleusercontent.apps.555012340987");
    EXPECT_EQ(ReverseDottedName("a..b"), "b..a");
}

TEST(AuthorisationRedirect, CodeFromBrowserTitle) {
    struct Case {
        const char* title;
        std::optional<std::string> code;
    } cases[] = {
        {"Success code=4/AbC", "4/AbC"},
        {"success code=4/xyz", "4/xyz"},      // the prefix without regard to case
        {"SUCCESS CODE 4/Q=Z&a", "4/Q=Z&a"},  // any separator; the rest is the code as it is
        {"Success code=", ""},                // nothing after the separator
        {"Success code", ""},
        {"Denied error=access_denied", std::nullopt},
        {"Success", std::nullopt},
        {"", std::nullopt},
    };
    // A title without the success-and-code prefix gives no value, while the prefix with nothing
    // after it gives an empty code.
    for (const auto& c : cases) EXPECT_EQ(codeFromBrowserTitle(c.title), c.code) << c.title;
}

TEST(AuthorisationRedirect, ReadsARedirectOrAPastedCodeAgainstTheRequest) {
    using Kind = RedirectAnswer::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* codeOrReason;
    } cases[] = {
        {"http://127.0.0.1:8/?state=S1&code=4/0AbC&scope=x", Kind::Code, "4/0AbC"},
        {"  http://127.0.0.1:8/?code=4%2F0AbC&state=S1\r\n", Kind::Code, "4/0AbC"},  // decoded
        {"/?state=S1&code=4/X", Kind::Code, "4/X"},
        {"state=S1&code=4/X", Kind::Code, "4/X"},  // only the query
        {"4/0AbC-d_e", Kind::Code, "4/0AbC-d_e"},  // a bare code
        {"http://127.0.0.1:8/?state=S2&code=4/X", Kind::Refused, "state is not this request's"},
        {"http://127.0.0.1:8/?code=4/X", Kind::Refused, "carries no state"},
        {"http://127.0.0.1:8/?state=S1&error=access_denied", Kind::Refused,
         "Google answered error=access_denied"},
        {"http://127.0.0.1:8/?error=invalid_request&error_description=Bad+thing", Kind::Refused,
         "error=invalid_request (Bad+thing)"},
        {"/?error=x%1B%5B2J&error_description=%0Dy", Kind::Refused, "error=x?[2J (?y)"},
        {"http://127.0.0.1:8/?state=S1", Kind::Refused, "carries no code"},
        {"http://127.0.0.1:8/?state=S1&code=", Kind::Refused, "carries no code"},
        {"not a code", Kind::Unreadable, "neither"},
        {"what?", Kind::Unreadable, "neither"},
        {"http://127.0.0.1:8/", Kind::Unreadable, "neither"},
        {"", Kind::Unreadable, "neither"},
    };
    for (const auto& c : cases) {
        // Every text is read against the expected state "S1", so "S2" or a missing state is
        // refused even when a code is present.
        const RedirectAnswer r = readRedirect(c.text, "S1");
        EXPECT_EQ(r.kind, c.kind) << c.text;
        if (c.kind == Kind::Code) {
            EXPECT_EQ(r.code, c.codeOrReason) << c.text;
        } else {
            // Refusals and unreadable texts are matched on a part of their reason and must leave
            // the code empty. The escaped control characters in the error case appear as "?".
            EXPECT_NE(r.reason.find(c.codeOrReason), std::string::npos)
                << c.text << ": " << r.reason;
            EXPECT_EQ(r.code, "") << c.text;
        }
    }
}

// S256 must give the unpadded base64url of the verifier's SHA-256, 43 characters long.
TEST(AuthorisationRequest, PkceS256) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(pkceChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorisationRequest, EveryValueIsEncodedAndEveryRequestIsItsOwn) {
    GoogleConfig google;
    google.oauthBaseUrl = "http://127.0.0.1:9/";
    google.scope = "https://www.googleapis.com/auth/calendar other&scope";
    const AuthorisationRequest r = AuthorisationRequest::make(google, "http://127.0.0.1:4711/");
    // rfind at position 0 tests only the URL's prefix.
    ASSERT_EQ(r.url.rfind("http://127.0.0.1:9/o/oauth2/auth?", 0), 0u) << r.url;
    const std::string query = r.url.substr(r.url.find('?') + 1);
    // Nothing but unreserved characters and escapes inside the values.
    EXPECT_EQ(query.find_first_of(" :/?#[]@!$'()*+,;"), std::string::npos) << query;
    EXPECT_NE(query.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F"), std::string::npos);
    const std::pair<const char*, std::string> members[] = {
        {"response_type", "code"},
        {"client_id", google.clientId()},
        {"redirect_uri", "http://127.0.0.1:4711/"},
        {"scope", google.scope},
        {"state", r.state},
        {"code_challenge", pkceChallengeS256(r.codeVerifier)},
        {"code_challenge_method", "S256"},
    };
    // The expected values are the unescaped ones, so queryMember is relied on to decode what make
    // escaped.
    for (const auto& [name, value] : members) EXPECT_EQ(queryMember(r.url, name), value) << name;

    // 43 to 128 characters of the unreserved set (RFC 7636, 4.1).
    EXPECT_GE(r.codeVerifier.size(), 43u);
    EXPECT_LE(r.codeVerifier.size(), 128u);
    EXPECT_EQ(r.codeVerifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"),
              std::string::npos);
    // States and verifiers go into one set. Twenty further requests must therefore differ from
    // each other, and no state may equal a verifier; r itself is not added.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const AuthorisationRequest other = AuthorisationRequest::make(google, r.redirectUri);
        EXPECT_TRUE(seen.insert(other.state).second);
        EXPECT_TRUE(seen.insert(other.codeVerifier).second);
    }
}

}  // namespace
}  // namespace ovag
