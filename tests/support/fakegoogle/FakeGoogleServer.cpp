// The HTTP side: serving, routing, the request log, counters and injected faults.
#include "FakeGoogleServer.h"

#include "ApiError.h"
#include "FormCoding.h"
#include "support/ListenThread.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

// httplib's thread pool, counting each accepted connection as it is handed over.
class CountingQueue : public httplib::TaskQueue {
  public:
    // Eight worker threads. The counter is shared with the server, so it outlives this queue and
    // reset can zero it.
    explicit CountingQueue(std::shared_ptr<std::atomic<std::size_t>> count)
        : pool_(8), count_(std::move(count)) {}
    // Runs once per accepted connection, not per request, since a kept-alive connection carries
    // many requests.
    void enqueue(std::function<void()> fn) override {
        ++*count_;
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    httplib::ThreadPool pool_;
    std::shared_ptr<std::atomic<std::size_t>> count_;
};

// Splits at '/', skipping the first character (the leading slash) and empty segments. Example:
// "/calendar/v3//users/" gives {"calendar", "v3", "users"}.
std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void sendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=UTF-8");
}

json parseBody(const std::string& body) {
    // A missing or whitespace-only body counts as an empty object, so a bodiless POST reaches the
    // store's own checks. Malformed JSON becomes Google's 400 parseError.
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
    try {
        return json::parse(body);
    } catch (const json::parse_error&) {
        throw ApiError(400, "parseError", "Parse Error");
    }
}

std::string queryOf(const std::string& target) {
    const std::size_t q = target.find('?');
    // Everything after the first '?', or "" when there is no query.
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

bool startsWith(const std::string& s, const std::string& prefix) {
    // compare clamps the length to `s`, so a string shorter than the prefix simply does not match.
    return s.compare(0, prefix.size(), prefix) == 0;
}

// The page of the browser step of the OAuth flow when there is no redirect to follow.
std::string codePage(const std::string& code) {
    return "<!DOCTYPE html><html><head><title>Fake Google sign-in</title></head><body>"
           "<p>Access granted. Copy this code into the application:</p><pre id=\"code\">" +
           code + "</pre></body></html>";
}

}  // namespace

std::string LoggedRequest::header(const std::string& name) const {
    // Compares case-insensitively, in the order the headers arrived.
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() &&
            std::equal(k.begin(), k.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return v;
    return {};
}

std::string LoggedRequest::param(const std::string& name) const {
    // With repeated parameters, this returns one of the values of that name.
    const auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

FakeGoogleServer::FakeGoogleServer(FakeGoogleOptions options) : options_(std::move(options)) {
    // A dropped connection makes httplib write to a shut socket: no SIGPIPE for that.
    std::signal(SIGPIPE, SIG_IGN);
    // Seeding comes before the server exists, so the default account and client are ready for the
    // first request.
    seedDefaults();
    server_ = std::make_unique<httplib::Server>();
    auto count = connectionCount_;
    // The factory must be set before listening, so every accepted connection goes through the
    // counting queue.
    server_->new_task_queue = [count] { return new CountingQueue(count); };
    // As Google does: a client keeps its connection for as many requests as it likes, and
    // small replies leave at once (Nagle's algorithm would hold each reply for the client's
    // delayed ACK, so a client's request rate would measure this server's socket settings).
    server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
    server_->set_keep_alive_timeout(60);
    server_->set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res);
    };
    // Every path for each method goes to handle, which does its own routing and answers 404
    // itself.
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    // Port 0 lets bind_to_any_port choose a free port. A failed bind leaves port_ at or below 0,
    // and the check below turns that into an exception.
    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
    } else if (server_->bind_to_port(options_.host, options_.port)) {
        port_ = options_.port;
    }
    if (port_ <= 0)
        throw std::runtime_error("fake Google: cannot listen on " + options_.host + ":" +
                                 std::to_string(options_.port));
    // Starts serving only after binding has succeeded.
    thread_ = ovag::test::listenInBackground(*server_);
}

FakeGoogleServer::~FakeGoogleServer() {
    stop();
}

void FakeGoogleServer::stop() {
    // After a join the thread is no longer joinable, so a second call, or the destructor after
    // stop, does nothing.
    if (!thread_.joinable()) return;
    // Listening stops first. Open sockets are then shut so that workers waiting on kept-alive
    // connections return, and only then is the thread joined.
    server_->stop();
    shutdownConnections();  // kept-alive connections would hold up the pool's end
    thread_.join();
}

std::string FakeGoogleServer::baseUrl() const {
    return "http://" + options_.host + ":" + std::to_string(port_) + "/";
}

