// Plain http only to this computer: which URLs would carry credentials in clear, and the request
// component refusing them before any connection. No traffic leaves this machine: the refused
// host is 0.0.0.0, which Linux would connect to this computer's own listeners.
#include "net/PlainHttpPolicy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "net/HttpsRequest.h"

namespace ovag::net {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(PlainHttpPolicy, OnlyHttpsOrThisComputer) {
    struct Case {
        const char* url;
        bool inClear;
    };
    const Case cases[] = {
        {"https://www.googleapis.com/", false},
        {"HTTPS://cloud.example/api/", false},
        {"http://127.0.0.1:8080/", false},
        {"http://127.200.3.4/x", false},
        {"http://[::1]:9000/", false},
        {"http://localhost/", false},
        {"http://LocalHost.:81/", false},
        {"127.0.0.1:5000", false},  // no scheme: sent as plain http, to this computer
        {"http://0.0.0.0:8080/", true},
        {"http://www.googleapis.com/", true},
        {"http://10.0.0.1/", true},
        {"http://[::ffff:10.0.0.1]/", true},
        {"http://127.0.0.1.example.com/", true},
        {"http://127.0.0.1@cloud.example/", true},  // the host is after the "@"
        {"http://localhost.example.com/", true},
        {"cloud.example/api/", true},  // no scheme: plain http
        {"ftp://127.0.0.1.example.com/", true},
        {"http:///nohost", true},
    };
    for (const Case& c : cases) EXPECT_EQ(travelsInClear(c.url), c.inClear) << c.url;
    EXPECT_EQ(urlHost("http://u:p@[::1]:80/x?y"), "::1");
}

TEST(PlainHttpPolicy, TheRequestComponentRefusesBeforeConnecting) {
    test::LoopbackServer server;
    const std::string port = std::to_string(server.port());
    HttpsRequest client;
    std::string reply;
    const TCoreCloudHeaders bearer = {{"Authorization", "Bearer SECRET\r\n"}};
    try {
        client.HttpsPost("http://0.0.0.0:" + port, "/o/oauth2/token?x=SECRET", bearer, "a=b",
                         reply);
        FAIL() << "plain http to 0.0.0.0 was sent";
    } catch (const TransportError& e) {
        EXPECT_THAT(e.what(), HasSubstr("POST http://0.0.0.0:" + port + "/o/oauth2/token refused"));
        EXPECT_THAT(e.what(), Not(HasSubstr("SECRET")));
    }
    EXPECT_THROW(client.HttpPost("0.0.0.0:" + port, "/x", bearer, "", reply), TransportError);
    EXPECT_THROW(client.HttpsGet("http://0.0.0.0:" + port + "/x", bearer), TransportError);
    EXPECT_TRUE(server.requests().empty());

    // This computer by name is still served.
    EXPECT_EQ(client.HttpPost("localhost:" + port, "/x", bearer, "", reply), 200);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace ovag::net
