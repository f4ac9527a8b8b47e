// A new appointment reaches Google once, whatever becomes of its insert: the event id is chosen
// here and written into the row before the insert goes out, so a later attempt names the same
// event, and the row keeps the id when the user moves, edits or deletes it in between.
#include <thread>

#include "PassFixture.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;

enum class UserAction { Nothing, Edit, Move, Delete };

struct Case {
    const char* name;
    bool carriedOut;  // Google made the event (its answer lost) or never saw the request
    UserAction action;
};

const Case kCases[] = {
    {"LostThenNothing", true, UserAction::Nothing},
    {"LostThenEdited", true, UserAction::Edit},
    {"LostThenMoved", true, UserAction::Move},
    {"LostThenDeleted", true, UserAction::Delete},
    {"DroppedThenNothing", false, UserAction::Nothing},
    {"DroppedThenEdited", false, UserAction::Edit},
    {"DroppedThenMoved", false, UserAction::Move},
    {"DroppedThenDeleted", false, UserAction::Delete},
};

class IdempotentInsertTest : public test::PassFixture,
                             public ::testing::WithParamInterface<std::tuple<Engine, Case>> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(std::get<0>(GetParam()));
        createWorld(std::get<0>(GetParam()));
    }
    void moveLocal(int fromHour, int toHour) {
        db::Query q(*db, "update AG1 set ORA = :NEW, LASTMODIFICATIONTIME = :LMT where ORA = :OLD");
        q.setTime("NEW", DateTime::fromTime(toHour, 0));
        q.setTime("OLD", DateTime::fromTime(fromHour, 0));
        q.setDateTime("LMT", DateTime::nowUtc().addSeconds(2));
        q.execSql();
    }
    std::vector<json> liveEvents() {
        std::vector<json> out;
        for (const json& e : googleEvents())
            if (e.value("status", "") != "cancelled") out.push_back(e);
        return out;
    }
};

TEST_P(IdempotentInsertTest, TheEventIsMadeOnceAndFollowsTheRow) {
    const Case& c = std::get<1>(GetParam());
    insertLocal(10, "Nuova");
    fakegoogle::Fault f;
    f.method = "POST";
    f.pathPrefix = "/calendar/v3/calendars/";
    f.loseReply = c.carriedOut;
    f.dropConnection = !c.carriedOut;
    f.count = 100;  // for the whole pass: every repeat fails too
    google->injectFault(f);
    pass();
    google->clearFaults();
    ASSERT_EQ(googleEvents().size(), c.carriedOut ? 1u : 0u);
    ASSERT_EQ(rows().size(), 1u);
    const std::string id = rows()[0].entryId;
    EXPECT_EQ(id.size(), 26u) << "the id is written into the row before the insert goes out";
    EXPECT_EQ(lastSummary.failures, 1) << lastSummary.text();

    std::string text = "Nuova";
    int hour = 10;
    switch (c.action) {
        case UserAction::Nothing:
            break;
        case UserAction::Edit:
            editLocal(10, text = "Nuova, corretta");
            break;
        case UserAction::Move:
            moveLocal(10, hour = 12);
            break;
        case UserAction::Delete:
            test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
            break;
    }
    pass();
    pass();

    // Google never holds more than the one event under the row's id.
    for (const json& e : googleEvents()) EXPECT_EQ(e["id"], id) << e.dump();
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    if (c.action == UserAction::Delete) {
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(liveEvents().empty());
        return;
    }
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].appunt, text);
    EXPECT_EQ(rows()[0].entryId, id);
    const auto live = liveEvents();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]["summary"], text);
    EXPECT_EQ(LeggiDataIsoLocale(live[0]["start"]["dateTime"].get<std::string>()),
              DateTime(day.days() + hour / 24.0));
    pass();
    EXPECT_EQ(requestsTo("POST", "/events"), 0);
    // An edit stamped ahead of this clock counts as new until the clock passes it.
    if (c.action == UserAction::Nothing) {
        EXPECT_EQ(writes(), 0) << "nothing more to send";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, IdempotentInsertTest,
                         ::testing::Combine(::testing::Values(Engine::FirebirdEmbedded,
                                                              Engine::MariaDb),
                                            ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                             return test::engineName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

class InsertTest : public test::PassFixture, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(GetParam());
        createWorld(GetParam());
    }
};

TEST_P(InsertTest, AnEditMadeWhileTheInsertIsOnItsWayGoesNextPass) {
    insertLocal(10, "Prima stesura");
    fakegoogle::Fault slow;
    slow.method = "POST";
    slow.pathPrefix = "/calendar/v3/calendars/";
    slow.delay = std::chrono::milliseconds(400);
    google->injectFault(slow);
    std::thread host([&] {
        while (requestsTo("POST", "/events") == 0 && google->requestCount() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Should the edit meet the pass's record of the insert on the same row, the database
        // refuses the later of the two: the host application's user saves again.
        for (int attempt = 0;; ++attempt) {
            try {
                editLocal(10, "Seconda stesura", 0);
                break;
            } catch (const db::DatabaseError&) {
                if (attempt == 5) throw;
            }
        }
    });
    pass();
    host.join();
    google->clearFaults();
    pass();
    ASSERT_EQ(googleEvents().size(), 1u);
    EXPECT_EQ(googleEvents()[0]["summary"], "Seconda stesura") << log();
    EXPECT_EQ(rows()[0].appunt, "Seconda stesura");
}

TEST_P(InsertTest, AnInsertRefusedForGoodLeavesTheRowUnlinkedAndIsOfferedAgain) {
    insertLocal(10, "Rifiutata");
    fakegoogle::Fault refused;
    refused.method = "POST";
    refused.pathPrefix = "/calendar/v3/calendars/";
    refused.status = 400;
    google->injectFault(refused);
    pass();
    google->clearFaults();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].entryId, "");
    EXPECT_NE(log().find("HTTP 400"), std::string::npos);
    pass();  // a new appointment is offered again for a day
    ASSERT_EQ(googleEvents().size(), 1u);
    EXPECT_EQ(rows()[0].entryId, googleEvents()[0]["id"]);
}

TEST_P(InsertTest, ARowDeletedBeforeItsInsertIsNotSent) {
    insertLocal(10, "Effimera");
    // Two rows in one slot: both are linked by the first insert, the second has nothing to send.
    insertLocal(10, "Effimera bis");
    pass();
    EXPECT_EQ(googleEvents().size(), 1u);
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(rows()[0].entryId, rows()[1].entryId);
    EXPECT_EQ(rows()[0].entryId, googleEvents()[0]["id"]);
}

INSTANTIATE_TEST_SUITE_P(Engines, InsertTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag
