// The fake over real HTTP: OAuth grants, bearer checks, routing of encoded ids, the request log,
// injected faults and connection counts.
#include "FakeGoogleServer.h"
#include "FormCoding.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <regex>

namespace ovag::fakegoogle::test {
namespace {

using nlohmann::json;

// Expects a response to be present; the tests assert status first where a reply may be missing.
json bodyOf(const httplib::Result& r) {
    return json::parse(r->body);
}

class ServerTest : public ::testing::Test {
  protected:
    // With keep-alive off, every request through this client opens its own TCP connection. The
    // connection-count test relies on this when it expects two requests to make two connections.
    ServerTest() { client.set_keep_alive(false); }

    httplib::Headers bearer(const std::string& token) {
        return {{"Authorization", "Bearer " + token}};
    }
    // Any method other than GET, DELETE or PATCH is sent as POST.
    httplib::Result api(const std::string& method, const std::string& path,
                        const std::string& token, const std::string& body = {}) {
        const auto h = bearer(token);
        if (method == "GET") return client.Get(path.c_str(), h);
        if (method == "DELETE") return client.Delete(path.c_str(), h, body, "application/json");
        if (method == "PATCH") return client.Patch(path.c_str(), h, body, "application/json");
        return client.Post(path.c_str(), h, body, "application/json");
    }
    httplib::Result token(const std::string& form) {
        return client.Post("/o/oauth2/token", form, "application/x-www-form-urlencoded");
    }
    // Credentials come from the server's own options, so grants through this form always name the
    // configured client.
    std::string clientForm() const {
        return "client_id=" + server.options().clientId +
               "&client_secret=" + server.options().clientSecret;
    }

    // server is declared before client on purpose: members are built in declaration order, so
    // server.port() is valid when client is initialised.
    FakeGoogleServer server;
    httplib::Client client{"127.0.0.1", server.port()};
};

TEST_F(ServerTest, CodeAndRefreshGrantsGiveTokensUntilRevoked) {
    // The code is issued directly, which skips the browser step that the redirect test covers.
    const std::string code =
        server.oauth().issueCode(server.options().clientId, "user@example.com");
    EXPECT_EQ(code.rfind("4/", 0), 0u);

    const auto first = token("grant_type=authorization_code&code=" + code + "&" + clientForm() +
                             "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 200) << first->body;
    const json granted = bodyOf(first);
    // expires_in is 3599 seconds; the bearer test advances the clock by exactly that much to
    // expire a token.
    EXPECT_EQ(granted.at("expires_in"), 3599);
    EXPECT_EQ(granted.at("token_type"), "Bearer");
    EXPECT_EQ(granted.at("scope"), "https://www.googleapis.com/auth/calendar");
    const std::string refresh = granted.at("refresh_token");
    EXPECT_EQ(api("GET", "/calendar/v3/users/me/calendarList", granted.at("access_token"))->status,
              200);

    // A code works only once; reusing it gives invalid_grant.
    const auto reused = token("grant_type=authorization_code&code=" + code + "&" + clientForm());
    EXPECT_EQ(reused->status, 400);
    EXPECT_EQ(bodyOf(reused),
              (json{{"error", "invalid_grant"}, {"error_description", "Bad Request"}}));

    // A valid refresh token with the wrong client secret is refused as invalid_client with 401,
    // not as a bad grant.
    const auto wrongSecret =
        token("grant_type=refresh_token&refresh_token=" + refresh +
              "&client_id=" + server.options().clientId + "&client_secret=nope");
    EXPECT_EQ(wrongSecret->status, 401);
    EXPECT_EQ(bodyOf(wrongSecret),
              (json{{"error", "invalid_client"},
                    {"error_description", "The OAuth client was not found."}}));

    const auto refreshed =
        token("grant_type=refresh_token&refresh_token=" + refresh + "&" + clientForm());
    ASSERT_EQ(refreshed->status, 200);
    // A refresh grant returns a new access token but no new refresh token.
    EXPECT_FALSE(bodyOf(refreshed).contains("refresh_token"));
    const std::string access = bodyOf(refreshed).at("access_token");
    EXPECT_EQ(api("GET", "/calendar/v3/users/me/calendarList", access)->status, 200);

    // Revoking the refresh token also invalidates the access tokens already issued from it.
    server.oauth().revokeRefreshToken(refresh);
    const auto revoked =
        token("grant_type=refresh_token&refresh_token=" + refresh + "&" + clientForm());
    EXPECT_EQ(revoked->status, 400);
    EXPECT_EQ(bodyOf(revoked).at("error"), "invalid_grant");
    EXPECT_EQ(api("GET", "/calendar/v3/users/me/calendarList", access)->status, 401)
        << "access tokens of a revoked grant stop working";
}

TEST_F(ServerTest, ExpiredMissingOrUnknownBearerIs401) {
    const std::string access = server.accessToken();
    const std::string path = "/calendar/v3/calendars/primary/events";
    ASSERT_EQ(api("GET", path, access)->status, 200);
    // After exactly 3599 seconds the token counts as expired, so expiry takes effect no later than
    // that second.
    server.clock().advance(std::chrono::seconds(3599));
    const auto expired = api("GET", path, access);
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(bodyOf(expired),
              json::parse(R"({"error":{"errors":[{"domain":"global","reason":"authError",
        "message":"Invalid Credentials","locationType":"header","location":"Authorization"}],
        "code":401,"message":"Invalid Credentials"}})"));
    EXPECT_EQ(api("GET", path, "ya29.unknown")->status, 401);
    // Without an Authorization header the answer is still 401, but its reason is required instead
    // of authError.
    const auto missing = client.Get(path.c_str());
    EXPECT_EQ(missing->status, 401);
    EXPECT_EQ(bodyOf(missing)["error"]["errors"][0]["reason"], "required");
}

