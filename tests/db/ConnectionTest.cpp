// Connecting, failing to connect, reusing parameters, threads, and the lifetime rules between
// a connection and its queries.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "db/Connection.h"
#include "db/Query.h"
#include "support/StallingProxy.h"
#include "support/TestDatabases.h"

namespace ovag::db {
namespace {

using test::Engine;
using test::TestDatabase;

// Expects connecting to throw DatabaseError and returns its message. It also checks that the
// failed connection does not report itself connected. If connecting succeeds, it records a failure
// and returns an empty string, which the callers' substring and non-empty checks reject.
std::string connectError(const ConnectionParams& params) {
    Connection c(params);
    try {
        c.connect();
    } catch (const DatabaseError& e) {
        EXPECT_FALSE(c.connected());
        return e.what();
    }
    ADD_FAILURE() << "connected although it should not";
    return {};
}

// Only a substring of each driver's message is compared, since the rest of the text is not fixed.
TEST(Connection, FailuresToConnectCarryTheDriversMessage) {
    struct Case {
        Engine engine;
        bool wrongPassword;  // else: a database that does not exist
        std::string expected;
    } cases[] = {
        {Engine::FirebirdEmbedded, false, "No such file or directory"},
        {Engine::FirebirdServer, true, "user name and password are not defined"},
        {Engine::FirebirdServer, false, "No such file or directory"},
        {Engine::MariaDb, true, "Access denied"},
        {Engine::MariaDb, false, "Unknown database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::engineName(c.engine) + (c.wrongPassword ? " password" : " database"));
        // An unavailable engine skips its case, unless the servers are required, in which case the
        // reason is reported as a failure.
        if (const auto why = test::engineUnavailable(c.engine)) {
            if (test::serversRequired()) ADD_FAILURE() << *why;
            continue;
        }
        TestDatabase db(c.engine);
        ConnectionParams p = db.params();
        if (c.wrongPassword) {
            p.password = "not-the-password";
        } else if (c.engine == Engine::MariaDb) {
            p.database = db.location() + "_missing";
        } else {
            p.database = db.location() + ".missing.fdb";
        }
        const std::string message = connectError(p);
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    }
}

// A MySQL server that stalls: the connection is taken, nothing is ever answered.
TEST(Connection, AStalledMySqlServerEndsWithAnErrorNotAHang) {
    // The listener binds to loopback with port 0 (the zeroed address), so the kernel picks a free
    // port, which getsockname then reads back.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In-out size for getsockname.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel takes the connection; nobody answers
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    ConnectionParams p;
    p.driver = std::string(kMySql);
    p.server = "127.0.0.1";
    // The port is converted from network to host order for the parameters.
    p.port = ntohs(address.sin_port);
    p.user = "nobody";
    p.database = "agenda";
    // The 1 s connect time-out bounds the test; without it, connecting would wait on a server that
    // accepts and never answers.
    p.connectTimeoutSeconds = 1;
    EXPECT_FALSE(connectError(p).empty());
    ::close(listener);
}

// A Firebird server that stops answering (a network cut without a reset), while connecting or
// in a statement, ends the call with an error after the time-out instead of holding it, and
// the pass with it, for ever; the server itself stays usable.
TEST(Connection, AStalledFirebirdServerEndsTheCallAfterTheTimeOut) {
    OVAG_REQUIRE_ENGINE(Engine::FirebirdServer);
    TestDatabase database(Engine::FirebirdServer);
    // Runs `call` on another thread and gives "answered" or the error text. The 90 s wait is far
    // above the 2 s time-outs, so only a call that really hangs is reported.
    const auto endsWithin = [](const std::function<void()>& call) {
        auto f = std::async(std::launch::async, [&] {
            try {
                call();
                return std::string("answered");
            } catch (const DatabaseError& e) {
                return std::string(e.what());
            }
        });
        if (f.wait_for(std::chrono::seconds(90)) != std::future_status::ready)
            ADD_FAILURE() << "the call is still waiting for the stalled server";
        return f.get();
    };
    // The proxy forwards to the Firebird server's port 3050 until `stall` is called.
    test::StallingProxy proxy(3050);
    ConnectionParams p = database.params();
    p.server = "127.0.0.1/" + std::to_string(proxy.port());  // Firebird's host/port form
    // Both time-outs are 2 s, the figure the expected messages contain.
    p.ioTimeoutSeconds = 2;
    p.connectTimeoutSeconds = 2;
    Connection c(p);
    Query q(c, "SELECT COUNT(*) AS N FROM RDB$RELATIONS");
    // This first open goes through the proxy while it still forwards, so the connection is already
    // established when the stall begins.
    q.open();
    ASSERT_FALSE(q.eof());

    // After the stall, a statement on the open connection and a new connect through the proxy must
    // both end with the time-out error.
    proxy.stall();
    const std::string inStatement = endsWithin([&] { q.open(); });
    EXPECT_NE(inStatement.find("did not answer within 2 s"), std::string::npos) << inStatement;
    Connection late(p);
    const std::string inConnect = endsWithin([&] { late.connect(); });
    EXPECT_NE(inConnect.find("did not answer within 2 s"), std::string::npos) << inConnect;

    // A connection that bypasses the proxy shows the server itself still answers.
    Connection direct(database.params());
    Query again(direct, "SELECT COUNT(*) AS N FROM RDB$RELATIONS");
    again.open();
    EXPECT_FALSE(again.eof());
}

// An unknown driver name and SQL dialect 1 are both refused at connect time, with the offending
// value named in the message.
TEST(Connection, RejectsUnknownDriverAndUnsupportedDialect) {
    TestDatabase db(Engine::FirebirdEmbedded);
    ConnectionParams p = db.params();
    p.driver = "Oracle";
    EXPECT_NE(connectError(p).find("Oracle"), std::string::npos);
    p = db.params();
    p.sqlDialect = 1;
    EXPECT_NE(connectError(p).find("dialect 1"), std::string::npos);
}

TEST(Connection, ParametersAreClearedAndReusedForAnotherDatabase) {
    TestDatabase first(Engine::FirebirdEmbedded);
    TestDatabase second(Engine::FirebirdEmbedded);
    Connection c(first.params());
    EXPECT_EQ(c.driverName(), "FB");
    EXPECT_TRUE(c.isFirebird());
    EXPECT_FALSE(c.connected());
    c.setConnected(true);
    c.execute("CREATE TABLE ONLY_IN_FIRST (X INTEGER)");
    c.setConnected(false);
    EXPECT_FALSE(c.connected());

    // Clearing resets to defaults: no driver, no extra parameters, port 3306 and dialect 3.
    c.clearParameters();
    EXPECT_EQ(c.driverName(), "");
    EXPECT_TRUE(c.params().extraParams.empty());
    EXPECT_EQ(c.params().port, 3306);
    EXPECT_EQ(c.params().sqlDialect, 3);
    // `params()` is writable. Connecting afterwards reaches the second database, where the table
    // made in the first does not exist.
    c.params() = second.params();
    c.connect();
    const auto tables = c.tableNames();
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "ONLY_IN_FIRST"), 0);
}

TEST(Connection, SwitchesDriverOnReconnect) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    TestDatabase fb(Engine::FirebirdEmbedded);
    TestDatabase maria(Engine::MariaDb);
    Connection c(fb.params());
    c.connect();
    c.execute("CREATE TABLE FB_TABLE (X INTEGER)");
    // The driver name follows the new parameters at once. The disconnect and connect then move the
    // link, after which only MY_TABLE is listed, not FB_TABLE.
    c.params() = maria.params();
    EXPECT_EQ(c.driverName(), "MySQL");
    EXPECT_FALSE(c.isFirebird());
    c.disconnect();
    c.connect();
    c.execute("CREATE TABLE MY_TABLE (X INTEGER)");
    EXPECT_EQ(c.tableNames(), std::vector<std::string>{"MY_TABLE"});
}

