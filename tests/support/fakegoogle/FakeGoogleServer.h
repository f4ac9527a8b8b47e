// A fake of Google's Calendar API v3 and OAuth 2.0 token endpoint over real HTTP on 127.0.0.1,
// for tests and the demo. The state lives in calendars() and oauth(); this class routes
// requests to them (events.instances and occurrence ids of recurring events included) and adds
// what tests need around the wire: a request log, counters, and faults injected into chosen
// requests.
#pragma once

#include "CalendarStore.h"
#include "FakeClock.h"
#include "OAuthStore.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ovag::fakegoogle {

struct FakeGoogleOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: chosen by the OS
    // Created at start when not empty.
    std::string account = "user@example.com";
    std::string clientId = "fake-client-id.apps.googleusercontent.com";
    std::string clientSecret = "fake-client-secret";
    // Serve the /_fake/… control endpoints (the demo executable does).
    bool controlEndpoints = false;
};

// One request as it came, with the status it was answered with (0: connection dropped).
struct LoggedRequest {
    std::string method;
    std::string path;                               // decoded
    std::string target;                             // as sent, query included
    std::multimap<std::string, std::string> query;  // decoded
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 0;

    // The first header of that name (any case), or "".
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
};

// What to do instead of (or before) answering the next `count` requests that match.
struct Fault {
    std::string method{};      // "GET", "POST", …; empty: any
    std::string pathPrefix{};  // matched against the decoded path; empty: any
    int count = 1;
    int status = 0;      // when not 0, answer this instead of the real reply
    std::string body{};  // empty: Google's usual error body for `status`
    std::vector<std::pair<std::string, std::string>> headers{};  // e.g. Retry-After
    std::chrono::milliseconds delay{0};                          // wait this long first
    bool dropConnection = false;  // close the connection without any reply
    // Carry the request out, then close the connection before the reply: the change is made
    // and the client never hears of it.
    bool loseReply = false;
};

class FakeGoogleServer {
  public:
    explicit FakeGoogleServer(FakeGoogleOptions options = {});
    ~FakeGoogleServer();
    FakeGoogleServer(const FakeGoogleServer&) = delete;
    FakeGoogleServer& operator=(const FakeGoogleServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    std::string baseUrl() const;
    const FakeGoogleOptions& options() const { return options_; }

    CalendarStore& calendars() { return calendars_; }
    OAuthStore& oauth() { return oauth_; }
    FakeClock& clock() { return clock_; }

    // An access token for the default account (or `account`), ready for "Authorization: Bearer".
    std::string accessToken(const std::string& account = {});

    std::vector<LoggedRequest> requests() const;
    void clearRequests();
    std::size_t requestCount() const { return requestCount_; }
    // TCP connections accepted so far.
    std::size_t connectionCount() const { return *connectionCount_; }

    void injectFault(Fault fault);
    void clearFaults();

    // Whether the user at the authorisation page allows access (the default) or declines,
    // which redirects with error=access_denied.
    void setConsent(bool granted) { consent_ = granted; }

    // Calendars, events, clients, refresh tokens and sync tokens as JSON, and back.
    nlohmann::json dumpState() const;
    void loadState(const nlohmann::json& state);

    // Back to the state at start: no events, only the default account and client; log,
    // counters and faults cleared.
    void reset();
    // Stops serving (the destructor does it too).
    void stop();

  private:
    void handle(const httplib::Request& req, httplib::Response& res);
    void route(const httplib::Request& req, httplib::Response& res, LoggedRequest& entry);
    void routeCalendar(const httplib::Request& req, httplib::Response& res,
                       const std::vector<std::string>& parts);
    void routeOAuth(const httplib::Request& req, httplib::Response& res,
                    const std::vector<std::string>& parts, const LoggedRequest& entry);
    void handleControl(const httplib::Request& req, httplib::Response& res);
    std::string signedInAccount(const httplib::Request& req);
    bool takeFault(const std::string& method, const std::string& path, Fault& out);
    // Shuts down the accepted sockets of this server: the one serving `remotePort`, or all.
    void shutdownConnections(int remotePort = -1);
    void seedDefaults();

    FakeGoogleOptions options_;
    FakeClock clock_;
    CalendarStore calendars_{clock_};
    OAuthStore oauth_{clock_};
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;

    mutable std::mutex logMutex_;
    std::vector<LoggedRequest> log_;
    std::deque<Fault> faults_;
    std::atomic<std::size_t> requestCount_{0};
    std::atomic<bool> consent_{true};
    std::shared_ptr<std::atomic<std::size_t>> connectionCount_ =
        std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace ovag::fakegoogle
