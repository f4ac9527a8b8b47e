// Sequences of passes across a failure: a synced agenda, changes on both sides, a pass in which
// one kind of request to Google fails in one way, then clean passes. Whatever failed, in the end
// both sides hold every change once: nothing lost, nothing duplicated.
#include <chrono>
#include <set>

#include "PassFixture.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;

struct RequestKind {
    const char* name;
    const char* method;
    const char* pathPrefix;
};

const RequestKind kToken{"Token", "POST", "/o/oauth2/token"};
const RequestKind kCalendarList{"CalendarList", "GET", "/calendar/v3/users/me/calendarList"};
const RequestKind kEventsList{"EventsList", "GET", "/calendar/v3/calendars/"};
const RequestKind kInsert{"Insert", "POST", "/calendar/v3/calendars/"};
const RequestKind kPatch{"Patch", "PATCH", "/calendar/v3/calendars/"};
const RequestKind kDelete{"Delete", "DELETE", "/calendar/v3/calendars/"};

struct FaultKind {
    const char* name;
    int status = 0;
    bool drop = false;      // no answer (libcurl sends once more on a fresh connection)
    bool lost = false;      // carried out, the answer lost
    const char* body = "";  // "": Google's usual error body
    int times = 0;          // how many requests meet it (0: the default below)
};

const FaultKind kDrop{"Dropped", 0, true};
const FaultKind kLost{"ReplyLost", 0, false, true};
// Lost once: libcurl's second sending on a fresh connection gets through.
const FaultKind kLostOnce{"ReplyLostOnce", 0, false, true, "", 1};
const FaultKind kUnauthorized{"Http401", 401};
const FaultKind kRateLimit{"Http403RateLimit", 403, false, false,
                           R"({"error":{"code":403,"message":"Rate Limit Exceeded",)"
                           R"("errors":[{"reason":"rateLimitExceeded"}]}})"};
const FaultKind kTooMany{"Http429", 429};
const FaultKind kServerError{"Http500", 500};
const FaultKind kUnavailable{"Http503", 503};
const FaultKind kNotJson{"Http200NotJson", 200, false, false, "<html>oops</html>"};
const FaultKind kGone{"Http410", 410};
// Longer than the pass's sendings of one request: the insert does not arrive in this pass.
const FaultKind kUnavailableLong{"Http503Long", 503, false, false, "", 20};
const FaultKind kLostLong{"ReplyLostLong", 0, false, true, "", 20};

struct Case {
    RequestKind request;
    FaultKind fault;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    const FaultKind common[] = {kDrop,        kUnauthorized, kRateLimit, kTooMany,
                                kServerError, kUnavailable,  kNotJson};
    for (const RequestKind& r : {kToken, kCalendarList, kEventsList, kInsert, kPatch, kDelete})
        for (const FaultKind& f : common) out.push_back({r, f});
    // A lost answer: sending it again changes nothing, an insert included (its id is chosen
    // here, so the second sending is answered 409).
    for (const RequestKind& r : {kToken, kCalendarList, kEventsList, kInsert, kPatch, kDelete})
        out.push_back({r, kLost});
    out.push_back({kInsert, kLostOnce});
    out.push_back({kEventsList, kGone});  // an expired sync token
    return out;
}

class PassSequenceTest : public test::PassFixture,
                         public ::testing::WithParamInterface<std::tuple<Engine, Case>> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(std::get<0>(GetParam()));
        createWorld(std::get<0>(GetParam()));
    }

    fakegoogle::Fault fault() const {
        const Case& c = std::get<1>(GetParam());
        fakegoogle::Fault f;
        f.method = c.request.method;
        f.pathPrefix = c.request.pathPrefix;
        f.status = c.fault.status;
        f.body = c.fault.body;
        f.dropConnection = c.fault.drop;
        f.loseReply = c.fault.lost;
        // libcurl sends a request once more when a kept-alive connection closes without an
        // answer: both times fail, as a server that stays away would.
        f.count = c.fault.times > 0 ? c.fault.times : c.fault.drop || c.fault.lost ? 2 : 1;
        return f;
    }
    // The texts on each side, each as many times as it stands there.
    std::multiset<std::string> localTexts() {
        std::multiset<std::string> out;
        for (const auto& r : rows()) out.insert(r.appunt);
        return out;
    }
    std::multiset<std::string> googleTexts() {
        std::multiset<std::string> out;
        for (const json& e : googleEvents())
            if (e.value("status", "") != "cancelled") out.insert(e.value("summary", ""));
        return out;
    }
    // A pass whose clock runs `secondsAhead` of the real one: passes that follow each other in
    // later seconds, as the timer's do, with no wait for the next second.
    void passAt(double secondsAhead) {
        utcClock = [secondsAhead] { return DateTime::nowUtc().addSeconds(secondsAhead); };
        pass();
    }
    std::string googleIdOf(const std::string& text) {
        for (const json& e : googleEvents())
            if (e.value("summary", "") == text) return e["id"];
        return {};
    }
};