TEST_F(ServerTest, BrowserStepRedirectsWithACodeThatTheTokenEndpointTakes) {
    const std::string request =
        "/o/oauth2/auth?response_type=code&client_id=fake-client-id.apps.googleusercontent.com"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb&state=xyz&scope=https%3A%2F%2Fwww."
        "googleapis.com%2Fauth%2Fcalendar";
    // PKCE, the example of RFC 7636 appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string challenge =
        "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
    // The code of a redirect as Google writes it: state first, then code and scope as they are.
    const auto codeOf = [&](const std::string& target) {
        const auto page = client.Get(target.c_str());
        EXPECT_EQ(page->status, 302);
        std::smatch m;
        const std::string location = page->get_header_value("Location");
        EXPECT_TRUE(std::regex_match(
            location, m,
            std::regex(R"(http://127\.0\.0\.1:9/cb\?state=xyz&code=(4/[A-Za-z0-9_-]+)&scope=)"
                       R"(https://www\.googleapis\.com/auth/calendar)")))
            << location;
        return m.size() > 1 ? m[1].str() : std::string();
    };
    const std::string redirect = "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcb";
    const std::string plain = codeOf(request);
    // A code from the plain request is tied to that request's redirect_uri; a different one gives
    // redirect_uri_mismatch.
    const auto wrongRedirect = token("grant_type=authorization_code&code=" + plain + "&" +
                                     clientForm() + "&redirect_uri=http%3A%2F%2Fother");
    EXPECT_EQ(wrongRedirect->status, 400);
    EXPECT_EQ(bodyOf(wrongRedirect)["error"], "redirect_uri_mismatch");

    // This code is bound to the challenge, so exchanging it needs the matching code_verifier.
    const std::string bound = codeOf(request + challenge);
    const auto exchange = [&](const std::string& more) {
        return token("grant_type=authorization_code&code=" + bound + "&" + clientForm() + redirect +
                     more);
    };
    // Both refusals, the missing verifier and the altered verifier, leave the code usable, because
    // the correct exchange afterwards still succeeds.
    for (const std::string& wrong : {std::string(), "&code_verifier=" + verifier + "x"}) {
        const auto refused = exchange(wrong);
        EXPECT_EQ(refused->status, 400);
        EXPECT_EQ(bodyOf(refused)["error"], "invalid_grant") << wrong;
    }
    EXPECT_EQ(exchange("&code_verifier=" + verifier)->status, 200);

    // The user declines: Google redirects with the error, and issues nothing.
    server.setConsent(false);
    const auto declined = client.Get(request.c_str());
    EXPECT_EQ(declined->status, 302);
    EXPECT_EQ(declined->get_header_value("Location"),
              "http://127.0.0.1:9/cb?state=xyz&error=access_denied");
    // A request Google cannot answer shows an error page instead of redirecting.
    server.setConsent(true);
    // An unknown client, a missing redirect_uri and an unsupported challenge method each get an
    // error page with no Location header, so nothing is sent to the redirect target.
    for (const std::string& bad :
         {std::string("/o/oauth2/auth?response_type=code&client_id=unknown") + redirect,
          std::string("/o/oauth2/auth?response_type=code&client_id=fake-client-id.apps."
                      "googleusercontent.com"),
          request + "&code_challenge=x&code_challenge_method=S512"}) {
        const auto page = client.Get(bad.c_str());
        EXPECT_GE(page->status, 400) << bad;
        EXPECT_FALSE(page->has_header("Location")) << bad;
    }
}

