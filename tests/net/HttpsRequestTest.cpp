/*
 * Tests HttpsRequest and its URL helpers against servers on this computer. LoopbackServer records
 * parsed requests and can answer through a custom handler, which lets tests check bodies, statuses
 * and connection reuse. RawRecorder keeps each request's exact bytes, so header lines, their order
 * and Content-Length can be checked as sent. Each test builds its own server on a fresh port, so
 * requests() only holds that test's traffic. Transport and header failures are expected as
 * TransportError or HeaderError, and lastStatus() is expected to stay 0 when nothing was answered.
 */
#include "net/HttpsRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "LoopbackServer.h"
#include "support/Ports.h"

namespace ovag::net {
namespace {

using test::LoopbackServer;
using test::RawRecorder;
using ::testing::HasSubstr;
using ::testing::Not;

// The token ends in CR LF so every wire test also checks that one trailing line end is dropped
// from a value: the line must read "Authorization: Bearer abc".
TCoreCloudHeaders googleHeaders(const std::string& token = "abc") {
    TCoreCloudHeaders headers;
    AddHeader(headers, "Authorization", "Bearer " + token + "\r\n");
    AddHeader(headers, "Content-Type", "application/json");
    return headers;
}

// Keeps the text before the first blank line and splits it at each CR LF. The final piece is taken
// when find returns npos, because substr then reads to the end. For example, "A\r\nB\r\n\r\nbody"
// gives {"A", "B"}, and lines[0] is the request line.
std::vector<std::string> headLines(const std::string& raw) {
    std::vector<std::string> lines;
    const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
    size_t start = 0;
    for (;;) {
        const size_t end = head.find("\r\n", start);
        lines.push_back(head.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

// Each UTF-8 byte is escaped separately in uppercase hex: "è" is the two bytes C3 A8. Only
// letters, digits and "-._~" pass through, and empty input gives empty output.
TEST(UrlHelpers, URLEncodeEscapesEverythingButUnreserved) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"/", "%2F"},
        {"+", "%2B"},
        {"=", "%3D"},
        {"&", "%26"},
        {" ", "%20"},
        {"%", "%25"},
        {"è", "%C3%A8"},
        {"😀", "%F0%9F%98%80"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"4/0Ab+cd=&x y", "4%2F0Ab%2Bcd%3D%26x%20y"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(URLEncode(c.in), c.out) << c.in;
}

// An https scheme is dropped in any letter case, but an http scheme is kept in lowercase while the
// host keeps its case. A port stays with the server, and an empty path becomes "/", even ahead of
// a bare query.
TEST(UrlHelpers, ServerAndRestSplitTheUrl) {
    const struct {
        std::string url, server, rest;
    } cases[] = {
        {"https://www.googleapis.com/calendar/v3/x?y=1", "www.googleapis.com",
         "/calendar/v3/x?y=1"},
        {"HTTPS://oauth2.googleapis.com/token", "oauth2.googleapis.com", "/token"},
        {"https://host:8443/a/b", "host:8443", "/a/b"},
        {"https://host", "host", "/"},
        {"https://host?q=1", "host", "/?q=1"},
        {"host.example/p", "host.example", "/p"},
        {"http://127.0.0.1:8080/cloud/accedi.json", "http://127.0.0.1:8080", "/cloud/accedi.json"},
        {"Http://Cloud.example/x", "http://Cloud.example", "/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractServer(c.url), c.server) << c.url;
        EXPECT_EQ(RemoveServer(c.url), c.rest) << c.url;
    }
}

// Every method sends the Google header pair as two consecutive lines, exactly as given
// (the CR LF ending the token dropped), and nothing we did not ask for that matters.
TEST(HttpsRequestWire, HeaderLinesInOrderForEveryMethod) {
    // One recorder serves every case, so after case i there must be exactly i + 1 raw requests,
    // and raw[i] belongs to that case.
    RawRecorder recorder;
    const std::string host = "http://127.0.0.1:" + std::to_string(recorder.port());
    const std::string body = R"({"summary":"x"})";
    // Large enough for libcurl to ask "Expect: 100-continue" unless told not to.
    const std::string bigBody = std::string(2 << 20, 'x');
    const struct {
        std::string method;
        std::function<void(HttpsRequest&)> send;
    } cases[] = {
        {"GET", [&](HttpsRequest& c) { c.HttpsGet(host + "/get?x=1", googleHeaders()); }},
        {"POST",
         [&](HttpsRequest& c) {
             std::string reply;
             c.HttpsPost(host, "/post", googleHeaders(), body, reply);
         }},
        {"PUT",
         [&](HttpsRequest& c) {
             std::string reply;
             c.HttpsPost(host, "/put", googleHeaders(), bigBody, reply, THTTPCommand::Put);
         }},
        {"PATCH",
         [&](HttpsRequest& c) {
             std::string reply;
             c.HttpsPatch(host, "/patch", googleHeaders(), body, reply);
         }},
        {"DELETE",
         [&](HttpsRequest& c) {
             std::string reply;
             c.HttpsDelete(host, "/delete", googleHeaders(), reply);
         }},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.method);
        HttpsRequest client;
        c.send(client);
        EXPECT_EQ(client.lastStatus(), 200);
        const auto raw = recorder.requests();
        ASSERT_EQ(raw.size(), i + 1);
        const auto lines = headLines(raw[i]);
        EXPECT_THAT(lines[0], ::testing::StartsWith(c.method + " /"));
        // An exact line match shows the CR LF was removed from the token. The next line being
        // Content-Type shows the two headers kept their order and stayed together.
        const auto auth = std::find(lines.begin(), lines.end(), "Authorization: Bearer abc");
        ASSERT_NE(auth, lines.end()) << raw[i];
        ASSERT_NE(auth + 1, lines.end());
        EXPECT_EQ(auth[1], "Content-Type: application/json");
        for (const auto& line : lines) {
            // headLines splits only at CR LF pairs, so a lone CR or LF left inside a value would
            // still show up within a line here.
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            EXPECT_THAT(line, Not(HasSubstr("Expect:")));
            EXPECT_THAT(line, Not(HasSubstr("Transfer-Encoding")));
        }
        // GET and DELETE are sent without a body here. They must have no Content-Length, and their
        // raw bytes must end right at the blank line.
        const bool hasBody = c.method != "GET" && c.method != "DELETE";
        const auto lengthLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("Content-Length:");
        });
        if (hasBody) {
            const std::string& sent = c.method == "PUT" ? bigBody : body;
            ASSERT_NE(lengthLine, lines.end());
            EXPECT_EQ(*lengthLine, "Content-Length: " + std::to_string(sent.size()));
            // RawRecorder stops reading after Content-Length bytes, so this suffix check shows
            // that the declared length and the body sent agree byte for byte.
            EXPECT_TRUE(raw[i].ends_with("\r\n\r\n" + sent));
        } else {
            EXPECT_EQ(lengthLine, lines.end());
            EXPECT_TRUE(raw[i].ends_with("\r\n\r\n"));
        }
    }
}

TEST(HttpsRequestWire, BodyWithoutContentTypeGetsNoDefaultOne) {
    RawRecorder recorder;
    HttpsRequest client;
    std::string reply;
    // A host without a scheme and a path without a leading slash still produce "POST /p". No
    // Content-Type is sent when the caller supplied none.
    client.HttpPost("127.0.0.1:" + std::to_string(recorder.port()), "p", {}, "a=b", reply);
    EXPECT_EQ(reply, "ok");
    const auto raw = recorder.requests();
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_THAT(raw[0], ::testing::StartsWith("POST /p HTTP/1.1\r\n"));
    EXPECT_THAT(raw[0], Not(HasSubstr("Content-Type")));
}

// Header values lose one trailing CR LF or LF, and an empty value is written as "X-Empty:" with
// nothing after the colon. Headers keep their given order, and the single Accept line shows no
// default Accept is added beside the caller's.
TEST(HttpsRequestWire, ValuesLoseOneLineEndAndKeepTheirOrder) {
    RawRecorder recorder;
    TCoreCloudHeaders headers;
    AddHeader(headers, "X-Crlf", "Bearer abc\r\n");
    AddHeader(headers, "X-Lf", "t1\n");
    AddHeader(headers, "X-Empty", "");
    AddHeader(headers, "X-Punct", "a b: c;d");
    AddHeader(headers, "Accept", "application/json");
    HttpsRequest client;
    client.HttpsGet("http://127.0.0.1:" + std::to_string(recorder.port()) + "/h", headers);
    const auto raw = recorder.requests();
    ASSERT_EQ(raw.size(), 1u);
    const auto lines = headLines(raw[0]);
    const auto first = std::find(lines.begin(), lines.end(), "X-Crlf: Bearer abc");
    ASSERT_NE(first, lines.end()) << raw[0];
    const std::vector<std::string> expected = {"X-Crlf: Bearer abc", "X-Lf: t1",
                                               "X-Empty:", "X-Punct: a b: c;d",
                                               "Accept: application/json"};
    // This guard is needed before the five-line slice can be built.
    ASSERT_GE(lines.end() - first, 5);
    EXPECT_EQ(std::vector<std::string>(first, first + 5), expected);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Accept:"); }),
              1);
}

// Every case must make GET, POST and DELETE throw HeaderError before connecting. The bad inputs
// are a line break or NUL inside a value (beyond one trailing line end), a name with whitespace, a
// colon or a line break, and an empty name. lastStatus() stays 0 and the server receives nothing.
TEST(HttpsRequestHeaders, LineBreaksInsideAHeaderAreRefusedAndNothingIsSent) {
    LoopbackServer server;
    const TCoreCloudHeader bad[] = {
        {"Authorization", "Bearer abc\r\nX-Injected: 1"},
        {"Authorization", "Bearer abc\r\n\r\n"},
        {"X-A", "one\rtwo"},
        {"X-A", "one\ntwo"},
        {"X-A", std::string("one\0two", 7)},
        {"X-Name\n", "v"},
        {"X-Name\r\nX-B", "v"},
        {"Bad Name", "v"},
        {"Bad:Name", "v"},
        {"", "v"},
    };
    for (const auto& header : bad) {
        TCoreCloudHeaders headers = googleHeaders();
        headers.push_back(header);
        HttpsRequest client;
        std::string reply = "stale";
        EXPECT_THROW(client.HttpsGet(server.url("/g"), headers), HeaderError) << header.Name;
        EXPECT_THROW(client.HttpsPost(server.url(""), "/p", headers, "{}", reply), HeaderError);
        EXPECT_THROW(client.HttpsDelete(server.url(""), "/d", headers, reply), HeaderError);
        EXPECT_EQ(client.lastStatus(), 0);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpsRequestBodies, Utf8TravelsUnchangedBothWays) {
    const std::string text = "caffè € 😀 \"q\"";
    const std::string json = R"({"summary":")" + text + R"("})";
    // GET replies with the fixed JSON while other methods echo their body, so multibyte text is
    // checked on the way in and on the way out.
    LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method == "GET" ? json : req.body, "application/json; charset=UTF-8");
    });
    HttpsRequest client;
    EXPECT_EQ(client.HttpsGet(server.url("/e"), googleHeaders()), json);

    std::string reply;
    // HttpsPost returns the HTTP status and writes the body into reply.
    EXPECT_EQ(client.HttpsPost(server.url(""), "/e", googleHeaders(), json, reply), 200);
    EXPECT_EQ(reply, json);
    client.HttpsPatch(server.url(""), "/e", googleHeaders(), json, reply);
    EXPECT_EQ(reply, json);

    const auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].body, json);
    EXPECT_EQ(got[2].method, "PATCH");
    EXPECT_EQ(got[2].body, json);
}

// URLEncode turns "+", "=", "&", "/", spaces and "è" into escapes, so httplib decodes back exactly
// three parameters. A "+" arriving as a space would fail the equality.
TEST(HttpsRequestBodies, FormValuesArriveDecodedExactly) {
    LoopbackServer server;
    const std::string code = "4/0AeaYSH+a=b&c d/è";
    const std::string secret = "s3cr+t/==";
    const std::string form = "code=" + URLEncode(code) + "&client_secret=" + URLEncode(secret) +
                             "&grant_type=authorization_code";
    TCoreCloudHeaders headers;
    AddHeader(headers, "Content-Type", "application/x-www-form-urlencoded");
    HttpsRequest client;
    std::string reply;
    EXPECT_EQ(client.HttpsPost(server.url(""), "/o/oauth2/token", headers, form, reply), 200);

    const auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/o/oauth2/token");
    EXPECT_EQ(got[0].params.size(), 3u);
    EXPECT_EQ(got[0].params.find("code")->second, code);
    EXPECT_EQ(got[0].params.find("client_secret")->second, secret);
    EXPECT_EQ(got[0].params.find("grant_type")->second, "authorization_code");
}

// Error replies come back like any other: the caller reads Google's "error" member.
TEST(HttpsRequestStatus, ErrorRepliesKeepTheirBodyAndStatus) {
    // The status is read from the path, so "/404" replies 404 with a JSON error body naming that
    // code.
    LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
        const int status = std::stoi(req.path.substr(1));
        res.status = status;
        res.set_content(R"({"error":{"code":)" + std::to_string(status) + "}}", "application/json");
    });
    for (int status : {400, 401, 404, 410, 500}) {
        SCOPED_TRACE(status);
        const std::string path = "/" + std::to_string(status);
        const std::string expected = R"({"error":{"code":)" + std::to_string(status) + "}}";
        HttpsRequest client;
        std::string reply;

        EXPECT_EQ(client.HttpsGet(server.url(path), googleHeaders()), expected);
        EXPECT_EQ(client.lastStatus(), status);
        EXPECT_EQ(client.HttpsPost(server.url(""), path, googleHeaders(), "{}", reply), status);
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(client.HttpsPatch(server.url(""), path, googleHeaders(), "{}", reply), status);
        EXPECT_EQ(reply, expected);
        EXPECT_EQ(client.HttpsDelete(server.url(""), path, googleHeaders(), reply), status);
        EXPECT_EQ(reply, expected);
        // HttpPost takes a host:port without a scheme and speaks plain http to it.
        EXPECT_EQ(client.HttpPost(server.hostPort(), path, {}, "x", reply), status);
        EXPECT_EQ(client.lastStatus(), status);
        EXPECT_EQ(reply, expected);
    }
}

