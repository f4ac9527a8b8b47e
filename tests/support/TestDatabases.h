// Throw-away databases for tests, one per test, on each engine the system serves:
//   FirebirdEmbedded — a new .fdb file in a temporary directory, opened with no server;
//   FirebirdServer   — a new .fdb file in OVAG_TEST_FBSERVER_DIR, opened as "host:/path"
//                      through the Firebird server at OVAG_TEST_FBSERVER_HOST;
//   MariaDb          — a new utf8mb4 schema on the server at OVAG_TEST_MYSQL_HOST/_PORT with
//                      OVAG_TEST_MYSQL_USER/_PASSWORD.
// Each is removed again when its TestDatabase is destroyed (destroy connections first).
//
// A test that needs a server starts with OVAG_REQUIRE_ENGINE(engine): without the server's
// variables the test is skipped, or fails when OVAG_TEST_REQUIRE_SERVERS=1.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "db/Connection.h"

namespace ovag::test {

enum class Engine { FirebirdEmbedded, FirebirdServer, MariaDb };

std::string engineName(Engine engine);
inline std::ostream& operator<<(std::ostream& os, Engine e) {
    return os << engineName(e);
}

// Why the engine cannot be used in this environment, or nothing when it can.
std::optional<std::string> engineUnavailable(Engine engine);
// True when OVAG_TEST_REQUIRE_SERVERS=1: a missing server is then a failure, not a skip.
bool serversRequired();

class TestDatabase {
  public:
    // Creates the database; raises std::runtime_error when that fails. `firebirdCharset`: the
    // default character set of a Firebird database ("NONE": the bytes as the writer gave them).
    explicit TestDatabase(Engine engine, const std::string& firebirdCharset = "UTF8");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    Engine engine() const { return engine_; }
    // Ready-to-use connection parameters for the new database.
    const db::ConnectionParams& params() const { return params_; }
    // A new connection on the database, already connected.
    std::unique_ptr<db::Connection> connect() const;
    // The file path (Firebird) or schema name (MariaDB).
    const std::string& location() const { return location_; }

  private:
    Engine engine_;
    db::ConnectionParams params_;
    std::string location_;
    std::string tempDir_;  // embedded Firebird: removed with everything in it
};

// Runs SQL through isql-fb (embedded engine, or the server for "host:path" names); raises
// std::runtime_error with isql's output on failure. Used to create Firebird databases.
void runIsql(const std::string& sql);

}  // namespace ovag::test

#define OVAG_REQUIRE_ENGINE(engine)                                          \
    do {                                                                     \
        if (const auto ovagWhy_ = ::ovag::test::engineUnavailable(engine)) { \
            if (::ovag::test::serversRequired()) {                           \
                FAIL() << *ovagWhy_ << " (OVAG_TEST_REQUIRE_SERVERS=1)";     \
            } else {                                                         \
                GTEST_SKIP() << *ovagWhy_;                                   \
            }                                                                \
        }                                                                    \
    } while (0)