TEST_F(ServerTest, CalendarIdsInPathsArePercentDecoded) {
    const std::string access = server.accessToken();
    // %23 decodes to '#' and %40 to '@'. The holiday calendar's events are all-day, with date and
    // no dateTime.
    const auto holidays = api(
        "GET", "/calendar/v3/calendars/it.italian%23holiday%40group.v.calendar.google.com/events",
        access);
    ASSERT_EQ(holidays->status, 200) << holidays->body;
    const json items = bodyOf(holidays).at("items");
    ASSERT_FALSE(items.empty());
    EXPECT_TRUE(items[0].at("start").contains("date"));
    EXPECT_FALSE(items[0].at("start").contains("dateTime"));

    const std::string event =
        R"({"start":{"dateTime":"2024-01-15T09:30:00+00:00"},"end":{"dateTime":"2024-01-15T10:00:00+00:00"}})";
    const auto readOnly = api(
        "POST", "/calendar/v3/calendars/it.italian%23holiday%40group.v.calendar.google.com/events",
        access, event);
    // The holiday calendar is read-only for this account, so a write is refused with 403.
    EXPECT_EQ(readOnly->status, 403);
    const auto own = api("POST", "/calendar/v3/calendars/user%40example.com/events", access, event);
    ASSERT_EQ(own->status, 200) << own->body;
    EXPECT_EQ(server.calendars().events("user@example.com").size(), 1u);

    const auto log = server.requests();
    // The log has three entries because the refused POST is recorded as well. path holds the
    // decoded form, while target keeps the bytes as sent.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].path, "/calendar/v3/calendars/user@example.com/events");
    EXPECT_EQ(log[2].target, "/calendar/v3/calendars/user%40example.com/events");
    EXPECT_EQ(log[2].body, event);
    // The header name is looked up in lower case although the client sent it capitalised.
    EXPECT_EQ(log[2].header("content-type"), "application/json");
    EXPECT_EQ(log[2].status, 200);
}

