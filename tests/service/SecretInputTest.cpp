// Secrets the administrator gives the command line (the settings' password, a MySQL path) are
// read from standard input, never needed on the command line, and never shown back: piped in
// this process, and typed on a real terminal to the built program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include "ServiceTestSupport.h"
#include "service/CommandLine.h"
#include "settings/ZazariSync.h"

namespace ovag::service {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A database path holding the password S3cret; kMySqlShown is the same path with that part masked
// as ***, the form the tests expect wherever the path is printed.
const std::string kMySql = "db.example\xC2\xA3studio#mario=S3cret/p3306";
const std::string kMySqlShown = "db.example\xC2\xA3studio#mario=***/p3306";

class SecretInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::ensureApplication();
        host.jobs = &jobs;
    }
    void TearDown() override { platform::setApplicationDirectory(""); }

    struct Result {
        int status;
        std::string out, err;
    };
    // Runs the config subcommand in this process, with `--dir` and `config` put before `args` and
    // `input` as standard input; it returns the status and both streams without checking them, so
    // the tests can expect failures too.
    Result run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {"--dir", dir.path().string(), "config"});
        std::istringstream in(input);
        host.in = &in;
        std::ostringstream out, err;
        const int status = runCommandLine(args, host, out, err);
        return {status, out.str(), err.str()};
    }
    // Points the application directory at `dir` before making a fresh TZazariSync, so each call
    // reads what the last run wrote.
    TZazariSync settings() {
        platform::setApplicationDirectory(dir.dir());
        return TZazariSync();
    }

    test::TempDir dir;
    test::RecordingJobs jobs;
    CommandLineHost host;
};

TEST_F(SecretInputTest, SecretsComeFromStandardInputAndAreNeverShown) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        bool warned;  // the secret was on the command line
    };
    // Each secret is given as "-", left out, or written on the command line; only the last form
    // warns. The first case's "\r\n" checks that a carriage return is dropped along with the
    // newline.
    const Case cases[] = {
        {{"set", "Password", "-"}, "S3cret\r\n", false},
        {{"set", "Password"}, "S3cret\n", false},
        {{"set", "Password", "S3cret"}, "", true},
        {{"add-database", "-"}, kMySql + "\n", false},
        {{"add-database"}, kMySql + "\n", false},
        {{"add-database", kMySql}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Each case starts from no settings file; otherwise the second add-database would find
        // kMySql already listed.
        std::filesystem::remove(dir.file("ZazariSync.cpd"));
        const Result r = run(c.args, c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3cret")));
        // The warning must open the error stream, not merely appear in it.
        EXPECT_EQ(r.err.find("warning: a password given on the command line") == 0, c.warned)
            << r.err;
        const TZazariSync s = settings();
        EXPECT_EQ(c.args[0] == "set" ? s.Password() : s.FileList(),
                  c.args[0] == "set" ? "S3cret" : kMySql);
    }

    // Shown, listed again, removed: the password never comes back.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show"},
                                                 {"get", "FileList"},
                                                 {"add-database", "-"},
                                                 {"remove-database", "-"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Result r = run(args, kMySql + "\n");
        EXPECT_EQ(r.status, args[0] == "add-database" ? 2 : 0) << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("S3cret")));
        // Only remove-database is not required to print the masked path.
        if (args[0] != "remove-database") {
            EXPECT_THAT(r.out + r.err, HasSubstr(kMySqlShown));
        }
    }
    EXPECT_EQ(settings().FileList(), "");
}

TEST_F(SecretInputTest, NothingOnStandardInputChangesNothing) {
    // A known password first, so that the failing calls below can be seen to leave it unchanged.
    ASSERT_EQ(run({"set", "Password", "-"}, "old\n").status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "Password", "-"},
                                                 {"add-database"},
                                                 {"remove-database", "-"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Empty input must fail with status 2 and an error naming the subcommand, never store an
        // empty secret.
        const Result r = run(args, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("OVAgGoogleSvc config: "));
    }
    EXPECT_EQ(settings().Password(), "old");
    // Only a secret's value may be left out.
    EXPECT_EQ(run({"set", "User"}, "mario\n").status, 2);
}

// The built program on a pseudo-terminal: it prompts, and what is typed is not echoed.
TEST_F(SecretInputTest, OnATerminalThePasswordIsPromptedForAndNotEchoed) {
    int terminal = -1;
    // The child gets a pseudo-terminal as its terminal, so the built program sees a real terminal
    // rather than a pipe; `_exit(127)` is reached only when `execl` fails.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string where = dir.path().string();
        ::execl(OVAG_SVC_EXE, OVAG_SVC_EXE, "--dir", where.c_str(), "config", "set", "Password",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string screen;
    // Appends what the program writes to `screen` until `until` appears or `limit` passes. With
    // `until` empty it reads until the read returns nothing, as after the program ends. The 100 ms
    // poll keeps the time limit checked while nothing arrives.
    const auto readFor = [&](std::chrono::milliseconds limit, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end &&
               (until.empty() || screen.find(until) == std::string::npos)) {
            pollfd p{terminal, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(terminal, buf, sizeof buf);
            if (n <= 0) break;  // the program ended
            screen.append(buf, static_cast<std::size_t>(n));
        }
    };
    readFor(std::chrono::seconds(30), "Password: ");
    ASSERT_THAT(screen, HasSubstr("Password: "));
    // Seven bytes: the six of S3cret and the newline that ends the typed line.
    ASSERT_EQ(::write(terminal, "S3cret\n", 7), 7);
    // Reads everything left, so that `screen` holds any echo of the typed password before it is
    // checked.
    readFor(std::chrono::seconds(30), "");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << screen;
    EXPECT_THAT(screen, Not(HasSubstr("S3cret")));
    EXPECT_EQ(settings().Password(), "S3cret");
}

}  // namespace
}  // namespace ovag::service
