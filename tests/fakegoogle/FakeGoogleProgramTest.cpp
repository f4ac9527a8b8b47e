// The fake-google program: prints its base URL and a code, serves until SIGTERM, keeps its state.
#include "TempDir.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovag::fakegoogle::test {
namespace {

using nlohmann::json;

// fake-google running as a child process, with the key=value lines it printed.
class Program {
  public:
    // The constructor blocks until the child prints a line starting with "account=", or until its
    // stdout reaches end of file. Any output after that line stays unread.
    explicit Program(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        // This is the child branch: stdout is pointed at the pipe's write end, and both original
        // descriptors are closed. Otherwise the parent would never see end of file.
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            // argv[0] is the executable path. The const_cast only satisfies execv's signature, and
            // the strings stay alive in args until execv replaces the process.
            std::vector<char*> argv{const_cast<char*>(FAKE_GOOGLE_EXE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(FAKE_GOOGLE_EXE, argv.data());
            // _exit is reached only if execv fails. It skips the parent's exit handlers and test
            // teardown in the child; 127 is the usual exit status for a program that could not be
            // run.
            _exit(127);
        }
        // The parent must close its copy of the write end, or fgets would wait forever after the
        // child dies.
        close(out[1]);
        stdout_ = fdopen(out[0], "r");
        char line[512];
        while (fgets(line, sizeof line, stdout_)) {
            std::string l(line);
            if (!l.empty() && l.back() == '\n') l.pop_back();
            const auto eq = l.find('=');
            // Lines without '=' are ignored, and a later key overwrites an earlier one.
            if (eq != std::string::npos) printed[l.substr(0, eq)] = l.substr(eq + 1);
            if (l.rfind("account=", 0) == 0) break;
        }
    }
    ~Program() {
        // stop() sets pid_ to -1, so a program already stopped is not signalled a second time.
        if (pid_ > 0) stop();
        if (stdout_) fclose(stdout_);
    }
    // SIGTERM, then the exit status.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // Death by a signal reports -1; a normal exit reports its status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    int port() const {
        const std::string& url = printed.at("base_url");
        // The port is parsed from the digits after the last colon. For a base_url ending in
        // ":8080/", stoi stops at the slash and gives 8080.
        return std::stoi(url.substr(url.rfind(':') + 1));
    }

    std::map<std::string, std::string> printed;

  private:
    pid_t pid_ = -1;
    FILE* stdout_ = nullptr;
};

// The first run takes a code and a state file, grants tokens, writes an event and stops cleanly.
// The second run gets the same state file but no code, and both the refresh token and the event
// must have survived, so the state is on disk by the time the program exits.
TEST(FakeGoogleProgram, ServesTheCodeItPrintsAndKeepsItsStateAcrossRuns) {
    ovag::test::TempDir dir;
    const std::string state = dir.file("state.json");
    std::string refresh;
    {
        // With --port 0 the program picks the port itself and reports it only through base_url.
        Program p({"--port", "0", "--client-id", "demo-id", "--client-secret", "demo-secret",
                   "--code", "4/demo-code", "--state", state});
        ASSERT_EQ(p.printed["code"], "4/demo-code");
        ASSERT_TRUE(p.printed.count("base_url"));
        EXPECT_EQ(p.printed["base_url"], "http://127.0.0.1:" + std::to_string(p.port()) + "/");
        httplib::Client c("127.0.0.1", p.port());
        const auto granted =
            c.Post("/o/oauth2/token",
                   "grant_type=authorization_code&code=4%2Fdemo-code&client_id=demo-id"
                   "&client_secret=demo-secret&redirect_uri=x",
                   "application/x-www-form-urlencoded");
        ASSERT_TRUE(granted);
        ASSERT_EQ(granted->status, 200) << granted->body;
        refresh = json::parse(granted->body).at("refresh_token");
        const httplib::Headers h{
            {"Authorization",
             "Bearer " + json::parse(granted->body).at("access_token").get<std::string>()}};
        ASSERT_EQ(
            c.Post(
                 "/calendar/v3/calendars/primary/events", h,
                 R"({"id":"kept00001","start":{"date":"2024-01-15"},"end":{"date":"2024-01-16"}})",
                 "application/json")
                ->status,
            200);
        EXPECT_EQ(p.stop(), 0);
    }
    Program again({"--port", "0", "--client-id", "demo-id", "--client-secret", "demo-secret",
                   "--state", state});
    httplib::Client c("127.0.0.1", again.port());
    const auto refreshed = c.Post("/o/oauth2/token",
                                  "grant_type=refresh_token&refresh_token=" + refresh +
                                      "&client_id=demo-id&client_secret=demo-secret",
                                  "application/x-www-form-urlencoded");
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    const httplib::Headers h{
        {"Authorization",
         "Bearer " + json::parse(refreshed->body).at("access_token").get<std::string>()}};
    const auto got = c.Get("/calendar/v3/calendars/primary/events/kept00001", h);
    ASSERT_EQ(got->status, 200);
    EXPECT_EQ(json::parse(got->body)["start"]["date"], "2024-01-15");
}

TEST(FakeGoogleProgram, RefusesMissingPort) {
    // std::system returns a wait status, so WEXITSTATUS extracts the program's exit code. A run
    // without --port must end with exit code 2.
    const int rc =
        std::system((std::string(FAKE_GOOGLE_EXE) + " --code x >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2);
}

}  // namespace
}  // namespace ovag::fakegoogle::test
