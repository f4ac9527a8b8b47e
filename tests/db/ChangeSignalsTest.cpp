// The agenda tables' change signals on the real engines: what a session of the host writes is
// signalled (a Firebird event and mark, a MySQL count), what the service's own session writes
// is not, and the signal's trigger leaves the deletion log's to be made.
#include "db/ChangeSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "db/ChangeMarks.h"
#include "db/FirebirdEvents.h"
#include "db/GoogleTableVerify.h"
#include "support/AgendaDatabase.h"

namespace ovag {
namespace {

using namespace std::chrono_literals;
using test::Engine;

class ChangeSignalTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(GetParam());
        database = std::make_unique<test::TestDatabase>(GetParam());
        host = database->connect();
        db::ConnectionParams params = database->params();
        params.serviceSession = true;
        service = std::make_unique<db::Connection>(params);
        service->connect();
        for (const char* table : {"AG1", "AG2"}) {
            test::createAgendaTable(*host, table);
            ASSERT_EQ(db::ensureChangeSignal(*service, table), "");
        }
    }
    void TearDown() override {
        service.reset();
        host.reset();
        database.reset();
    }
    bool firebird() const { return GetParam() != Engine::MariaDb; }
    void insert(db::Connection& on, const std::string& table, const std::string& id, int hour) {
        test::Appointment a;
        a.data = DateTime::fromDate(2026, 5, 20);
        a.ora = DateTime::fromTime(hour, 0);
        a.appunt = "Visita";
        a.entryId = id;
        test::insertAppointment(on, table, a);
    }
    int userTriggers() {
        return test::countRows(*host, firebird()
                                          ? "select * from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0"
                                          : "SHOW TRIGGERS");
    }

    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> host, service;
};

TEST_P(ChangeSignalTest, MadeOnceAndLeaveTheDeletionLogsTriggerToBeMade) {
    const int signals = userTriggers();
    EXPECT_EQ(signals, firebird() ? 2 : 6);
    EXPECT_EQ(db::ensureChangeSignal(*service, "AG1"), "");
    EXPECT_EQ(userTriggers(), signals);
    TTableAgVerify::VerificaTrigger(*host, "AG1");
    EXPECT_EQ(userTriggers(), signals + 1);
    // A deletion by the host is logged and signalled.
    insert(*host, "AG1", "ev-1", 9);
    test::deleteAppointment(*host, "AG1", DateTime::fromDate(2026, 5, 20),
                            DateTime::fromTime(9, 0));
    EXPECT_EQ(test::countRows(*host, "select * from LOG_GOOGLE"), 1);
}