TEST(Connection, QueriesAndStatementsConnectOnFirstUse) {
    TestDatabase db(Engine::FirebirdEmbedded);
    Connection c(db.params());
    Query q(c, "SELECT COUNT(*) AS N FROM RDB$DATABASE");
    q.open();
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(q.text("N"), "1");
}

// A dry run's connection reads as usual and sends nothing that would change the database.
TEST(Connection, ADryRunChangesNothing) {
    TestDatabase db(Engine::FirebirdEmbedded);
    Connection c(db.params());
    c.execute("CREATE TABLE T (N INTEGER)");
    c.execute("INSERT INTO T (N) VALUES (1)");
    // Set after the real create and insert, so T holds the single row N = 1 that the reads below
    // expect.
    c.params().dryRun = true;
    c.execute("DELETE FROM T");
    c.executeScript({"INSERT INTO T (N) VALUES (2)", "DROP TABLE T"});
    Query update(c, "UPDATE T SET N = :N");
    update.setText("N", "3");
    update.execSql();
    // A statement that was not sent reports -1 rows affected.
    EXPECT_EQ(update.rowsAffected(), -1);
    insertRow(c, "T", {{"N", Value::fromText("4")}});
    c.runInTransaction([&] { c.execute("DELETE FROM T"); });

    Query all(c, "SELECT N FROM T");
    all.open();
    ASSERT_FALSE(all.eof());
    EXPECT_EQ(all.text("N"), "1");
    all.next();
    EXPECT_TRUE(all.eof());
}