TEST_F(ServerTest, CalendarsAreCreatedListedAndRemoved) {
    const std::string access = server.accessToken();
    // A calendar without a summary is refused.
    EXPECT_EQ(
        api("POST", "/calendar/v3/calendars", access, R"({"timeZone":"Europe/Rome"})")->status,
        400);
    const auto made = api("POST", "/calendar/v3/calendars", access, R"({"summary":"Studio"})");
    ASSERT_EQ(made->status, 200);
    const std::string id = bodyOf(made).at("id");
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-v]{26}@group\\.calendar\\.google\\.com")));
    // A new calendar takes the default zone although the body gave none.
    EXPECT_EQ(bodyOf(made).at("timeZone"), "Europe/Rome");

    const auto list =
        api("GET", "/calendar/v3/users/me/calendarList?fields=items(id)&maxResults=2", access);
    ASSERT_EQ(list->status, 200);
    json page = bodyOf(list);
    json entries = page.at("items");
    EXPECT_FALSE(page.contains("nextSyncToken"));
    const auto rest = api("GET",
                          "/calendar/v3/users/me/calendarList?maxResults=2&pageToken=" +
                              page.at("nextPageToken").get<std::string>(),
                          access);
    const json restPage = bodyOf(rest);
    for (const auto& e : restPage.at("items")) entries.push_back(e);
    EXPECT_TRUE(restPage.contains("nextSyncToken"));
    ASSERT_EQ(entries.size(), 4u);
    int primaries = 0;
    for (const auto& e : entries) {
        EXPECT_EQ(e.at("kind"), "calendar#calendarListEntry");
        EXPECT_TRUE(std::regex_match(e.at("etag").get<std::string>(), std::regex(R"("\d+")")));
        // A bool adds as 0 or 1, so the sum counts primary entries; exactly one is allowed, and it
        // must be the account's own calendar.
        primaries += e.value("primary", false);
        const std::string eid = e.at("id");
        const std::string role = e.at("accessRole");
        if (eid == id || eid == "user@example.com") {
            EXPECT_EQ(role, "owner");
        }
        if (eid.find("v.calendar") != std::string::npos) {
            EXPECT_EQ(role, "reader");
        }
        if (e.value("primary", false)) {
            EXPECT_EQ(eid, "user@example.com");
        }
    }
    EXPECT_EQ(primaries, 1);

    // The calendar id contains '@', so it is percent-encoded for the path.
    const std::string entry = "/calendar/v3/users/me/calendarList/" + percentEncode(id);
    EXPECT_EQ(api("DELETE", entry, access)->status, 204);
    // The second removal from the list finds no entry and returns 404. The calendar itself can
    // still be deleted, and then it is gone.
    EXPECT_EQ(api("DELETE", entry, access)->status, 404);
    EXPECT_EQ(api("DELETE", "/calendar/v3/calendars/" + id, access)->status, 204);
    EXPECT_EQ(api("GET", "/calendar/v3/calendars/" + id, access)->status, 404);
}

TEST_F(ServerTest, RequestLogHasDecodedQueryAndHeaders) {
    const std::string access = server.accessToken();
    ASSERT_EQ(api("GET",
                  "/calendar/v3/calendars/primary/events?timeMin=2024-01-15T10%3A30%3A00.000z"
                  "&timeMax=2024-01-16T10%3A30%3A00%2B01%3A00&showDeleted=true",
                  access)
                  ->status,
              200);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "GET");
    // %3A decodes to ':' and %2B to '+'. The lower-case z stays as sent, because the log stores
    // the decoded text without parsing it.
    EXPECT_EQ(log[0].param("timeMin"), "2024-01-15T10:30:00.000z");
    EXPECT_EQ(log[0].param("timeMax"), "2024-01-16T10:30:00+01:00");
    EXPECT_EQ(log[0].param("showDeleted"), "true");
    // Header lookup ignores case: upper case finds the Authorization header.
    EXPECT_EQ(log[0].header("AUTHORIZATION"), "Bearer " + access);
    // Only the GET is counted, so server.accessToken() does not go through HTTP.
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(ServerTest, InjectedFaultsAnswerTheMatchingRequestsThenStop) {
    const std::string access = server.accessToken();
    const std::string events = "/calendar/v3/calendars/primary/events";
    // A fault matches by method and path prefix; this one answers two matching requests and then
    // stops.
    server.injectFault(
        {.method = "GET", .pathPrefix = "/calendar/v3/calendars", .count = 2, .status = 403});
    // With no count given, the fault answers once: the next identical token call gets the real 400
    // for an unknown refresh token.
    server.injectFault({.method = "POST",
                        .pathPrefix = "/o/oauth2/token",
                        .status = 429,
                        .body = R"({"error":"rate"})",
                        .headers = {{"Retry-After", "7"}}});
    server.injectFault({.method = "DELETE", .delay = std::chrono::milliseconds(20)});

    // The calendarList path does not start with the fault's prefix, so it gets the real answer.
    EXPECT_EQ(api("GET", "/calendar/v3/users/me/calendarList", access)->status, 200)
        << "other path";
    const auto limited = api("GET", events, access);
    EXPECT_EQ(limited->status, 403);
    // A 403 fault with no body of its own gets a rateLimitExceeded error body in the usageLimits
    // domain.
    EXPECT_EQ(bodyOf(limited)["error"]["errors"][0]["reason"], "rateLimitExceeded");
    EXPECT_EQ(bodyOf(limited)["error"]["errors"][0]["domain"], "usageLimits");
    EXPECT_EQ(api("GET", events, access)->status, 403);
    EXPECT_EQ(api("GET", events, access)->status, 200) << "the fault was for two requests";

    const auto tooMany = token("grant_type=refresh_token&refresh_token=x&" + clientForm());
    EXPECT_EQ(tooMany->status, 429);
    // A body and headers given to the fault are sent back exactly as given.
    EXPECT_EQ(tooMany->body, R"({"error":"rate"})");
    EXPECT_EQ(tooMany->get_header_value("Retry-After"), "7");
    EXPECT_EQ(token("grant_type=refresh_token&refresh_token=x&" + clientForm())->status, 400);

    // A delay alone still gives the real answer.
    EXPECT_EQ(api("DELETE", events + "/unknown00", access)->status, 404);
}

