// A database server that hangs (its process stopped with SIGSTOP: the connections stay open,
// nothing is answered) ends a statement within the connection's time-out with an error that
// says so, and nothing else of the process suffers: a database elsewhere is served meanwhile,
// and another connection to the same server works again once the server does. The server of
// the test machine is stopped for a few seconds, so these tests run alone (RUN_SERIAL).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

#include "db/Connection.h"
#include "db/Query.h"
#include "db/FirebirdEvents.h"
#include "support/StoppedServer.h"
#include "support/TestDatabases.h"

namespace ovag::db {
namespace {

using test::Engine;
using Clock = std::chrono::steady_clock;

constexpr int kTimeout = 2;

struct Ending {
    std::string message;  // the error, or "answered"
    Clock::duration took;
};

// Runs `call` on a thread of its own, so that a call that hangs fails the test rather than
// holding it.
Ending endOf(const std::function<void()>& call) {
    const auto started = Clock::now();
    auto f = std::async(std::launch::async, [&] {
        try {
            call();
            return std::string("answered");
        } catch (const DatabaseError& e) {
            return std::string(e.what());
        }
    });
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        ADD_FAILURE() << "the call is still waiting for the stopped server";
    std::string message = f.get();
    return {message, Clock::now() - started};
}

std::string countOf(Connection& c, const std::string& table) {
    Query q(c, "SELECT COUNT(*) AS N FROM " + table);
    q.open();
    return q.text("N");
}

void expectEndsWithinTheTimeOut(const Ending& e, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_NE(e.message.find("did not answer within " + std::to_string(kTimeout) + " s"),
              std::string::npos)
        << e.message;
    // Not before the time-out, and not much after it (slack for a loaded machine).
    EXPECT_GE(e.took, std::chrono::seconds(kTimeout) - std::chrono::milliseconds(200));
    EXPECT_LT(e.took, std::chrono::seconds(kTimeout + 6));
}

class StalledServerTest : public ::testing::TestWithParam<Engine> {};

TEST_P(StalledServerTest, AStatementEndsWithinTheTimeOutAndNothingElseSuffers) {
    OVAG_REQUIRE_ENGINE(GetParam());
    const bool firebird = GetParam() == Engine::FirebirdServer;
    const std::string table = firebird ? "RDB$RELATIONS" : "information_schema.TABLES";
    test::TestDatabase database(GetParam());
    test::TestDatabase elsewhere(Engine::FirebirdEmbedded);
    const int port = firebird ? 3050 : database.params().port;
    const auto server = test::pidListeningOn(port);
    ASSERT_TRUE(server) << "no process listens on port " << port;

    ConnectionParams p = database.params();
    p.connectTimeoutSeconds = p.ioTimeoutSeconds = kTimeout;
    Connection stalled(p);
    Connection sibling(p);  // idle while the server hangs
    Connection local(elsewhere.params());
    Query q(stalled, "SELECT COUNT(*) AS N FROM " + table);
    q.open();
    const std::string before = q.text("N");
    ASSERT_EQ(countOf(sibling, table), before);

    {
        const test::StoppedServer stop(*server);
        ASSERT_TRUE(stop.stopped());
        expectEndsWithinTheTimeOut(endOf([&] { q.open(); }), "a statement");
        EXPECT_FALSE(stalled.connected()) << "a connection given up is closed";
        EXPECT_EQ(countOf(local, "RDB$DATABASE"), "1") << "another database is served meanwhile";
        Connection late(p);
        expectEndsWithinTheTimeOut(endOf([&] { late.connect(); }), "connecting");
    }

    // The server answers again: the sibling's link was not touched, and the connection that
    // gave up connects anew.
    EXPECT_EQ(countOf(sibling, table), before);
    q.open();
    EXPECT_EQ(q.text("N"), before);
}

// The wait for a Firebird database's events, on its own attachment: asking a stopped server
// whether the link lives, and giving the watch up, end within the time-out.
TEST(StalledFirebirdEvents, AWatchOnAStoppedServerIsGivenUpWithinTheTimeOut) {
    OVAG_REQUIRE_ENGINE(Engine::FirebirdServer);
    test::TestDatabase database(Engine::FirebirdServer);
    const auto server = test::pidListeningOn(3050);
    ASSERT_TRUE(server);
    ConnectionParams p = database.params();
    p.connectTimeoutSeconds = p.ioTimeoutSeconds = kTimeout;
    auto events = std::make_unique<FirebirdEvents>(p, std::vector<std::string>{"OVAGCHANGEAG1"},
                                                   [] {});
    events->check();
    const test::StoppedServer stop(*server);
    ASSERT_TRUE(stop.stopped());
    const Ending asked = endOf([&] { events->check(); });
    EXPECT_NE(asked.message, "answered");
    EXPECT_LT(asked.took, std::chrono::seconds(kTimeout + 6));
    const Ending gone = endOf([&] { events.reset(); });
    EXPECT_LT(gone.took, std::chrono::seconds(kTimeout + 6));
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledServerTest,
                         ::testing::Values(Engine::FirebirdServer, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag::db
