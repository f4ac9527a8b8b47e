// How connections to database servers are protected on the wire: TLS to MySQL servers
// (required, preferred, off; the server certificate's chain and name) and the wire encryption
// asked of a Firebird server. The test MariaDB server speaks TLS with a certificate of the
// test's own authority (OVAG_TEST_MYSQL_CA) naming 127.0.0.1 and localhost.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "base/IniDocument.h"
#include "db/Connection.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "support/StallingProxy.h"
#include "support/TempDir.h"
#include "support/TestDatabases.h"

namespace ovag::db {
namespace {

using test::Engine;
using test::TestDatabase;

std::string testCa() {
    const char* ca = std::getenv("OVAG_TEST_MYSQL_CA");
    return ca ? ca : "";
}

// "" when the connection refused; else its cipher, "clear" for none.
struct Outcome {
    std::string cipherOrClear;
    std::string error;
};

Outcome connectTo(const ConnectionParams& params) {
    Connection c(params);
    try {
        Query q(c, "SHOW STATUS LIKE 'Ssl_cipher'");
        q.open();
        const std::string cipher = q.text("Value");
        return {cipher.empty() ? "clear" : cipher, ""};
    } catch (const DatabaseError& e) {
        return {"", e.what()};
    }
}

// A MySQL server that offers no TLS: it sends its greeting (protocol 10, capabilities without
// CLIENT_SSL) and records what the client sends back.
class ServerWithoutTls {
  public:
    ServerWithoutTls() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ServerWithoutTls() {
        waitUntilDone();
        ::close(listener_);
    }
    int port() const { return port_; }
    // What the client sent after the greeting (read once the client has gone).
    const std::string& received() const { return received_; }
    void waitUntilDone() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    void serve() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) <= 0) return;
        const int client = ::accept(listener_, nullptr, nullptr);
        std::string payload;
        payload += '\x0a';
        payload += std::string("10.11.0-MariaDB-no-tls") + '\0';
        payload += std::string("\x01\x00\x00\x00", 4);  // connection id
        payload += std::string("abcdefgh") + '\0';      // scramble, first part
        payload += std::string("\x09\x82", 2);          // LONG_PASSWORD CONNECT_WITH_DB
                                                        // PROTOCOL_41 SECURE_CONNECTION
        payload += '\x21';                              // utf8
        payload += std::string("\x02\x00", 2);          // autocommit
        payload += std::string("\x08\x00", 2);          // PLUGIN_AUTH
        payload += '\x15';                              // scramble length 21
        payload += std::string(10, '\0');
        payload += std::string("ijklmnopqrst") + '\0';  // scramble, second part
        payload += std::string("mysql_native_password") + '\0';
        std::string packet;
        packet += char(payload.size() & 0xff);
        packet += char((payload.size() >> 8) & 0xff);
        packet += '\0';
        packet += '\0';  // sequence 0
        packet += payload;
        (void)!::write(client, packet.data(), packet.size());
        char buffer[4096];
        pollfd reading{client, POLLIN, 0};
        while (::poll(&reading, 1, 10000) > 0) {
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            received_.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::string received_;
    std::thread thread_;
};

TEST(TransportSecurity, MySqlConnectionsAreEncryptedAndTheServerCheckedAsSet) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    ASSERT_FALSE(testCa().empty()) << "OVAG_TEST_MYSQL_CA is not set (scripts/test sets it)";
    TestDatabase database(Engine::MariaDb);
    test::StallingProxy otherName(static_cast<std::uint16_t>(database.params().port), "127.0.0.2");
    test::TempDir scratch;

    struct Case {
        const char* what;
        MySqlTls tls;
        std::string ca;
        std::string host;      // "" = the server's own address
        const char* expected;  // "TLS", "clear" or a part of the refusal
    };
    const std::string otherHost = "127.0.0.2";
    const Case cases[] = {
        {"required, certificate from the authority given", MySqlTls::Required, testCa(), "", "TLS"},
        {"preferred, the same", MySqlTls::Preferred, testCa(), "", "TLS"},
        {"off", MySqlTls::Off, testCa(), "", "clear"},
        {"default on this computer: off", MySqlTls::Default, testCa(), "", "clear"},
        {"required, the system's authorities only", MySqlTls::Required, std::string(kSystemCaFile),
         "", "certificate"},
        {"preferred, the system's authorities only", MySqlTls::Preferred,
         std::string(kSystemCaFile), "", "certificate"},
        {"required, a name the certificate does not hold", MySqlTls::Required, testCa(), otherHost,
         "certificate"},
        {"preferred does not check the name", MySqlTls::Preferred, testCa(), otherHost, "TLS"},
        // 0.0.0.0 is not loopback, so the default is required; the kernel takes it for this
        // computer, so nothing leaves the machine.
        {"default for another computer: required", MySqlTls::Default, testCa(), "0.0.0.0",
         "certificate"},
        {"no authorities file", MySqlTls::Required, scratch.file("none.pem"), "", "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionParams p = database.params();
        p.mySqlTls = c.tls;
        p.tlsCaFile = c.ca;
        if (!c.host.empty()) p.server = c.host;
        if (c.host == otherHost) p.port = otherName.port();
        const Outcome outcome = connectTo(p);
        if (std::string(c.expected) == "TLS") {
            EXPECT_EQ(outcome.error, "");
            EXPECT_NE(outcome.cipherOrClear, "clear");
            EXPECT_NE(outcome.cipherOrClear, "");
        } else if (std::string(c.expected) == "clear") {
            EXPECT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.cipherOrClear, "clear");
        } else {
            EXPECT_EQ(outcome.cipherOrClear, "");
            EXPECT_NE(outcome.error.find(c.expected), std::string::npos) << outcome.error;
            EXPECT_NE(outcome.error.find("MySqlTls"), std::string::npos) << outcome.error;
            EXPECT_EQ(outcome.error.find(p.password), std::string::npos) << outcome.error;
        }
    }
}

