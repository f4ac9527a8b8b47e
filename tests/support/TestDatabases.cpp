/*
 * Creates a throw-away database per test on embedded Firebird, a Firebird server or MariaDB, and
 * removes it again in the destructor. Availability comes only from environment variables, and the
 * constructor checks it first, so a missing server throws its reason before anything is created.
 * Firebird databases are made by running isql-fb on a script in a temporary directory, while
 * MariaDB schemas are made and dropped through a fresh admin connection each time. A global test
 * environment shuts the database engines down after the last test.
 */
#include "support/TestDatabases.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace ovag::test {
namespace {

namespace fs = std::filesystem;

const char* kFirebirdUser = "SYSDBA";
const char* kFirebirdPassword = "dbkeyword";

// An unset variable and an empty one both give "", which the availability checks treat alike.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A name no other test process on this machine picks: pid, counter and a random part.
std::string uniqueSuffix() {
    // The counter makes each call within one process differ, while the salt is drawn once per
    // process; every part is digits, so the result is only digits and underscores.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}() % 1000000;
    return std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
           std::to_string(salt);
}

std::string makeTempDir() {
    std::string pattern = (fs::temp_directory_path() / "ovag-db-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    return pattern;
}

// Wraps `s` in single quotes and doubles each quote inside it: a'b becomes 'a''b'.
std::string quoteSqlLiteral(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

void createFirebirdDatabase(const std::string& name, const std::string& charset) {
    runIsql("create database " + quoteSqlLiteral(name) + " user '" + kFirebirdUser +
            "' password '" + kFirebirdPassword + "' default character set " + charset + ";");
}

// A missing or non-numeric port variable makes atoi give 0, and an unset password becomes "". The
// connection is opened here, so a failure surfaces at the caller.
std::unique_ptr<db::Connection> mariaDbAdmin() {
    db::ConnectionParams p;
    p.driver = std::string(db::kMySql);
    p.server = env("OVAG_TEST_MYSQL_HOST");
    p.port = std::atoi(env("OVAG_TEST_MYSQL_PORT").c_str());
    p.user = env("OVAG_TEST_MYSQL_USER");
    p.password = env("OVAG_TEST_MYSQL_PASSWORD");
    auto c = std::make_unique<db::Connection>(p);
    c->connect();
    return c;
}

}  // namespace

std::string engineName(Engine engine) {
    switch (engine) {
        case Engine::FirebirdEmbedded:
            return "FirebirdEmbedded";
        case Engine::FirebirdServer:
            return "FirebirdServer";
        case Engine::MariaDb:
            return "MariaDb";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::optional<std::string> engineUnavailable(Engine engine) {
    switch (engine) {
        case Engine::FirebirdEmbedded:
            return std::nullopt;
        case Engine::FirebirdServer:
            if (env("OVAG_TEST_FBSERVER_HOST").empty() || env("OVAG_TEST_FBSERVER_DIR").empty())
                return "no Firebird server: OVAG_TEST_FBSERVER_HOST / OVAG_TEST_FBSERVER_DIR "
                       "not set (scripts/test starts one)";
            return std::nullopt;
        case Engine::MariaDb:
            if (env("OVAG_TEST_MYSQL_HOST").empty() || env("OVAG_TEST_MYSQL_PORT").empty() ||
                env("OVAG_TEST_MYSQL_USER").empty())
                return "no MariaDB server: OVAG_TEST_MYSQL_HOST / _PORT / _USER not set "
                       "(scripts/test starts one)";
            return std::nullopt;
    }
    return "unknown engine";
}

bool serversRequired() {
    return env("OVAG_TEST_REQUIRE_SERVERS") == "1";
}

void runIsql(const std::string& sql) {
    const std::string dir = makeTempDir();
    const std::string input = dir + "/input.sql";
    {
        std::ofstream f(input);
        f << sql << "\n";
    }
    // The input path sits inside single quotes; "2>&1" sends isql's error text into the same pipe,
    // so it ends up in the exception message.
    const std::string command = "isql-fb -q -b -i '" + input + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        // The temporary directory is removed on every way out, including this one.
        fs::remove_all(dir);
        throw std::runtime_error("cannot run isql-fb");
    }
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) output += buf;
    const int status = ::pclose(pipe);
    fs::remove_all(dir);
    // Failure is a non-zero exit status or "Statement failed" in the output.
    if (status != 0 || output.find("Statement failed") != std::string::npos)
        throw std::runtime_error("isql-fb failed for \"" + sql + "\": " + output);
}

TestDatabase::TestDatabase(Engine engine, const std::string& firebirdCharset) : engine_(engine) {
    // Checked before the switch, so a missing server throws its reason and nothing is created.
    if (const auto why = engineUnavailable(engine)) throw std::runtime_error(*why);
    switch (engine) {
        case Engine::FirebirdEmbedded: {
            tempDir_ = makeTempDir();
            location_ = tempDir_ + "/test.fdb";
            createFirebirdDatabase(location_, firebirdCharset);
            params_.driver = std::string(db::kFirebird);
            params_.database = location_;
            params_.user = kFirebirdUser;
            params_.password = kFirebirdPassword;
            break;
        }
        case Engine::FirebirdServer: {
            const std::string host = env("OVAG_TEST_FBSERVER_HOST");
            // fs::absolute resolves a relative OVAG_TEST_FBSERVER_DIR against this process's
            // working directory, so the same absolute path is handed to the server and kept for
            // removal.
            location_ = (fs::absolute(env("OVAG_TEST_FBSERVER_DIR")) /
                         ("ovag_test_" + uniqueSuffix() + ".fdb"))
                            .string();
            // The "host:" prefix makes isql-fb create the file through the server rather than the
            // embedded engine.
            createFirebirdDatabase(host + ":" + location_, firebirdCharset);
            params_.driver = std::string(db::kFirebird);
            params_.server = host;
            params_.database = location_;
            params_.user = kFirebirdUser;
            params_.password = kFirebirdPassword;
            params_.extraParams = {"Protocol=TCPIP"};
            break;
        }
        case Engine::MariaDb: {
            location_ = "ovag_test_" + uniqueSuffix();
            // A fresh admin connection is opened here and closed once the statement returns.
            mariaDbAdmin()->execute("CREATE DATABASE `" + location_ +
                                    "` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
            params_.driver = std::string(db::kMySql);
            params_.server = env("OVAG_TEST_MYSQL_HOST");
            params_.port = std::atoi(env("OVAG_TEST_MYSQL_PORT").c_str());
            params_.user = env("OVAG_TEST_MYSQL_USER");
            params_.password = env("OVAG_TEST_MYSQL_PASSWORD");
            params_.database = location_;
            break;
        }
    }
}

TestDatabase::~TestDatabase() {
    std::error_code ec;
    switch (engine_) {
        case Engine::FirebirdEmbedded:
            fs::remove_all(tempDir_, ec);
            break;
        case Engine::FirebirdServer:
            // Deleted as a local file, so OVAG_TEST_FBSERVER_DIR must be reachable from this
            // machine; errors are ignored.
            fs::remove(location_, ec);
            break;
        case Engine::MariaDb:
            // A destructor must not throw, so a failed drop is reported as a non-fatal test
            // failure instead.
            try {
                mariaDbAdmin()->execute("DROP DATABASE IF EXISTS `" + location_ + "`");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "could not drop test schema " << location_ << ": " << e.what();
            }
            break;
    }
}

std::unique_ptr<db::Connection> TestDatabase::connect() const {
    auto c = std::make_unique<db::Connection>(params_);
    c->connect();
    return c;
}

namespace {

// After the last test, the embedded Firebird engine is shut down while the process still runs
// normally: its threads ending during exit trip up the leak check.
class FirebirdShutdown : public ::testing::Environment {
  public:
    void TearDown() override { db::shutdownDatabaseEngines(); }
};

// Registered during static initialisation; gtest takes ownership and calls TearDown once after all
// tests.
[[maybe_unused]] const auto* const kFirebirdShutdown =
    ::testing::AddGlobalTestEnvironment(new FirebirdShutdown);

}  // namespace

}  // namespace ovag::test