void FakeGoogleServer::seedDefaults() {
    // Used by both the constructor and reset, so reset returns to the same starting state.
    if (!options_.account.empty()) calendars_.addAccount(options_.account);
    if (!options_.clientId.empty()) oauth_.registerClient(options_.clientId, options_.clientSecret);
}

void FakeGoogleServer::reset() {
    // The stores are cleared outside logMutex_, which guards only the log and the faults.
    calendars_.clear();
    oauth_.clear();
    seedDefaults();
    std::lock_guard lock(logMutex_);
    log_.clear();
    faults_.clear();
    requestCount_ = 0;
    *connectionCount_ = 0;
    consent_ = true;
}

std::string FakeGoogleServer::accessToken(const std::string& account) {
    // An empty account means the default account from the options.
    return oauth_.issueAccessToken(account.empty() ? options_.account : account);
}

std::vector<LoggedRequest> FakeGoogleServer::requests() const {
    std::lock_guard lock(logMutex_);
    // Returns a copy made under the lock, so a test can read it while requests keep arriving.
    return log_;
}

void FakeGoogleServer::clearRequests() {
    std::lock_guard lock(logMutex_);
    log_.clear();
}

void FakeGoogleServer::injectFault(Fault fault) {
    std::lock_guard lock(logMutex_);
    faults_.push_back(std::move(fault));
}

void FakeGoogleServer::clearFaults() {
    std::lock_guard lock(logMutex_);
    faults_.clear();
}

// The first matching fault in injection order wins. An empty method matches any method, and an
// empty prefix matches any path. Each match lowers `count`, and the fault is erased at 0 or below:
// count 2 serves two requests, then is gone.
bool FakeGoogleServer::takeFault(const std::string& method, const std::string& path, Fault& out) {
    std::lock_guard lock(logMutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((!it->method.empty() && it->method != method) || !startsWith(path, it->pathPrefix))
            continue;
        out = *it;
        if (--it->count <= 0) faults_.erase(it);
        return true;
    }
    return false;
}

void FakeGoogleServer::shutdownConnections(int remotePort) {
    // httplib does not hand out its sockets: find them among the process's descriptors by
    // their local port (this server's) and their peer.
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    std::vector<int> found;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips the "." and ".." entries and the descriptor of the directory stream itself.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
        sockaddr_in local{}, peer{};
        socklen_t localLen = sizeof local, peerLen = sizeof peer;
        // Keeps only IPv4 sockets bound to this server's port; the rest belong to other parts of
        // the process.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLen) !=
                0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port_)
            continue;
        if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            continue;  // the listening socket
        // A remotePort of -1 selects every connection.
        if (remotePort < 0 || ntohs(peer.sin_port) == remotePort)
            found.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    // shutdown rather than close, so the descriptor number stays valid for httplib, which closes
    // it itself.
    for (int fd : found) ::shutdown(fd, SHUT_RDWR);
}

void FakeGoogleServer::handle(const httplib::Request& req, httplib::Response& res) {
    // Control paths bypass the request count, the log and the faults.
    if (startsWith(req.path, "/_fake/")) {
        if (options_.controlEndpoints) {
            try {
                handleControl(req, res);
            } catch (const std::exception& e) {
                sendJson(res, 400, {{"error", e.what()}});
            }
        } else {
            sendJson(res, 404, apiErrorBody(404, "notFound", "Not Found"));
        }
        return;
    }
    // Counted before any fault, so dropped and faulted requests are counted too.
    ++requestCount_;
    LoggedRequest entry;
    entry.method = req.method;
    entry.path = req.path;
    entry.target = req.target;
    entry.query = decodeForm(queryOf(req.target));
    for (const auto& [k, v] : req.headers) entry.headers.emplace_back(k, v);
    entry.body = req.body;

    Fault fault;
    const bool faulted = takeFault(req.method, req.path, fault);
    // The delay comes before any other effect of the fault, so a delayed request can still be
    // dropped or given an error.
    if (faulted && fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
    if (faulted && fault.dropConnection) {
        // Logged with status 0 before the socket is shut. The 500 set below never reaches the
        // client.
        entry.status = 0;
        {
            std::lock_guard lock(logMutex_);
            log_.push_back(entry);
        }
        shutdownConnections(req.remote_port);
        res.status = 500;
        return;
    }
    if (faulted && fault.status != 0) {
        res.status = fault.status;
        // A fault's status replaces routing entirely, so the request changes no state.
        res.set_content(fault.body.empty() ? defaultErrorBody(fault.status).dump() : fault.body,
                        "application/json; charset=UTF-8");
        for (const auto& [k, v] : fault.headers) res.set_header(k.c_str(), v);
    } else {
        try {
            route(req, res, entry);
        } catch (const ApiError& e) {
            sendJson(res, e.code, e.body());
            // A 401 also carries the WWW-Authenticate header that Google sends with it.
            if (e.code == 401)
                res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\"");
        } catch (const OAuthError& e) {
            sendJson(res, e.status, e.body());
        } catch (const json::exception& e) {
            // JSON type errors raised while reading a body become a 400 "invalid" carrying the
            // library's message.
            sendJson(res, 400, apiErrorBody(400, "invalid", e.what()));
        }
    }
    entry.status = res.status;
    // The request has already run and changed the state. Its reply is cut off, and it is logged
    // with status 0.
    if (faulted && fault.loseReply) {
        entry.status = 0;
        shutdownConnections(req.remote_port);
    }
    // Appended after handling, so the log is in order of completion, not arrival.
    std::lock_guard lock(logMutex_);
    log_.push_back(std::move(entry));
}

