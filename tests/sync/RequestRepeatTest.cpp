// Requests to Google that meet a busy or rate-limited Google are sent again after a wait, within
// bounds; the rest are not; a stop ends the waits and abandons reads.
#include <thread>

#include "EngineFixture.h"
#include "net/HttpsRequest.h"
#include "sync/GoogleRequest.h"

namespace ovag {
namespace {

using json = nlohmann::json;

// Each test builds its requests from this fixture's environment, configuration and token, and
// steers what every sending meets by injecting faults on the fake Google.
class RequestRepeatTest : public test::EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        env = environment();
        // The environment points at this fixture's own flag, so a test can set `stop` from another
        // thread while a request is waiting or reading.
        env.stop = &stop;
        config = googleConfig();
        token = google->accessToken();
        // Each test gets a fresh calendar, and every GET in these tests goes under its events
        // path.
        calendarId = google->calendars().addCalendar(test::kAccount, "Studio");
    }
    std::string eventsPath() const { return "calendar/v3/calendars/" + calendarId + "/events"; }
    // A new GoogleRequest is built for each call, so each call counts its own sendings and repeats
    // from the start.
    GoogleReply get() const { return GoogleRequest(env, config, token).get(eventsPath()); }
    // The fault hits the next `count` GETs under any calendar path; a count of 100 outlasts every
    // repeat the client makes, so that answer becomes final.
    void fail(int status, int count, const std::string& body = "",
              std::vector<std::pair<std::string, std::string>> headers = {}) {
        fakegoogle::Fault f;
        f.method = "GET";
        f.pathPrefix = "/calendar/v3/calendars/";
        f.status = status;
        f.count = count;
        f.body = body;
        f.headers = std::move(headers);
        google->injectFault(f);
    }
    // This counts only GETs on the events path, so it tells how many times the client sent the
    // request, first sending included.
    int sendings() const { return requestsTo("GET", "/events"); }

    std::atomic<bool> stop{false};
    EngineEnvironment env;
    GoogleConfig config;
    std::string token;
    std::string calendarId;
};

TEST_F(RequestRepeatTest, WhatIsSentAgainAndHowOften) {
    const std::string rateLimited =
        R"({"error":{"code":403,"errors":[{"reason":"rateLimitExceeded"}]}})";
    const std::string forbidden = R"({"error":{"code":403,"errors":[{"reason":"forbidden"}]}})";
    struct Case {
        const char* name;
        int status;
        int failures;  // how many sendings meet the fault
        std::string body;
        int sendings;  // how many the client makes
        int finalStatus;
    } cases[] = {
        {"busy once", 503, 1, "", 2, 200},
        {"429 three times", 429, 3, "", 4, 200},
        {"rate limit", 403, 1, rateLimited, 2, 200},
        {"server error for good", 500, 100, "", 4, 500},
        {"forbidden", 403, 1, forbidden, 1, 403},
        {"not found", 404, 1, "", 1, 404},
        {"bad request", 400, 1, "", 1, 400},
    };
    for (const Case& c : cases) {
        // Requests and faults are cleared for each case, so one case's sendings and leftover
        // faults do not spill into the next.
        google->clearRequests();
        google->clearFaults();
        fail(c.status, c.failures, c.body);
        EXPECT_EQ(get().status, c.finalStatus) << c.name;
        EXPECT_EQ(sendings(), c.sendings) << c.name;
    }
    // The log gathers every case, so these checks only ask that some case logged the 503, a wait
    // before repeating, and the count of the last sending against the bound.
    EXPECT_NE(log().find("Google: HTTP 503 "), std::string::npos) << log();
    EXPECT_NE(log().find(" ripetuta fra "), std::string::npos);
    EXPECT_NE(log().find("(invio 4 di 4)"), std::string::npos);
}

// A single dropped connection is sent again and ends in 200. When every repeat is dropped, the
// failure is raised as a TransportError rather than returned as a status.
TEST_F(RequestRepeatTest, ADroppedConnectionIsTriedAgainAndFinallyRaises) {
    fakegoogle::Fault drop;
    drop.method = "GET";
    drop.dropConnection = true;
    drop.count = 1;
    google->injectFault(drop);
    EXPECT_EQ(get().status, 200);

    drop.count = 100;
    google->injectFault(drop);
    EXPECT_THROW(get(), net::TransportError);
}

