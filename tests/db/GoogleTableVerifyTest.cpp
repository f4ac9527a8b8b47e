/*
 * Tests, on all three engines, how the deletion log is set up: VerificaVersione creates the
 * LOG_GOOGLE table and a delete trigger on each agenda table, and VerificaTrigger checks or adds
 * that trigger for a single table. Each test builds agenda tables through the support helpers,
 * runs a check, then deletes appointments and reads LOG_GOOGLE to see what the triggers wrote.
 * Triggers are counted from RDB$TRIGGERS on Firebird and from SHOW TRIGGERS on MariaDB. Running a
 * check a second time must leave that count unchanged.
 */
#include "db/GoogleTableVerify.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/Query.h"
#include "db/SqlText.h"
#include "support/AgendaDatabase.h"

namespace ovag {
namespace {

using test::Engine;

// Same per-test database and connection setup as the engine tests, torn down connection first.
class DeletionLogTest : public ::testing::TestWithParam<Engine> {
  protected:
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(GetParam());
        database = std::make_unique<test::TestDatabase>(GetParam());
        connection = database->connect();
    }
    void TearDown() override {
        connection.reset();
        database.reset();
    }
    bool firebird() const { return GetParam() != Engine::MariaDb; }

    // On Firebird only user triggers count (RDB$SYSTEM_FLAG = 0); on MariaDB every trigger SHOW
    // TRIGGERS lists counts.
    int triggerCount() {
        return test::countRows(
            *connection,
            firebird() ? "select * from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0" : "SHOW TRIGGERS");
    }
    // Either spelling of the log table counts as present.
    bool logTableExists() {
        for (const std::string& t : connection->tableNames())
            if (t == "LOG_GOOGLE" || t == "log_google") return true;
        return false;
    }
    // Every appointment is on 2024-05-20 at hour:30 with the given ENTRYID; the tests delete it by
    // that date and time.
    test::Appointment appointment(const std::string& id, int hour) {
        test::Appointment a;
        a.data = DateTime::fromDate(2024, 5, 20);
        a.ora = DateTime::fromTime(hour, 30);
        a.appunt = "Visita";
        a.entryId = id;
        return a;
    }

    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> connection;
};

TEST_P(DeletionLogTest, CreatesTableAndTriggersOnceAndTheyLogDeletions) {
    test::createAgendaTable(*connection, "AG1");
    test::createAgendaTable(*connection, "AG2");
    test::createSettingsTable(*connection, {"[Agenda]\r\n"});
    connection->execute("CREATE TABLE NOTE (X INTEGER)");

    TTableAgVerify().VerificaVersione(*connection, true);
    EXPECT_TRUE(logTableExists());
    EXPECT_EQ(triggerCount(), 2);  // AG1 and AG2; not IMPOSTAZIONI, NOTE or LOG_GOOGLE
    // The second run must find everything in place and create nothing.
    TTableAgVerify().VerificaVersione(*connection, true);
    EXPECT_EQ(triggerCount(), 2);  // nothing created twice

    test::insertAppointment(*connection, "AG1", appointment("ev1", 9), "k");
    test::deleteAppointment(*connection, "AG1", DateTime::fromDate(2024, 5, 20),
                            DateTime::fromTime(9, 30));
    db::Query log(*connection, "select ENTRYID, AGENDA, DATA, ORA, STATUS from LOG_GOOGLE");
    log.open();
    ASSERT_EQ(log.recordCount(), 1);
    EXPECT_EQ(log.text("ENTRYID"), "ev1");
    EXPECT_EQ(log.text("AGENDA"), "AG1");
    EXPECT_EQ(log.dateTime("DATA"), DateTime::fromDate(2024, 5, 20));
    EXPECT_EQ(log.dateTime("ORA"), DateTime::fromTime(9, 30));
    EXPECT_EQ(log.text("STATUS"), "2");
}

TEST_P(DeletionLogTest, SameIdDeletedTwiceAndEmptyIds) {
    test::createAgendaTable(*connection, "AG1");
    test::createAgendaTable(*connection, "AG2");
    TTableAgVerify::VerificaTrigger(*connection, "AG1");
    TTableAgVerify::VerificaTrigger(*connection, "AG2");
    // ev1 is deleted from AG1 and then from AG2, so LOG_GOOGLE keeps a single row for that id.
    test::insertAppointment(*connection, "AG1", appointment("ev1", 9), "k");
    test::deleteAppointment(*connection, "AG1", DateTime::fromDate(2024, 5, 20),
                            DateTime::fromTime(9, 30));
    test::insertAppointment(*connection, "AG2", appointment("ev1", 11), "k");
    test::deleteAppointment(*connection, "AG2", DateTime::fromDate(2024, 5, 20),
                            DateTime::fromTime(11, 30));
    test::insertAppointment(*connection, "AG1", appointment("", 12), "k");
    // Makes the third row's id an empty string rather than null, whichever the helper stored.
    connection->execute("update AG1 set ENTRYID = '' where ENTRYID is null");
    test::deleteAppointment(*connection, "AG1", DateTime::fromDate(2024, 5, 20),
                            DateTime::fromTime(12, 30));

    db::Query log(*connection, "select ENTRYID, AGENDA, ORA from LOG_GOOGLE order by ENTRYID");
    log.open();
    // Firebird skips empty ids and rewrites every column when an id repeats. MariaDB logs the
    // empty id and, on a repeat, updates the time but keeps the first AGENDA.
    if (firebird()) {
        ASSERT_EQ(log.recordCount(), 1);       // an empty id is not logged
        EXPECT_EQ(log.text("AGENDA"), "AG2");  // every column follows the latest deletion
    } else {
        ASSERT_EQ(log.recordCount(), 2);  // the empty id is logged
        EXPECT_EQ(log.text("ENTRYID"), "");
        log.next();
        EXPECT_EQ(log.text("AGENDA"), "AG1");  // the first agenda is kept …
    }
    // On both engines the row read last is ev1, holding 11:30 from its AG2 deletion.
    EXPECT_EQ(log.dateTime("ORA"), DateTime::fromTime(11, 30));  // … the time follows
}

TEST_P(DeletionLogTest, TriggerCheckCreatesTheLogTableFirst) {
    test::createAgendaTable(*connection, "AG1");
    ASSERT_FALSE(logTableExists());
    // VerificaTrigger alone, without VerificaVersione, must also create LOG_GOOGLE.
    TTableAgVerify::VerificaTrigger(*connection, "AG1");
    EXPECT_TRUE(logTableExists());
    // Deleting appointments keeps working (a trigger without its table would refuse it).
    test::insertAppointment(*connection, "AG1", appointment("ev9", 8), "k");
    EXPECT_NO_THROW(test::deleteAppointment(*connection, "AG1", DateTime::fromDate(2024, 5, 20),
                                            DateTime::fromTime(8, 30)));
    EXPECT_EQ(test::countRows(*connection, "select * from LOG_GOOGLE"), 1);
}

TEST_P(DeletionLogTest, ATableWithAnyTriggerGetsNoLogTrigger) {
    test::createAgendaTable(*connection, "AG1");
    // A trigger of another kind, on insert, made by the user.
    connection->executeScript(
        {firebird() ? "CREATE TRIGGER MINE FOR AG1 ACTIVE BEFORE INSERT POSITION 0 AS begin end"
                    : "CREATE TRIGGER MINE BEFORE INSERT ON AG1 FOR EACH ROW BEGIN END"});
    TTableAgVerify::VerificaTrigger(*connection, "AG1");
    // Only MINE exists: VerificaTrigger adds nothing to a table that has any trigger.
    EXPECT_EQ(triggerCount(), 1);
}

TEST_P(DeletionLogTest, HostileTableNamesGetTheirTriggerAndAreLoggedAsTheyAre) {
    // Names that end a literal (MySQL reads a backslash as an escape), an identifier, or a LIKE
    // pattern ("_" matches any character: AGX1's trigger must not count for AG_1).
    // Firebird 3 names are at most 31 bytes, "DELETELOG" and the table's name.
    const std::vector<std::string> names = {"AG'1", "AG\\", "A\\');DELETE FROM AGX1#", "AG`1\"",
                                            "AG_1"};
    // sqlIdentifier quotes a name as an identifier in the connection's dialect.
    const auto table = [&](const std::string& name) { return sqlIdentifier(*connection, name); };
    // AGX1 gets a trigger and one kept row first. AG_1 must not count AGX1's trigger as its own,
    // and no name may run the DELETE it contains; the final count checks the row.
    test::createAgendaTable(*connection, "AGX1");
    TTableAgVerify::VerificaTrigger(*connection, "AGX1");
    connection->execute("insert into AGX1 (ENTRYID) values ('kept')");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        test::createAgendaTable(*connection, table(name));
        // Each name must add exactly one trigger, and the repeated call must add none.
        const int before = triggerCount();
        TTableAgVerify::VerificaTrigger(*connection, name);
        EXPECT_EQ(triggerCount(), before + 1);
        TTableAgVerify::VerificaTrigger(*connection, name);
        EXPECT_EQ(triggerCount(), before + 1);  // found again by its exact name

        // ev-<before> is unique on each pass because the trigger count grows by one per name.
        connection->execute("insert into " + table(name) + " (ENTRYID) values ('ev-" +
                            std::to_string(before) + "')");
        connection->execute("delete from " + table(name));
        db::Query log(*connection, "select AGENDA from LOG_GOOGLE where ENTRYID = :ID");
        log.setText("ID", "ev-" + std::to_string(before));
        log.open();
        ASSERT_EQ(log.recordCount(), 1);
        // The log holds the table's raw name, not its quoted identifier.
        EXPECT_EQ(log.text("AGENDA"), name);
    }
    EXPECT_EQ(test::countRows(*connection, "select * from AGX1"), 1);
    // The MySQL literal doubles the backslash; Firebird's does not escape with it.
    EXPECT_EQ(quotedSqlLiteral(*connection, "a\\'b"), firebird() ? "'a\\''b'" : "'a\\\\''b'");
}

// Every deletion-log test runs on all three engines.
INSTANTIATE_TEST_SUITE_P(Engines, DeletionLogTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::FirebirdServer,
                                           Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// Embedded Firebird only. The lower-case name must lead to the trigger DELETELOGAG1, and the
// second call must find it instead of adding another.
TEST(DeletionLogFirebird, LowerCaseNameIsLookedUpUpperCase) {
    test::TestDatabase database(Engine::FirebirdEmbedded);
    auto connection = database.connect();
    test::createAgendaTable(*connection, "AG1");
    TTableAgVerify::VerificaTrigger(*connection, "ag1");
    TTableAgVerify::VerificaTrigger(*connection, "ag1");
    EXPECT_EQ(test::countRows(*connection,
                              "select * from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0 and "
                              "RDB$TRIGGER_NAME = 'DELETELOGAG1'"),
              1);
}

}  // namespace
}  // namespace ovag
