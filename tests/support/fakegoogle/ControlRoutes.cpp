// The /_fake/… endpoints: the test hooks over HTTP, for the demo executable.
#include "ApiError.h"
#include "FakeGoogleServer.h"

#include <httplib.h>

namespace ovag::fakegoogle {
namespace {

using nlohmann::json;

// An empty body counts as {}. Malformed JSON makes json::parse throw.
json requestJson(const httplib::Request& req) {
    return req.body.empty() ? json::object() : json::parse(req.body);
}

json loggedJson(const LoggedRequest& r) {
    json headers = json::array();
    // Headers become [name, value] pairs in their stored order.
    for (const auto& [k, v] : r.headers) headers.push_back({k, v});
    return {{"method", r.method}, {"path", r.path}, {"target", r.target}, {"query", r.query},
            {"headers", headers}, {"body", r.body}, {"status", r.status}};
}

}  // namespace

// A snapshot of both stores. loadState needs both keys, because at() throws when either is
// missing.
json FakeGoogleServer::dumpState() const {
    return {{"calendars", calendars_.dump()}, {"oauth", oauth_.dump()}};
}

void FakeGoogleServer::loadState(const json& state) {
    calendars_.load(state.at("calendars"));
    oauth_.load(state.at("oauth"));
}

void FakeGoogleServer::handleControl(const httplib::Request& req, httplib::Response& res) {
    // The route is matched on the part after "/_fake/" together with the method. The first route
    // that matches replies, and anything unmatched falls through to the 404 at the end.
    const std::string path = req.path.substr(std::string("/_fake/").size());
    const std::string& m = req.method;
    // GET and DELETE bodies are never parsed.
    const json in = m == "GET" || m == "DELETE" ? json::object() : requestJson(req);
    const auto reply = [&](const json& body) {
        res.status = 200;
        res.set_content(body.dump(2), "application/json; charset=UTF-8");
    };
    // The "account" from the request body, or the server's configured account when none is given.
    const auto accountOr = [&](const json& j) { return j.value("account", options_.account); };

    if (path == "state" && m == "GET") return reply(dumpState());
    if (path == "state" && m == "POST") {
        loadState(in);
        return reply({{"ok", true}});
    }
    if (path == "stats" && m == "GET")
        return reply({{"requests", requestCount()}, {"connections", connectionCount()}});
    if (path == "reset" && m == "POST") {
        reset();
        return reply({{"ok", true}});
    }
    if (path == "load" && m == "POST") {
        // {"accounts":[{"email","timeZone"?,"events"?:[…],
        //               "calendars"?:[{"summary","id"?,"timeZone"?,"events"?:[…]}]}]}
        json out = json::array();
        for (const json& a : in.at("accounts")) {
            const std::string email = a.at("email");
            calendars_.addAccount(email, a.value("timeZone", kDefaultTimeZone));
            json made = {{"email", email}, {"calendars", json::array()}};
            // An account's top-level events go into the calendar whose id is the account's email.
            for (const json& e : a.value("events", json::array())) calendars_.putEvent(email, e);
            for (const json& c : a.value("calendars", json::array())) {
                const std::string id = calendars_.addCalendar(
                    email, c.at("summary"), c.value("timeZone", ""), c.value("id", ""));
                for (const json& e : c.value("events", json::array())) calendars_.putEvent(id, e);
                made["calendars"].push_back({{"id", id}, {"summary", c.at("summary")}});
            }
            out.push_back(made);
        }
        return reply({{"accounts", out}});
    }
    if (path == "accounts" && m == "POST") {
        calendars_.addAccount(in.at("email"), in.value("timeZone", kDefaultTimeZone));
        return reply({{"email", in.at("email")}});
    }
    if (path == "calendars" && m == "POST") {
        return reply(
            {{"id", calendars_.addCalendar(accountOr(in), in.at("summary"),
                                           in.value("timeZone", ""), in.value("id", ""))}});
    }
    const std::string calendarsPrefix = "calendars/";
    // Matches "calendars/<id>/events", where 7 is the length of "/events"; "calendars/work/events"
    // gives id "work". Methods other than GET and POST fall through to the later routes.
    if (path.rfind(calendarsPrefix, 0) == 0 && path.size() > 7 &&
        path.compare(path.size() - 7, 7, "/events") == 0) {
        const std::string id =
            path.substr(calendarsPrefix.size(), path.size() - 7 - calendarsPrefix.size());
        if (m == "GET") return reply({{"items", calendars_.events(id)}});
        if (m == "POST") return reply(calendars_.putEvent(id, in));
    }
    // The calendar as a singleEvents=true listing shows it (?showDeleted=true for the
    // cancelled occurrences too).
    const std::string singleSuffix = "/single-events";
    // The size check leaves at least one character for the id: "calendars/work/single-events"
    // gives "work".
    if (m == "GET" && path.rfind(calendarsPrefix, 0) == 0 &&
        path.size() > calendarsPrefix.size() + singleSuffix.size() &&
        path.compare(path.size() - singleSuffix.size(), singleSuffix.size(), singleSuffix) == 0) {
        const std::string id = path.substr(calendarsPrefix.size(), path.size() -
                                                                       singleSuffix.size() -
                                                                       calendarsPrefix.size());
        // Only the exact value "true" turns showDeleted on.
        return reply({{"items", calendars_.singleEvents(id, req.get_param_value("showDeleted") ==
                                                                "true")}});
    }
    // A change or a deletion made on Google's side by the calendar's owner (a person with the
    // calendar open, a phone): what events.patch / events.delete would do, without a token.
    const std::size_t eventsAt = path.rfind("/events/");
    // rfind takes the last "/events/", so "calendars/a/events/e1" gives calendar "a" and event
    // "e1". The check that it lies past the prefix demands a non-empty calendar id.
    if (path.rfind(calendarsPrefix, 0) == 0 && eventsAt != std::string::npos &&
        eventsAt > calendarsPrefix.size()) {
        const std::string id =
            path.substr(calendarsPrefix.size(), eventsAt - calendarsPrefix.size());
        const std::string eventId = path.substr(eventsAt + 8);
        try {
            // The call acts as the calendar's owner. Only this route turns an ApiError into a
            // response here; other methods fall through to the later routes.
            const std::string owner = calendars_.ownerOf(id);
            if (m == "PATCH") return reply(calendars_.patchEvent(owner, id, eventId, in));
            if (m == "DELETE") {
                calendars_.deleteEvent(owner, id, eventId);
                return reply({{"ok", true}});
            }
        } catch (const ApiError& e) {
            res.status = e.code;
            res.set_content(e.body().dump(), "application/json");
            return;
        }
    }
    if (path == "code" && m == "POST") {
        return reply(
            {{"code", oauth_.issueCode(in.value("clientId", options_.clientId), accountOr(in),
                                       in.value("redirectUri", ""), in.value("code", ""))}});
    }
    if (path == "consent" && m == "POST") {
        // granted defaults to true when absent, both for setConsent and in the reply.
        setConsent(in.value("granted", true));
        return reply({{"granted", in.value("granted", true)}});
    }
    if (path == "token" && m == "POST")
        return reply({{"access_token", accessToken(accountOr(in))}});
    if (path == "revoke" && m == "POST") {
        oauth_.revokeRefreshToken(in.at("refreshToken"));
        return reply({{"ok", true}});
    }
    if (path == "expire-sync-tokens" && m == "POST") {
        calendars_.expireSyncTokens(in.value("calendarId", ""));
        return reply({{"ok", true}});
    }
    if (path == "advance-clock" && m == "POST") {
        // Fractional seconds are allowed: 1.5 advances the clock by 1500 ms, and any part below a
        // millisecond is dropped.
        clock_.advance(std::chrono::milliseconds(
            static_cast<long long>(in.at("seconds").get<double>() * 1000)));
        return reply({{"now", formatUtcMillis(clock_.now())}});
    }
    if (path == "requests" && m == "GET") {
        json out = json::array();
        for (const auto& r : requests()) out.push_back(loggedJson(r));
        return reply(out);
    }
    if (path == "requests" && m == "DELETE") {
        clearRequests();
        return reply({{"ok", true}});
    }
    if (path == "faults" && m == "POST") {
        Fault f;
        f.method = in.value("method", "");
        f.pathPrefix = in.value("pathPrefix", "");
        // A fault fires once unless count says otherwise.
        f.count = in.value("count", 1);
        f.status = in.value("status", 0);
        // A string body is used as it is, any other JSON value is sent as its dumped text, and an
        // absent body is empty.
        f.body = in.contains("body")
                     ? (in["body"].is_string() ? in["body"].get<std::string>() : in["body"].dump())
                     : "";
        f.delay = std::chrono::milliseconds(in.value("delayMs", 0));
        f.dropConnection = in.value("drop", false);
        injectFault(std::move(f));
        return reply({{"ok", true}});
    }
    if (path == "faults" && m == "DELETE") {
        clearFaults();
        return reply({{"ok", true}});
    }
    res.status = 404;
    // Unknown control routes answer with a Google-style 404 error body.
    res.set_content(apiErrorBody(404, "notFound", "Not Found").dump(), "application/json");
}

}  // namespace ovag::fakegoogle