// A 204 reply has no body, so reply must be overwritten with empty text rather than keep "stale".
TEST(HttpsRequestStatus, NoContentGivesAnEmptyReply) {
    LoopbackServer server(
        [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    HttpsRequest client;
    std::string reply = "stale";
    EXPECT_EQ(client.HttpsDelete(server.url(""), "/calendars/x", googleHeaders(), reply), 204);
    EXPECT_EQ(reply, "");
}

// The URLs cover a closed port, an unsupported scheme, a space in the host, an empty URL, a
// missing host and an unresolvable .invalid name. The message must name the method and leave out
// the query, where SECRET sits. The options bound how long each attempt may take.
TEST(HttpsRequestTransport, UnreachableOrUnusableUrlsRaise) {
    const std::string closed = "127.0.0.1:" + std::to_string(ovag::test::closedPort());
    const std::string urls[] = {
        "http://" + closed + "/token?access_token=SECRET",
        "ftp://127.0.0.1/file?SECRET",
        "http://exa mple.com/?SECRET",
        "",
        "http:///nohost?SECRET",
        "https://no-such-host.invalid/x?SECRET",
    };
    for (const auto& url : urls) {
        HttpsRequest client(HttpsRequestOptions{
            std::chrono::milliseconds(2000), std::chrono::milliseconds(5000), {}});
        try {
            client.HttpsGet(url, googleHeaders());
            ADD_FAILURE() << "no exception for " << url;
        } catch (const TransportError& e) {
            EXPECT_THAT(e.what(), HasSubstr("GET")) << url;
            EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
        }
        EXPECT_EQ(client.lastStatus(), 0);
    }
}

TEST(HttpsRequestTransport, ClosedPortNamesWhereItFailed) {
    const std::string host = "http://127.0.0.1:" + std::to_string(ovag::test::closedPort());
    HttpsRequest client;
    std::string reply = "stale";
    try {
        client.HttpsPost(host, "/o/oauth2/token?refresh=SECRET", {}, "a=b", reply);
        FAIL() << "no exception";
    } catch (const TransportError& e) {
        // The message is the method, then the server and path with the query cut off, then "
        // failed: ". The reply is cleared to empty.
        EXPECT_THAT(e.what(), HasSubstr("POST " + host + "/o/oauth2/token failed: "));
        EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
    }
    EXPECT_EQ(reply, "");
    EXPECT_THROW(client.HttpPost(host, "/x", {}, "", reply), TransportError);
    EXPECT_THROW(client.HttpsDelete(host, "/x", {}, reply), TransportError);
}

// The handler waits up to 500 × 10 ms = 5 s unless released, so the client's 300 ms limit fires
// first. Setting released afterwards lets the handler finish, so the server's destructor does not
// wait out the full delay.
TEST(HttpsRequestTransport, SlowReplyTimesOut) {
    std::atomic<bool> released{false};
    LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < 500 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content("late", "text/plain");
    });
    HttpsRequest client(
        HttpsRequestOptions{std::chrono::milliseconds(1000), std::chrono::milliseconds(300), {}});
    std::string reply;
    try {
        client.HttpsPost(server.url(""), "/slow", {}, "{}", reply);
        ADD_FAILURE() << "no exception";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), HasSubstr("timed out"));
    }
    EXPECT_EQ(client.lastStatus(), 0);
    released = true;
}