// A server that offers no TLS gets no credential when TLS is required: the client gives up
// after the server's greeting. Asked for TLS only by preference, the client answers in clear.
TEST(TransportSecurity, RequiredTlsSendsNothingToAServerWithoutIt) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    for (const MySqlTls tls : {MySqlTls::Required, MySqlTls::Preferred}) {
        SCOPED_TRACE(tls == MySqlTls::Required ? "required" : "preferred");
        ServerWithoutTls server;
        ConnectionParams p;
        p.driver = std::string(kMySql);
        p.server = "127.0.0.1";
        p.port = server.port();
        p.user = "someone";
        p.password = "secret";
        p.mySqlTls = tls;
        p.tlsCaFile = testCa();
        p.connectTimeoutSeconds = p.ioTimeoutSeconds = 3;
        const Outcome outcome = connectTo(p);
        server.waitUntilDone();
        EXPECT_EQ(outcome.cipherOrClear, "");  // the fake never lets anyone in
        if (tls == MySqlTls::Required) {
            EXPECT_NE(outcome.error.find("SSL is required"), std::string::npos) << outcome.error;
            EXPECT_EQ(server.received().find("someone"), std::string::npos);
        } else {
            EXPECT_NE(server.received().find("someone"), std::string::npos);
        }
    }
}

// A connection the client makes again by itself (a lost link) is protected as the first was.
TEST(TransportSecurity, AReconnectedMySqlConnectionStaysEncrypted) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    TestDatabase database(Engine::MariaDb);
    ConnectionParams p = database.params();
    p.mySqlTls = MySqlTls::Required;
    p.tlsCaFile = testCa();
    Connection c(p);
    Query id(c, "SELECT CONNECTION_ID() AS ID");
    id.open();
    Connection other(database.params());
    other.execute("KILL CONNECTION " + id.text("ID"));
    Query cipher(c, "SHOW STATUS LIKE 'Ssl_cipher'");
    try {
        cipher.open();  // may fail once: the client notices the lost link
    } catch (const DatabaseError&) {
        cipher.open();
    }
    EXPECT_NE(cipher.text("Value"), "");
    Query again(c, "SELECT CONNECTION_ID() AS ID");
    again.open();
    EXPECT_NE(again.text("ID"), id.text("ID"));
}

// The wire encryption asked of a Firebird server reaches the client: the test server requires
// encryption (Firebird's default), so a client told to disable it is refused.
TEST(TransportSecurity, FirebirdWireEncryptionIsWhatTheSettingAsks) {
    OVAG_REQUIRE_ENGINE(Engine::FirebirdServer);
    TestDatabase database(Engine::FirebirdServer);
    const auto encrypted = [&](const std::string& level) -> std::string {
        ConnectionParams p = database.params();
        p.firebirdWireCrypt = level;
        try {
            Connection c(p);
            Query q(c,
                    "SELECT RDB$GET_CONTEXT('SYSTEM', 'WIRE_ENCRYPTED') AS E "
                    "FROM RDB$DATABASE");
            q.open();
            return q.text("E") == "TRUE" ? "encrypted" : "clear:" + q.text("E");
        } catch (const DatabaseError& e) {
            return e.what();
        }
    };
    EXPECT_EQ(encrypted(""), "encrypted");
    EXPECT_EQ(encrypted("required"), "encrypted");
    EXPECT_EQ(encrypted("Enabled"), "encrypted");
    EXPECT_NE(encrypted("Disabled").find("encryption"), std::string::npos);
    EXPECT_NE(encrypted("always").find("no Firebird wire encryption level"), std::string::npos);
}

// The settings of OVAgGoogle.ini reach the connection a database line makes.
TEST(TransportSecurity, TheServiceSettingsReachTheConnection) {
    test::TempDir dir;
    const std::string app = dir.dir();
    TCloudState cloud{app};
    const auto made = [&](const std::string& line) {
        TRecDatabase rec;
        LeggiRecDatabase(line, rec, cloud);
        return CreaConnessione(rec, false, 3, app)->params();
    };
    EXPECT_EQ(made("db.example£agenda#u=p/p3306").mySqlTls, MySqlTls::Default);
    EXPECT_EQ(made("db.example£agenda#u=p/p3306").tlsCaFile, std::string(kSystemCaFile));
    EXPECT_EQ(made("fb.example:/srv/agenda.fdb").firebirdWireCrypt, "");
    {
        IniFile ini(app + "OVAgGoogle.ini");
        ini.write("Database", "MySqlTls", "Preferred");
        ini.write("Database", "MySqlCa", "/srv/ca.pem");
        ini.write("Database", "FirebirdWireCrypt", "Required");
    }
    EXPECT_EQ(made("db.example£agenda#u=p/p3306").mySqlTls, MySqlTls::Preferred);
    EXPECT_EQ(made("db.example£agenda#u=p/p3306").tlsCaFile, "/srv/ca.pem");
    EXPECT_EQ(made("fb.example:/srv/agenda.fdb").firebirdWireCrypt, "Required");
    EXPECT_EQ(made("/srv/agenda.fdb").firebirdWireCrypt, "");  // the embedded engine: no wire
    for (const char* text : {"off", " OFF "}) EXPECT_EQ(mySqlTlsFromText(text), MySqlTls::Off);
    for (const char* text : {"required", "", "of", "none"})
        EXPECT_EQ(mySqlTlsFromText(text), MySqlTls::Required) << text;
}

}  // namespace
}  // namespace ovag::db