TEST_F(RequestRepeatTest, RetryAfterIsHonouredWithinTheBudget) {
    // Retry-After is given in seconds, and the log shows it as 1000 ms.
    fail(503, 1, "", {{"Retry-After", "1"}});
    EXPECT_EQ(get().status, 200);
    EXPECT_NE(log().find("ripetuta fra 1000 ms"), std::string::npos) << log();

    // A wait longer than the budget is not waited for: the answer stands.
    google->clearRequests();
    // Google asks for an hour's wait, which is past the budget, so the client makes one sending
    // and returns the 429 as it is.
    fail(429, 1, "", {{"Retry-After", "3600"}});
    EXPECT_EQ(get().status, 429);
    EXPECT_EQ(sendings(), 1);
}

TEST_F(RequestRepeatTest, TheSettingsBoundTheRepeats) {
    // With RetryAttempts=1 the request goes out once and is never repeated, even when Google stays
    // busy.
    serviceIni(dir.dir()).write("Google", "RetryAttempts", "1");
    // The configuration is read from the ini again, because the one from SetUp still holds the
    // earlier bound.
    config = googleConfig();
    fail(503, 100);
    EXPECT_EQ(get().status, 503);
    EXPECT_EQ(sendings(), 1);

    // "0" and "11" lie outside what is accepted, and "tre" and "2x" are not whole numbers, so each
    // of these throws. An empty value falls back to the RequestPolicy default.
    for (const char* bad : {"0", "11", "tre", "2x", ""}) {
        serviceIni(dir.dir()).write("Google", "RetryAttempts", bad);
        if (std::string(bad).empty()) {
            EXPECT_EQ(googleConfig().requests.attempts, RequestPolicy().attempts);
            continue;
        }
        try {
            googleConfig();
            ADD_FAILURE() << bad << " accepted";
        } catch (const GoogleConfigError& e) {
            // The error quotes the section, the key and the value as written, so the administrator
            // can find the line in the file.
            EXPECT_NE(std::string(e.what()).find("[Google] RetryAttempts=" + std::string(bad)),
                      std::string::npos);
        }
    }
}

TEST_F(RequestRepeatTest, AStopAbandonsAReadAndEndsTheWaits) {
    // A read that Google takes long to answer is given up when the service stops.
    fakegoogle::Fault slow;
    slow.method = "GET";
    // The reply is held back for 3 s and the stop comes after 200 ms, so the throw shows that the
    // read was given up rather than waited out.
    slow.delay = std::chrono::milliseconds(3000);
    google->injectFault(slow);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    EXPECT_THROW(get(), net::TransportError);
    stopper.join();

    // Once stopped, a change still goes (it finishes with its record) but is not repeated.
    google->clearRequests();
    fakegoogle::Fault busy;
    busy.method = "POST";
    busy.status = 503;
    busy.count = 100;
    google->injectFault(busy);
    const std::string event = R"({"summary":"x","start":{"dateTime":"2027-01-05T09:00:00Z"},)"
                              R"("end":{"dateTime":"2027-01-05T09:30:00Z"}})";
    // The POST is still sent even though the stop flag is already set, but it gets 503 and is not
    // repeated, so the fake records exactly one POST.
    EXPECT_EQ(GoogleRequest(env, config, token).post(eventsPath(), event).status, 503);
    EXPECT_EQ(requestsTo("POST", "/events"), 1);
}

TEST(RequestPace, TheFirstRequestGoesAtOnceAndAStopEndsTheWait) {
    RequestPace pace;
    std::atomic<bool> stop{false};
    // With no earlier turn, the first call returns true at once, despite the ten-minute spacing.
    EXPECT_TRUE(pace.waitTurn(std::chrono::minutes(10), &stop));  // nothing before it
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    // The second call would wait ten minutes. The stop comes after 100 ms and makes it return
    // false.
    EXPECT_FALSE(pace.waitTurn(std::chrono::minutes(10), &stop));  // would wait ten minutes
    stopper.join();
}

}  // namespace
}  // namespace ovag