void FakeGoogleServer::route(const httplib::Request& req, httplib::Response& res,
                             LoggedRequest& entry) {
    // Dispatches on the first two path segments; anything else is 404.
    const auto parts = splitPath(req.path);
    if (parts.size() >= 2 && parts[0] == "o" && parts[1] == "oauth2")
        return routeOAuth(req, res, parts, entry);
    if (parts.size() >= 2 && parts[0] == "calendar" && parts[1] == "v3")
        return routeCalendar(req, res, parts);
    throw notFound();
}

void FakeGoogleServer::routeOAuth(const httplib::Request& req, httplib::Response& res,
                                  const std::vector<std::string>& parts,
                                  const LoggedRequest& entry) {
    // Only /o/oauth2/token and /o/oauth2/auth exist; a longer path gives an empty step and falls
    // through to 404.
    const std::string step = parts.size() == 3 ? parts[2] : "";
    if (step == "token" && req.method == "POST") {
        std::string user, password;
        const std::string auth = req.get_header_value("Authorization");
        if (startsWith(auth, "Basic ")) {
            const std::string decoded = base64Decode(auth.substr(6));
            const std::size_t colon = decoded.find(':');
            // Without a colon, the whole decoded text is the user and the password stays empty.
            user = percentDecode(decoded.substr(0, colon), true);
            if (colon != std::string::npos)
                password = percentDecode(decoded.substr(colon + 1), true);
        }
        // Credentials from the Basic header are passed beside the form, and the store decides
        // which to use.
        sendJson(res, 200, oauth_.token(decodeForm(req.body), user, password));
        res.set_header("Cache-Control", "no-cache, no-store, max-age=0, must-revalidate");
        return;
    }
    if (step == "auth" && req.method == "GET") {
        // Google's page for the user: errors in the request are shown there, never redirected.
        const auto errorPage = [&](int status, const std::string& error, const std::string& why) {
            res.status = status;
            res.set_content("<!DOCTYPE html><html><head><title>Error " + std::to_string(status) +
                                ": " + error + "</title></head><body><p>" + why +
                                "</p></body></html>",
                            "text/html; charset=utf-8");
        };
        const std::string clientId = entry.param("client_id");
        const std::string redirect = entry.param("redirect_uri");
        // Checked in this order: client, redirect_uri, response_type, then PKCE.
        if (!oauth_.knowsClient(clientId))
            return errorPage(401, "invalid_client", "The OAuth client was not found.");
        if (redirect.empty())
            return errorPage(400, "invalid_request", "Missing required parameter: redirect_uri");
        if (entry.param("response_type") != "code")
            return errorPage(400, "unsupported_response_type", "Invalid response_type");
        const std::string challenge = entry.param("code_challenge");
        std::string method = entry.param("code_challenge_method");
        // A challenge without a method means "plain". A method without a challenge, or one other
        // than S256 and plain, is rejected: S256 with no challenge gives invalid_request.
        if (!challenge.empty() && method.empty()) method = "plain";
        if (!method.empty() && (challenge.empty() || (method != "S256" && method != "plain")))
            return errorPage(400, "invalid_request", "Invalid code_challenge_method");
        // The account is taken from login_hint, else the default account, else the first known
        // account.
        std::string account = entry.param("login_hint");
        if (account.empty()) account = options_.account;
        if (account.empty()) {
            const auto all = calendars_.accounts();
            if (!all.empty()) account = all.front();
        }
        // An HTTP(S) redirect gets a 302 carrying the code or the refusal. Any other redirect gets
        // a page showing the code.
        if (startsWith(redirect, "http://") || startsWith(redirect, "https://")) {
            // As Google writes it: state first, the code and scope as they are (a code holds
            // only letters, digits, "/", "-" and "_").
            std::string query;
            if (!entry.param("state").empty())
                query = "state=" + percentEncode(entry.param("state")) + "&";
            if (consent_) {
                const std::string scope =
                    entry.param("scope").empty() ? kCalendarScope : entry.param("scope");
                query +=
                    "code=" +
                    oauth_.issueCode(clientId, account, redirect, {}, scope, challenge, method) +
                    "&scope=" + scope;
            } else {
                query += "error=access_denied";
            }
            res.status = 302;
            res.set_header(
                "Location",
                redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + query);
            return;
        }
        // Without an HTTP(S) redirect to follow, a refusal is shown as a 403 page.
        if (!consent_) return errorPage(403, "access_denied", "The user declined access.");
        const std::string code =
            oauth_.issueCode(clientId, account, redirect, {},
                             entry.param("scope").empty() ? kCalendarScope : entry.param("scope"),
                             challenge, method);
        res.status = 200;
        res.set_content(codePage(code), "text/html; charset=utf-8");
        return;
    }
    throw notFound();
}