// The triggers mark what the host changes (Firebird: each transaction, MySQL: a count), not
// what the service writes; a pass settles what it read, and a change committed after its read
// stays marked, as does a table whose pass left changes unsent.
TEST_P(ChangeSignalTest, MarksTellTheHostsChangesAndASettleKeepsWhatCameAfterItsRead) {
    host = database->connect();  // newer than the triggers
    db::ChangeMarks marks = db::readChangeMarks(*service, "AG1");
    EXPECT_TRUE(marks.seen.empty());
    EXPECT_FALSE(marks.trusted);
    EXPECT_TRUE(marks.trustNow);
    db::settleChangeMarks(*service, "AG1", marks, true);
    insert(*service, "AG1", "own", 8);
    EXPECT_TRUE(db::readChangeMarks(*service, "AG1").unchanged());
    host->runInTransaction([&] {
        insert(*host, "AG1", "ev-1", 9);
        insert(*host, "AG1", "ev-2", 10);
    });
    marks = db::readChangeMarks(*service, "AG1");
    EXPECT_EQ(marks.seen.size(), 1u);  // Firebird: one mark for the transaction
    host->execute("update AG1 set APPUNT = 'y' where ENTRYID = 'ev-1'");
    db::settleChangeMarks(*service, "AG1", marks, true);
    marks = db::readChangeMarks(*service, "AG1");
    EXPECT_FALSE(marks.unchanged()) << "the change after the read";
    db::settleChangeMarks(*service, "AG1", marks, true);
    EXPECT_TRUE(db::readChangeMarks(*service, "AG1").unchanged());
    if (firebird()) {
        // Uncommitted when the pass reads and settles: its mark stays.
        host->runInTransaction([&] {
            host->execute("update AG1 set APPUNT = 'z' where ENTRYID = 'ev-1'");
            marks = db::readChangeMarks(*service, "AG1");
            db::settleChangeMarks(*service, "AG1", marks, true);
        });
        EXPECT_FALSE(db::readChangeMarks(*service, "AG1").unchanged());
        db::settleChangeMarks(*service, "AG1", db::readChangeMarks(*service, "AG1"), true);
    }
    // A pass that left changes unsent leaves the table to be read in full, as does unlinking
    // its rows.
    db::settleChangeMarks(*service, "AG1", db::readChangeMarks(*service, "AG1"), false);
    EXPECT_FALSE(db::readChangeMarks(*service, "AG1").unchanged());
    db::settleChangeMarks(*service, "AG1", db::readChangeMarks(*service, "AG1"), true);
    db::markForFullRead(*service, "AG1");
    EXPECT_FALSE(db::readChangeMarks(*service, "AG1").unchanged());
    if (!firebird()) return;
    // The marks of an agenda no pass serves any more go; it starts over if served again.
    insert(*host, "AG2", "ev-9", 9);
    db::forgetMarksExcept(*service, {"AG1"});
    EXPECT_EQ(test::countRows(*service, "select * from OVAG_CHANGE_MARKS where AGENDA = 'AG2'"), 0);
    EXPECT_FALSE(db::readChangeMarks(*service, "AG1").unchanged());
    EXPECT_FALSE(db::readChangeMarks(*service, "AG2").trusted);
}

// Firebird runs a statement with the triggers its table had when it was prepared: a
// connection older than the trigger may change rows unmarked, so while one is open the marks
// are not trusted; a trigger made again (from an earlier version) starts over. MySQL prepares
// such a statement again, and counts its change.
TEST_P(ChangeSignalTest, MarksAreTrustedOnlyWhenEveryConnectionMarksItsChanges) {
    test::createAgendaTable(*host, "AG3");
    insert(*host, "AG3", "ev-1", 9);  // prepared before the table had a trigger
    EXPECT_EQ(db::ensureChangeSignal(*service, "AG3"), "");
    insert(*host, "AG3", "ev-2", 10);
    db::ChangeMarks marks = db::readChangeMarks(*service, "AG3");
    if (firebird()) {
        EXPECT_TRUE(marks.seen.empty()) << "the statement prepared before now marks";
        EXPECT_FALSE(marks.trustNow) << "a connection older than the trigger is open";
        host.reset();
        host = database->connect();
        marks = db::readChangeMarks(*service, "AG3");
    } else {
        EXPECT_EQ(marks.count, 1);
    }
    EXPECT_FALSE(marks.trusted);
    EXPECT_TRUE(marks.trustNow);
    db::settleChangeMarks(*service, "AG3", marks, true);
    EXPECT_TRUE(db::readChangeMarks(*service, "AG3").unchanged());
    insert(*host, "AG3", "ev-3", 11);
    EXPECT_FALSE(db::readChangeMarks(*service, "AG3").unchanged());
    if (!firebird()) return;

    service->executeScript({"CREATE OR ALTER TRIGGER " + db::changeEventName("AG3") +
                            " FOR AG3 ACTIVE AFTER INSERT OR UPDATE OR DELETE POSITION 32000 AS "
                            "BEGIN POST_EVENT 'X'; END"});
    EXPECT_FALSE(db::changeMarksInPlace(*service, "AG3"));
    EXPECT_EQ(db::ensureChangeSignal(*service, "AG3"), "");
    EXPECT_TRUE(db::changeMarksInPlace(*service, "AG3"));
    EXPECT_FALSE(db::readChangeMarks(*service, "AG3").trusted);
}