TEST_F(ServerTest, DroppedConnectionGivesNoReplyAndTheNextRequestWorks) {
    const std::string access = server.accessToken();
    // With dropConnection set, the request is closed without a reply and is not applied. It is
    // still logged, with status 0.
    server.injectFault({.method = "POST", .dropConnection = true});
    const std::string event =
        R"({"start":{"dateTime":"2024-01-15T09:30:00Z"},"end":{"dateTime":"2024-01-15T10:00:00Z"}})";
    const auto dropped = api("POST", "/calendar/v3/calendars/primary/events", access, event);
    EXPECT_FALSE(dropped) << "no response at all";
    EXPECT_TRUE(server.calendars().events("user@example.com").empty()) << "nothing was written";
    // The fault was used up by the dropped POST, so the same request now succeeds.
    EXPECT_EQ(api("POST", "/calendar/v3/calendars/primary/events", access, event)->status, 200);
    const auto log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 0);
}

// A client keeps one connection for as long as it likes, as with Google: more requests than
// the HTTP library's own default of five.
TEST_F(ServerTest, ConnectionsAreCountedOncePerTcpConnection) {
    const std::string access = server.accessToken();
    // Keep-alive is off here, so two requests open two connections.
    for (int i = 0; i < 2; ++i) api("GET", "/calendar/v3/users/me/calendarList", access);
    EXPECT_EQ(server.connectionCount(), 2u);

    httplib::Client kept("127.0.0.1", server.port());
    kept.set_keep_alive(true);
    // A keep-alive client making 30 requests stays on one connection: 2 + 1 = 3 connections and 2
    // + 30 = 32 requests.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(kept.Get("/calendar/v3/users/me/calendarList", bearer(access))->status, 200);
    EXPECT_EQ(server.connectionCount(), 3u);
    EXPECT_EQ(server.requestCount(), 32u);
}