std::string FakeGoogleServer::signedInAccount(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (auth.empty())
        throw ApiError(401, "required", "Login Required.", "global", "header", "Authorization");
    // Requires more than the seven characters of "Bearer ", so an empty token fails. Other schemes
    // and unknown tokens both give authError.
    const bool bearer =
        auth.size() > 7 && (startsWith(auth, "Bearer ") || startsWith(auth, "bearer "));
    const auto account = bearer ? oauth_.accountOf(auth.substr(7)) : std::nullopt;
    if (!account)
        throw ApiError(401, "authError", "Invalid Credentials", "global", "header",
                       "Authorization");
    return *account;
}

void FakeGoogleServer::routeCalendar(const httplib::Request& req, httplib::Response& res,
                                     const std::vector<std::string>& parts) {
    // Credentials are checked before the path, so an unknown calendar path without a token answers
    // 401, not 404.
    const std::string account = signedInAccount(req);
    const std::string& m = req.method;
    // `p` is the path after "calendar/v3".
    const std::vector<std::string> p(parts.begin() + 2, parts.end());
    const auto query = decodeForm(queryOf(req.target));
    const auto ok = [&](const json& body) { sendJson(res, 200, body); };
    const auto noContent = [&] { res.status = 204; };

    if (p.size() >= 3 && p[0] == "users" && p[1] == "me" && p[2] == "calendarList") {
        if (p.size() == 3 && m == "GET") return ok(calendars_.calendarList(account, query));
        if (p.size() == 4 && m == "GET") return ok(calendars_.calendarListEntry(account, p[3]));
        if (p.size() == 4 && m == "DELETE") {
            calendars_.removeFromCalendarList(account, p[3]);
            return noContent();
        }
    } else if (!p.empty() && p[0] == "calendars") {
        if (p.size() == 1 && m == "POST")
            return ok(calendars_.insertCalendar(account, parseBody(req.body)));
        if (p.size() == 2 && m == "GET") return ok(calendars_.getCalendar(account, p[1]));
        if (p.size() == 2 && m == "DELETE") {
            calendars_.deleteCalendar(account, p[1]);
            return noContent();
        }
        if (p.size() == 3 && p[2] == "events") {
            if (m == "GET") return ok(calendars_.listEvents(account, p[1], query));
            if (m == "POST") return ok(calendars_.insertEvent(account, p[1], parseBody(req.body)));
        }
        if (p.size() == 4 && p[2] == "events") {
            if (m == "GET") return ok(calendars_.getEvent(account, p[1], p[3]));
            if (m == "PATCH")
                return ok(calendars_.patchEvent(account, p[1], p[3], parseBody(req.body)));
            if (m == "PUT")
                return ok(calendars_.updateEvent(account, p[1], p[3], parseBody(req.body)));
            if (m == "DELETE") {
                calendars_.deleteEvent(account, p[1], p[3]);
                return noContent();
            }
        }
        if (p.size() == 5 && p[2] == "events" && p[4] == "instances" && m == "GET")
            return ok(calendars_.instances(account, p[1], p[3], query));
    }
    // Every matched route returns, so an unknown path, or a known path with an unsupported method,
    // ends here as 404.
    throw notFound();
}

}  // namespace ovag::fakegoogle
