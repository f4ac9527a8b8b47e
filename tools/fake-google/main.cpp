// fake-google: the fake Google Calendar + OAuth server as a program, for the demo.
#include "FakeGoogleServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

using ovag::fakegoogle::FakeGoogleOptions;
using ovag::fakegoogle::FakeGoogleServer;

namespace {

constexpr const char* kUsage = R"(Usage: fake-google --port N [options]

Serves a fake of Google Calendar API v3 and the OAuth 2.0 authorisation page and token
endpoint on 127.0.0.1:N (N = 0: a free port) until SIGINT or SIGTERM. Prints, one per line:
  base_url=http://127.0.0.1:PORT/
  code=<authorization code, single use>
  client_id=…  client_secret=…  account=…

Options:
  --port N              port to listen on (required; 0 lets the system choose)
  --client-id ID        OAuth client id accepted by the token endpoint
  --client-secret S     its secret
  --code CODE           the authorization code to print (default: a fresh "4/…" code)
  --account EMAIL       the Google account (default user@example.com)
  --state FILE          load the state from FILE if it exists; save it there on exit
  --help                this text

Control endpoints for the demo (JSON bodies):
  POST /_fake/load {"accounts":[{"email","calendars":[{"summary","events":[…]}]}]}
       (events as events.insert takes them; series with "recurrence", and exceptions
        with "recurringEventId" and "originalStartTime")
  GET  /_fake/state   POST /_fake/state   POST /_fake/reset
  GET|POST /_fake/calendars/{id}/events   POST /_fake/calendars {"summary"}
  GET  /_fake/calendars/{id}/single-events[?showDeleted=true]  (series as occurrences)
  PATCH|DELETE /_fake/calendars/{id}/events/{eventId}   (as the calendar's owner)
  POST /_fake/code {"account"?}   POST /_fake/token {"account"?}
  POST /_fake/revoke {"refreshToken"}   POST /_fake/expire-sync-tokens {"calendarId"?}
  POST /_fake/advance-clock {"seconds"}   GET|DELETE /_fake/requests
  POST /_fake/consent {"granted"}  (false: the authorisation page answers error=access_denied)
  POST /_fake/faults {"method","pathPrefix","count","status","body","delayMs","drop"}
  DELETE /_fake/faults
)";

// Reports a usage error on stderr with the full usage text and exits with status 2, which keeps
// command-line mistakes apart from the status 1 used for runtime failures further down.
int fail(const std::string& message) {
    std::cerr << "fake-google: " << message << "\n\n" << kUsage;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    FakeGoogleOptions options;
    // The demo drives the fake through the /_fake routes listed in the usage text, so the program
    // always turns them on.
    options.controlEndpoints = true;
    std::string code, stateFile;
    bool havePort = false;
    // Every option except --help takes a value from the next argument, so a trailing unknown flag
    // is reported as a missing value rather than as unknown.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) return fail("missing value or unknown option: " + arg);
        const std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            // The end pointer must reach the terminator: "8080" is accepted, "80x" stops at 'x'
            // and is rejected, and 0 is allowed so the system chooses a free port.
            const long port = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return fail("bad port: " + value);
            options.port = static_cast<int>(port);
            havePort = true;
        } else if (arg == "--client-id") {
            options.clientId = value;
        } else if (arg == "--client-secret") {
            options.clientSecret = value;
        } else if (arg == "--code") {
            code = value;
        } else if (arg == "--account") {
            options.account = value;
        } else if (arg == "--state") {
            stateFile = value;
        } else {
            return fail("unknown option: " + arg);
        }
    }
    // Options other than the port keep the FakeGoogleOptions defaults when they are not given.
    if (!havePort) return fail("--port is required");

    // The signals are waited for by this thread only: block them before the server's threads
    // start, so that they inherit the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        FakeGoogleServer server(options);
        // A state file that cannot be opened is not an error: the server starts fresh and the file
        // is created on exit. A JSON parse error throws and ends the program with status 1.
        if (!stateFile.empty()) {
            std::ifstream in(stateFile);
            if (in) {
                server.loadState(nlohmann::json::parse(in));
                // After loading, the client and account from the command line are registered
                // again, so they are known alongside the loaded state.
                server.oauth().registerClient(options.clientId, options.clientSecret);
                server.calendars().addAccount(options.account);
            }
        }
        // An empty code leaves the choice to issueCode; according to the usage text, it then
        // issues a fresh code.
        const std::string ready =
            server.oauth().issueCode(options.clientId, options.account, {}, code);
        // std::endl flushes, so a parent process reading these lines receives them while the
        // server is still running.
        std::cout << "base_url=" << server.baseUrl() << "\n"
                  << "code=" << ready << "\n"
                  << "client_id=" << options.clientId << "\n"
                  << "client_secret=" << options.clientSecret << "\n"
                  << "account=" << options.account << std::endl;

        int received = 0;
        // SIGINT and SIGTERM are blocked, so they do not kill the process. sigwait returns once
        // either one is pending, and the program then saves its state.
        sigwait(&signals, &received);
        // The server is stopped before its state is dumped, so requests still being served cannot
        // change the state while it is written.
        server.stop();
        if (!stateFile.empty()) {
            std::ofstream out(stateFile, std::ios::trunc);
            out << server.dumpState().dump(2) << "\n";
            // The stream is checked only after writing, so a failure in either the open or the
            // write ends with status 1.
            if (!out) {
                std::cerr << "fake-google: cannot write " << stateFile << "\n";
                return 1;
            }
        }
    } catch (const std::exception& e) {
        // Failures from constructing the server, loading state or issuing the code all end here
        // with status 1.
        std::cerr << "fake-google: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