TEST(FakeGoogleControl, LoadListAndResetOverHttpOnlyWhenEnabled) {
    // Without controlEndpoints the /_fake paths are unknown and answer 404.
    FakeGoogleServer closed;
    httplib::Client toClosed("127.0.0.1", closed.port());
    EXPECT_EQ(toClosed.Post("/_fake/reset", "", "application/json")->status, 404);

    FakeGoogleServer server({.controlEndpoints = true});
    httplib::Client c("127.0.0.1", server.port());
    // load creates accounts, calendars and events from one document. The reply gives each
    // calendar's generated id, which later /_fake paths need.
    const auto loaded = c.Post("/_fake/load", R"({"accounts":[{"email":"demo@example.com",
        "calendars":[{"summary":"Agenda","events":[{"id":"demo00001","summary":"Visit",
        "start":{"dateTime":"2024-01-15T09:30:00Z"},"end":{"dateTime":"2024-01-15T10:00:00Z"}}]}]}]})",
                               "application/json");
    ASSERT_EQ(loaded->status, 200) << loaded->body;
    const std::string id = bodyOf(loaded)["accounts"][0]["calendars"][0]["id"];
    const auto listed = c.Get("/_fake/calendars/" + percentEncode(id) + "/events");
    ASSERT_EQ(listed->status, 200);
    EXPECT_EQ(bodyOf(listed)["items"][0]["id"], "demo00001");
    // Calls under /_fake are not counted as API requests.
    EXPECT_EQ(server.requestCount(), 0u) << "control calls are not counted";

    // reset empties every calendar and leaves only the default account.
    ASSERT_EQ(c.Post("/_fake/reset", "", "application/json")->status, 200);
    EXPECT_TRUE(server.calendars().events(id).empty());
    EXPECT_EQ(server.calendars().accounts(), std::vector<std::string>{"user@example.com"});
}

// An owner's edits through /_fake behave like the public event API: a patch moves updated past the
// seeded stamp, and a delete leaves a cancelled tombstone with an even later stamp.
TEST(FakeGoogleControl, OwnerChangesAndDeletesAnEventOverHttpAsGoogleWould) {
    FakeGoogleServer server({.controlEndpoints = true});
    const std::string id = server.calendars().addCalendar("user@example.com", "Agenda");
    const json made =
        server.calendars().putEvent(id, {{"id", "soak00001"},
                                         {"summary", "Visit"},
                                         {"updated", "2024-01-01T00:00:00.000Z"},
                                         {"start", {{"dateTime", "2024-01-15T09:30:00Z"}}},
                                         {"end", {{"dateTime", "2024-01-15T10:00:00Z"}}}});
    httplib::Client c("127.0.0.1", server.port());
    const std::string events = "/_fake/calendars/" + percentEncode(id) + "/events/";

    const auto patched =
        c.Patch(events + "soak00001", R"({"summary":"Visit, moved"})", "application/json");
    ASSERT_EQ(patched->status, 200) << patched->body;
    const json changed = *server.calendars().event(id, "soak00001");
    EXPECT_EQ(changed["summary"], "Visit, moved");
    EXPECT_EQ(changed["start"], made["start"]) << "a patch keeps what it does not name";
    EXPECT_GT(changed["updated"].get<std::string>(), "2024-01-01T00:00:00.000Z");

    // The control delete answers 200, where the calendar API's delete answers 204.
    ASSERT_EQ(c.Delete(events + "soak00001")->status, 200);
    const json deleted = *server.calendars().event(id, "soak00001");
    EXPECT_EQ(deleted["status"], "cancelled");
    EXPECT_GT(deleted["updated"].get<std::string>(), changed["updated"].get<std::string>());

    // Google's answers to what cannot be done.
    const struct {
        const char* method;
        std::string target;
        int status;
    } refused[] = {
        {"DELETE", events + "soak00001", 410},
        {"DELETE", events + "nosuchevent", 404},
        {"PATCH", events + "nosuchevent", 404},
        {"PATCH", "/_fake/calendars/nosuch%40example.com/events/soak00001", 404},
    };
    for (const auto& r : refused) {
        const auto got = std::string(r.method) == "DELETE"
                             ? c.Delete(r.target)
                             : c.Patch(r.target, R"({"summary":"x"})", "application/json");
        EXPECT_EQ(got->status, r.status) << r.method << " " << r.target;
    }
    EXPECT_EQ(server.requestCount(), 0u) << "control calls are not counted";
}

}  // namespace
}  // namespace ovag::fakegoogle::test