TEST_P(ChangeSignalTest, MySqlCountsTheHostsChangesNotTheServices) {
    if (firebird()) GTEST_SKIP() << "Firebird signals by events";
    const std::map<std::string, std::int64_t> none{{"AG1", 0}, {"AG2", 0}};
    EXPECT_EQ(db::changeCounts(*service), none);
    insert(*service, "AG1", "own", 8);
    service->execute("update AG1 set APPUNT = 'x'");
    EXPECT_EQ(db::changeCounts(*service), none);
    insert(*host, "AG1", "", 9);
    host->execute("update AG1 set TEMPO = 5 where ORA = '09:00:00'");
    test::deleteAppointment(*host, "AG1", DateTime::fromDate(2026, 5, 20),
                            DateTime::fromTime(9, 0));
    insert(*host, "AG2", "", 10);
    const auto counts = db::changeCounts(*service);
    EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"AG1", 3}, {"AG2", 1}}));
}

INSTANTIATE_TEST_SUITE_P(Engines, ChangeSignalTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::FirebirdServer,
                                           Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// The posts a FirebirdEvents saw, gathered as its callback wakes the test.
class Posts {
  public:
    std::function<void()> waker() {
        return [this] {
            std::lock_guard lock(mutex_);
            woken_ = true;
            cv_.notify_all();
        };
    }
    // Waits for the database's first answer, which only sets where counting starts.
    void firstAnswer(db::FirebirdEvents& events) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return woken_; });
        lock.unlock();
        EXPECT_TRUE(events.take().empty());
    }
    // Takes until `name` was posted (at most 10 s); every name seen on the way.
    std::set<std::string> until(db::FirebirdEvents& events, const std::string& name) {
        std::set<std::string> seen;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!seen.contains(name) && std::chrono::steady_clock::now() < end) {
            {
                std::unique_lock lock(mutex_);
                cv_.wait_until(lock, end, [&] { return woken_; });
                woken_ = false;
            }
            for (const std::string& n : events.take()) seen.insert(n);
        }
        return seen;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

class FirebirdEventTest : public ChangeSignalTest {};

TEST_P(FirebirdEventTest, ACommittedChangeOfTheHostPostsItsTablesEvent) {
    Posts posts;
    const std::string ag1 = db::changeEventName("AG1"), ag2 = db::changeEventName("ag2");
    db::FirebirdEvents events(database->params(), {ag1, ag2}, posts.waker());
    posts.firstAnswer(events);

    insert(*service, "AG1", "own", 8);  // the service's own write: no event
    insert(*host, "AG2", "", 9);
    EXPECT_EQ(posts.until(events, ag2), std::set<std::string>{ag2});

    // A change waits for its commit.
    host->runInTransaction([&] {
        host->execute("update AG1 set APPUNT = 'y'");
        EXPECT_TRUE(events.take().empty());
    });
    EXPECT_EQ(posts.until(events, ag1), std::set<std::string>{ag1});
}

INSTANTIATE_TEST_SUITE_P(Engines, FirebirdEventTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::FirebirdServer),
                         [](const auto& info) { return test::engineName(info.param); });

TEST(ChangeEventName, FitsAFirebirdNameAndStaysApart) {
    EXPECT_EQ(db::changeEventName("ag1"), "OVAGCHANGEAG1");
    const std::string longName = db::changeEventName("AGENDA_DEL_DOTTOR_ROSSI_MARIO");
    EXPECT_LE(longName.size(), 31u);
    EXPECT_NE(longName, db::changeEventName("AGENDA_DEL_DOTTOR_ROSSI_MARIA"));
    EXPECT_TRUE(db::isChangeTrigger(longName));
    EXPECT_FALSE(db::isChangeTrigger("DELETELOGAG1"));
}

}  // namespace
}  // namespace ovag