TEST(Connection, QueryOutlivingItsConnectionRaises) {
    TestDatabase db(Engine::FirebirdEmbedded);
    auto c = std::make_unique<Connection>(db.params());
    Query q(*c, "SELECT 1 AS ONE FROM RDB$DATABASE");
    q.open();
    c.reset();                      // the owner frees the connection before the query
    EXPECT_EQ(q.text("ONE"), "1");  // the buffered rows stay readable
    // Reopening needs the freed connection, so it raises instead of running.
    EXPECT_THROW(q.open(), DatabaseError);
}

TEST(Connection, MySqlReconnectsAfterALostLinkWhenAsked) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    TestDatabase db(Engine::MariaDb);
    // Each setting gets a fresh connection, whose link a second connection then kills on the
    // server side.
    for (const bool reconnect : {true, false}) {
        SCOPED_TRACE(reconnect ? "reconnect" : "no reconnect");
        ConnectionParams p = db.params();
        p.autoReconnect = reconnect;
        Connection c(p);
        Query id(c, "SELECT CONNECTION_ID() AS ID");
        id.open();
        Connection killer(db.params());
        killer.execute("KILL " + id.text("ID"));

        Query q(c, "SELECT 1 AS ONE");
        // With autoReconnect, the next query reconnects and answers; without it, the lost link
        // raises.
        if (reconnect) {
            q.open();
            EXPECT_EQ(q.text("ONE"), "1");
        } else {
            EXPECT_THROW(q.open(), DatabaseError);
        }
    }
}

TEST(Connection, FirebirdServerFormConnectsOverTcp) {
    OVAG_REQUIRE_ENGINE(Engine::FirebirdServer);
    TestDatabase db(Engine::FirebirdServer);
    Connection c(db.params());
    c.connect();
    Query q(c,
            "SELECT MON$REMOTE_PROTOCOL AS P FROM MON$ATTACHMENTS "
            "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    q.open();
    // Only the first three characters are compared: an attachment over the network reports a TCP
    // protocol.
    EXPECT_EQ(q.text("P").substr(0, 3), "TCP");
}

}  // namespace
}  // namespace ovag::db