// A bare host means https for the Https calls: a plain-http server must not answer them.
TEST(HttpsRequestTransport, HttpsCallsToAPlainServerFail) {
    // For the Https calls a bare host means TLS, and a TLS handshake with this plain http server
    // fails.
    LoopbackServer server;
    HttpsRequest client;
    std::string reply;
    EXPECT_THROW(client.HttpsPost(server.hostPort(), "/p", {}, "{}", reply), TransportError);
    EXPECT_THROW(client.HttpsGet(server.hostPort() + "/g", {}), TransportError);
    EXPECT_THROW(client.HttpsGet("https://" + server.hostPort() + "/g", {}), TransportError);
    // ...while HttpPost with the same bare host speaks plain http.
    EXPECT_EQ(client.HttpPost(server.hostPort(), "/p", {}, "{}", reply), 200);
    EXPECT_EQ(reply, "ok");
}

// With keep-alive on, three separate HttpsRequest objects are reported from the same client port.
// That shows one TCP connection carried all three requests from this thread.
TEST(HttpsRequestConnections, OneThreadReusesItsConnection) {
    LoopbackServer server({}, nullptr, /*keepAlive=*/true);
    for (int i = 0; i < 3; ++i) {
        HttpsRequest client;  // a new component per request, as callers do
        client.HttpsGet(server.url("/r"), {});
    }
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].remotePort, got[0].remotePort);
    EXPECT_EQ(got[2].remotePort, got[0].remotePort);
}

// Four threads each post five bodies labelled "thread-request". A reply that crossed into another
// thread's request would not match its body, so all 20 must match.
TEST(HttpsRequestConnections, ThreadsRunRequestsSideBySide) {
    LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.body, "text/plain");
    });
    constexpr int kThreads = 4, kRequests = 5;
    std::atomic<int> matched{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRequests; ++r) {
                const std::string body = std::to_string(t) + "-" + std::to_string(r);
                HttpsRequest client;
                std::string reply;
                if (client.HttpsPost(server.url(""), "/echo", {}, body, reply) == 200 &&
                    reply == body)
                    ++matched;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(matched, kThreads * kRequests);
}

}  // namespace
}  // namespace ovag::net