TEST_P(PassSequenceTest, EveryChangeArrivesOnceWhateverFailsInBetween) {
    // A synced world: three appointments made here, three events made on Google.
    insertLocal(9, "A");
    insertLocal(10, "B");
    insertLocal(11, "C");
    pass();
    for (const auto& [text, hour] : {std::pair{"X", 14}, {"Y", 15}, {"Z", 16}})
        google->calendars().putEvent(calendarId, googleEvent(text, hour));
    pass();
    const std::multiset<std::string> synced{"A", "B", "C", "X", "Y", "Z"};
    ASSERT_EQ(localTexts(), synced);
    ASSERT_EQ(googleTexts(), synced);

    // An insert, a change and a deletion on each side.
    insertLocal(12, "D");
    editLocal(9, "A2");
    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
    google->calendars().putEvent(calendarId, googleEvent("W", 17));
    google->calendars().patchEvent(test::kAccount, calendarId, googleIdOf("X"),
                                   json{{"summary", "X2"}});
    google->calendars().deleteEvent(test::kAccount, calendarId, googleIdOf("Y"));

    // The pass with the failure, begun in a later second than the last one, as passes on the
    // timer are (the rows of a new appointment are then stamped in the write of its id); the
    // token request is made only when the token is old.
    const Case& c = std::get<1>(GetParam());
    if (std::string(c.request.name) == kToken.name) storeTokens(4000);
    const std::string logBefore = log();
    google->injectFault(fault());
    passAt(1);
    google->clearFaults();
    const bool reported = lastSummary.loginFailed || lastSummary.databasesFailed > 0 ||
                          lastSummary.failures > 0 || log().size() > logBefore.size();
    EXPECT_TRUE(reported) << "the failure went unnoticed: " << lastSummary.text();

    passAt(2);
    passAt(3);
    const std::multiset<std::string> expected{"A2", "C", "D", "X2", "Z", "W"};
    EXPECT_EQ(localTexts(), expected) << log();
    EXPECT_EQ(googleTexts(), expected) << log();
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, PassSequenceTest,
                         ::testing::Combine(::testing::Values(Engine::FirebirdEmbedded,
                                                              Engine::MariaDb),
                                            ::testing::ValuesIn(cases())),
                         [](const auto& info) {
                             const Case& c = std::get<1>(info.param);
                             return test::engineName(std::get<0>(info.param)) + "_" +
                                    c.request.name + "_" + c.fault.name;
                         });

// A new appointment whose insert fails, across passes that begin in one second or in many.
class InsertAcrossPassesTest : public PassSequenceTest {
  protected:
    // A pass asked for in the second `last` in which the last one began; the clock reaches
    // the next second a moment later. Returns the pass's start.
    DateTime passInSecondOf(DateTime last) {
        const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        utcClock = [last, next] {
            return std::chrono::steady_clock::now() < next ? last : last.addSeconds(1);
        };
        return pass();
    }
};

// Refused for good, an appointment is offered again for a day although older than the last
// sync; when that attempt fails too, its rows, already linked to the id of the attempt, must
// still be read by the next pass: they are stamped with the id, after the last-sync time, and
// a pass begun in the second of the last one starts in the next second to make it so.
TEST_P(InsertAcrossPassesTest, RefusedOnceThenFailingItArrivesOnceLater) {
    insertLocal(12, "D");
    fakegoogle::Fault refusal;
    refusal.method = "POST";
    refusal.pathPrefix = kInsert.pathPrefix;
    refusal.status = 400;
    google->injectFault(refusal);
    utcClock = [] { return DateTime::nowUtc().addSeconds(1); };
    const DateTime first = pass();
    google->clearFaults();
    ASSERT_TRUE(googleTexts().empty());
    ASSERT_TRUE(rows()[0].entryId.empty());
    google->injectFault(fault());
    EXPECT_EQ(passInSecondOf(first), first.addSeconds(1).wholeSecond());
    google->clearFaults();
    passAt(3);
    passAt(3);
    EXPECT_EQ(googleTexts(), std::multiset<std::string>{"D"}) << log();
    EXPECT_EQ(localTexts(), std::multiset<std::string>{"D"}) << log();
}

// A clock that stays in the second of the last complete pass (does not move on) is not waited
// for: that pass stamps a new appointment's rows only once its event is made, since its stamp
// is not after the last-sync time and rows stamped before a failed insert would not be read.
TEST_P(InsertAcrossPassesTest, FailingWhileTheClockStaysInTheSecondOfTheLastItArrivesOnce) {
    insertLocal(9, "A");
    const DateTime second = DateTime::nowUtc().wholeSecond();
    utcClock = [second] { return second; };
    pass();
    insertLocal(12, "D");
    google->injectFault(fault());
    pass();
    google->clearFaults();
    passAt(0);
    passAt(0);
    const std::multiset<std::string> expected{"A", "D"};
    EXPECT_EQ(localTexts(), expected) << log();
    EXPECT_EQ(googleTexts(), expected) << log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InsertAcrossPassesTest,
    ::testing::Combine(::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                       ::testing::Values(Case{kInsert, kNotJson}, Case{kInsert, kUnavailableLong},
                                         Case{kInsert, kLostLong}, Case{kInsert, kLostOnce})),
    [](const auto& info) {
        return test::engineName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).fault.name;
    });

}  // namespace
}  // namespace ovag
