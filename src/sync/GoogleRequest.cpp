/*
 * Sends Google Calendar API requests and holds the small helpers used around them. The public get,
 * post, patch and del all go through send. send refuses changes in a dry run, waits for its turn
 * on the shared pace, and repeats a request that Google answers with "later" or that fails in
 * transport. The delay grows each time, until the attempts, the wait budget or a stop end it. Each
 * sending goes through sendRenewing, which retries once after a token renewal, and then sendOnce,
 * which builds the headers from the current token and calls the HTTPS client.
 */
#include "sync/GoogleRequest.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <random>
#include <stdexcept>

#include "net/HttpsRequest.h"
#include "sync/EngineEnvironment.h"
#include "sync/GoogleConfig.h"

namespace ovag {
namespace {

// The wait before sending a request once more: `firstDelay` doubled for each sending so far, at
// most `maxDelay`, of which a random half is dropped so that clients spread out.
std::chrono::milliseconds backoffDelay(const RequestPolicy& policy, int attempt) {
    // One generator per thread, seeded once, so threads never share its state.
    thread_local std::minstd_rand random{std::random_device{}()};
    // The shift stops at 20 doublings, so a large attempt number cannot push the value past its
    // width. With firstDelay 500 ms and maxDelay 30000 ms, attempt 3 gives 500 << 2 = 2000, and
    // the wait is drawn from 1000 to 2000 ms. Attempt 8 gives 64000, which is cut to 30000, so the
    // wait falls between 15000 and 30000 ms.
    const long long full = std::min<long long>(
        policy.maxDelay.count(), policy.firstDelay.count() << std::min(attempt - 1, 20));
    std::uniform_int_distribution<long long> half(0, full / 2);
    return std::chrono::milliseconds(full - half(random));
}

net::TCoreCloudHeaders googleHeaders(const std::string& token) {
    net::TCoreCloudHeaders headers;
    net::AddHeader(headers, "Authorization", "Bearer " + token + "\r\n");
    net::AddHeader(headers, "Content-Type", "application/json");
    return headers;
}

}  // namespace

GoogleReply GoogleRequest::sendOnce(const char* method, const std::string& path,
                                    const std::string* body) const {
    const std::string url = FConfig.apiBaseUrl + path;
    // FToken is a reference read here at each sending, so the second sendOnce in sendRenewing uses
    // whatever value the string holds after renewal.
    const net::TCoreCloudHeaders headers = googleHeaders(FToken);
    const std::string_view m = method;
    net::HttpsRequestOptions options;
    // A read leaves nothing half done: it is given up at a stop. A change runs to its end, in a
    // time shorter than the service's wait at a stop.
    if (m == "GET") {
        options.abandon = FEnv.stop;
    } else {
        options.totalTimeout = FConfig.requests.writeTimeout;
    }
    net::HttpsRequest http(options);
    GoogleReply r;
    // GET passes the whole URL and reads the status afterwards. The other methods take server and
    // path apart, return the status and write the body into r.body.
    if (m == "GET") {
        r.body = http.HttpsGet(url, headers);
        r.status = http.lastStatus();
    } else if (m == "POST") {
        // body must be non-null for POST and PATCH, because it is dereferenced without a check.
        r.status =
            http.HttpsPost(net::ExtractServer(url), net::RemoveServer(url), headers, *body, r.body);
    } else if (m == "PATCH") {
        r.status = http.HttpsPatch(net::ExtractServer(url), net::RemoveServer(url), headers, *body,
                                   r.body);
    } else {
        // Any method other than GET, POST or PATCH is sent as a DELETE.
        r.status =
            http.HttpsDelete(net::ExtractServer(url), net::RemoveServer(url), headers, r.body);
    }
    // Kept for send, which prefers the server's Retry-After to its own backoff.
    r.retryAfter = http.lastRetryAfter();
    return r;
}

GoogleReply GoogleRequest::sendRenewing(const char* method, const std::string& path,
                                        const std::string* body) const {
    GoogleReply r = sendOnce(method, path, body);
    // Only one renewal per sending: a second 401 is returned as it is, and it then ends send,
    // since 401 is not a reason to wait. Without FRenew, or when renewal fails, the first reply
    // stands.
    if (r.status == 401 && FRenew && FRenew()) r = sendOnce(method, path, body);
    return r;
}

GoogleReply GoogleRequest::send(const char* method, const std::string& path,
                                const std::string* body) const {
    // The guard of a dry run, below every caller: no request that changes Google leaves.
    if (FEnv.dryRun() && std::string_view(method) != "GET")
        throw std::logic_error(std::string("prova senza modifiche: richiesta ") + method + " " +
                               path + " non inviata");
    const RequestPolicy& policy = FConfig.requests;
    std::chrono::milliseconds waited{0};
    for (int attempt = 1;; ++attempt) {
        // The pace is waited for before every attempt, the first included. A false waitTurn means
        // the service is stopping, and it is raised as a transport error.
        if (FEnv.googlePace && !FEnv.googlePace->waitTurn(policy.minInterval, FEnv.stop))
            throw net::TransportError(std::string(method) + " " + path +
                                      " non inviata: servizio in arresto");
        std::optional<GoogleReply> reply;
        std::exception_ptr failure;
        std::string what;
        // Only transport errors are caught and may be repeated; any other exception passes through
        // at once, without a repeat.
        try {
            reply = sendRenewing(method, path, body);
        } catch (const net::TransportError& e) {
            failure = std::current_exception();
            what = e.what();
        }
        // Ends the loop with what the last attempt produced: the caught transport error thrown
        // again, or the reply, even one with an error status.
        const auto giveUp = [&]() -> GoogleReply {
            if (failure) std::rethrow_exception(failure);
            return *reply;
        };
        // Returns at once for a reply that is not "later", after the last allowed attempt, or when
        // a stop is requested. Only failed or "later" attempts go on.
        if ((reply && !askedToWait(*reply)) || attempt >= policy.attempts || FEnv.stopRequested())
            return giveUp();
        // A Retry-After from the server wins over the computed backoff, and a Retry-After of 0
        // means no wait at all.
        const std::chrono::milliseconds delay =
            reply && reply->retryAfter
                ? std::chrono::duration_cast<std::chrono::milliseconds>(*reply->retryAfter)
                : backoffDelay(policy, attempt);
        // The budget counts only sleeps, not the time the requests take. With a budget of 60 s,
        // sleeps of 20 s and 30 s leave 10 s, so a next delay of 15 s ends the loop with the last
        // reply or error.
        if (waited + delay > policy.waitBudget) return giveUp();
        if (FEnv.log)
            FEnv.log("Google: " +
                     (reply ? "HTTP " + std::to_string(reply->status) + " " +
                                  compactReply(reply->body).substr(0, 200)
                            : what) +
                     " - " + method + " " + path + " ripetuta fra " +
                     std::to_string(delay.count()) + " ms (invio " + std::to_string(attempt + 1) +
                     " di " + std::to_string(policy.attempts) + ")");
        // A stop during the sleep returns the last outcome instead of sending again.
        if (!sleepUnlessStopped(delay, FEnv.stop)) return giveUp();
        waited += delay;
    }
}

GoogleReply GoogleRequest::get(const std::string& path) const {
    return send("GET", path, nullptr);
}

GoogleReply GoogleRequest::post(const std::string& path, const std::string& body) const {
    return send("POST", path, &body);
}

GoogleReply GoogleRequest::patch(const std::string& path, const std::string& body) const {
    return send("PATCH", path, &body);
}

GoogleReply GoogleRequest::del(const std::string& path) const {
    return send("DELETE", path, nullptr);
}

bool askedToWait(const GoogleReply& reply) {
    const int s = reply.status;
    // These statuses always count as "later", whatever the body says.
    if (s == 429 || s == 500 || s == 502 || s == 503 || s == 504) return true;
    if (s != 403) return false;
    // 403 is also Google's "not allowed": only its rate limits are worth waiting for.
    const nlohmann::json j = nlohmann::json::parse(reply.body, nullptr, false);
    if (!j.is_object() || !j.contains("error") || !j["error"].is_object()) return false;
    // A missing errors member yields an empty array, so the 403 is final.
    const nlohmann::json& errors = j["error"].value("errors", nlohmann::json::array());
    if (!errors.is_array()) return false;
    for (const nlohmann::json& e : errors) {
        const std::string reason = e.is_object() ? e.value("reason", "") : "";
        if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") return true;
    }
    return false;
}

std::string pathId(const std::string& id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken one by one as unsigned values, so each byte of a multi-byte character is
    // encoded on its own. For example, "a b/c" gives "a%20b%2Fc".
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        const bool keep =
            std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
        if (keep) {
            out += c;
        } else {
            out += '%';
            // High nibble first, in upper-case hex.
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool usableEventId(const std::string& id) {
    return !id.empty() && id != "." && id != "..";
}

std::string newEventId() {
    // The 32 digits are in ASCII order ('0' to '9' come before 'a' to 'v'), so ids compare as
    // strings in the order of their values.
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";
    // The kernel's generator (ids of separate processes never meet), opened once per thread.
    thread_local std::random_device random;
    // First the time in milliseconds (nine digits, until the year 3084), then random: the ids
    // of a pass follow each other, so that writing thousands of them into the agenda's and
    // the kept state's indexes touches the pages at their end rather than a page anywhere in
    // them for each (and each commit writes every page it touched).
    const auto ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    std::string id;
    // Nine 5-bit digits, from bit 40 down to bit 0, cover the low 45 bits of the milliseconds,
    // most significant first, so a later time gives a larger prefix.
    for (int shift = 40; shift >= 0; shift -= 5) id += kDigits[(ms >> shift) & 31];
    // Each 32-bit draw gives up to six digits (30 bits). The 17 digits after the time take three
    // draws, giving six, six and five.
    while (id.size() < 26) {
        std::uint32_t bits = random();
        for (int i = 0; i < 6 && id.size() < 26; ++i, bits >>= 5) id += kDigits[bits & 31];
    }
    return id;
}

bool isClientEventId(const std::string& id) {
    // A newEventId result, 26 characters of these digits, passes this check.
    if (id.size() < 5 || id.size() > 1024) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'))) return false;
    return true;
}

nlohmann::json parseReply(const std::string& body) {
    // Only the first 200 characters of a body that is not JSON go into the message.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) {
        throw std::runtime_error("risposta non JSON: " + body.substr(0, 200));
    }
    return j;
}

std::string compactReply(const std::string& body) {
    // ordered_json keeps the members in the order they were received. The replace handler writes
    // invalid UTF-8 in strings as the replacement character instead of throwing, so a log line can
    // still be built.
    const auto j = nlohmann::ordered_json::parse(body, nullptr, false);
    if (j.is_discarded()) return body;
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool hasError(const nlohmann::json& reply) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("error");
    // A null error counts as none and a string only when it is non-empty. An object or array
    // counts only when it has members, and a boolean or number always counts, so {"error":false}
    // and {"error":0} count while {"error":{}} does not.
    if (it == reply.end() || it->is_null()) return false;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty() || it->is_boolean() || it->is_number();
}

std::string textOf(const nlohmann::json& obj, const char* name) {
    if (!obj.is_object()) return "";
    const auto it = obj.find(name);
    if (it == obj.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    // An integer member is given in decimal, so 42 becomes "42". Floats, booleans, arrays and
    // objects give an empty text.
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return "";
}

}  // namespace ovag
