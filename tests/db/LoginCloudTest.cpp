/*
 * Tests how database path texts become connection descriptors and connections. LeggiRecDatabase
 * splits a path text into a TRecDatabase, consulting the TCloudState client when the text names a
 * cloud configuration. CreaConnessione then turns that descriptor into connection parameters.
 * Alongside this, the tests check the hex cipher, the masking of passwords in logged paths and
 * messages, how cloud replies are applied, and how the column key is read from the service
 * settings. A final suite opens a real database on each engine from its path text.
 */
#include "db/LoginCloud.h"

#include <gtest/gtest.h>

#include "base/Errors.h"
#include "base/HexCipher.h"
#include "db/Query.h"
#include "platform/Host.h"
#include "settings/ServiceIni.h"
#include "support/AgendaDatabase.h"
#include "support/TempDir.h"

namespace ovag {
namespace {

// Each test gets a fresh temporary directory and a client bound to it; tests that write service
// settings into that directory do so after the client already exists.
class LoginCloudTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    TCloudState client{dir.dir()};
};

TEST_F(LoginCloudTest, PathForms) {
    // A URL without a host: a path text taken for a cloud configuration fails here at once.
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", "http:///");
    // The role field carries the port for both forms, e.g. "srv/3050:C:\\db\\a.gdb" yields host
    // srv, role 3050, the file after the colon, and not local. Firebird forms always expect the
    // SYSDBA user and the dbkeyword password. A MySQL text without "#user=password" leaves both
    // empty.
    struct Case {
        std::string path;
        TProtocol protoc;
        std::string host, role, fgdb, user, pwd;
        bool local;
    } cases[] = {
        {"C:\\Agenda\\dati.gdb", TProtocol::FirebirdLocal, "", "", "C:\\Agenda\\dati.gdb", "SYSDBA",
         "dbkeyword", true},
        {"/var/lib/orvanta/dati.fdb", TProtocol::FirebirdLocal, "", "", "/var/lib/orvanta/dati.fdb",
         "SYSDBA", "dbkeyword", true},
        {"dati.gdb", TProtocol::FirebirdLocal, "", "", "dati.gdb", "SYSDBA", "dbkeyword", true},
        {"srv/3050:C:\\db\\a.gdb", TProtocol::FirebirdLocal, "srv", "3050", "C:\\db\\a.gdb",
         "SYSDBA", "dbkeyword", false},
        {"localhost:/var/db/a.fdb", TProtocol::FirebirdLocal, "localhost", "", "/var/db/a.fdb",
         "SYSDBA", "dbkeyword", false},
        {"\\\\srv\\share\\a.gdb", TProtocol::FirebirdUnc, "srv", "", "share\\a.gdb", "SYSDBA",
         "dbkeyword", false},
        {"srv@/db/a.fdb", TProtocol::FirebirdAt, "srv", "", "/db/a.fdb", "SYSDBA", "dbkeyword",
         false},
        {"srv\xC2\xA3"
         "agenda#mario=p@ss:w/p3307",
         TProtocol::MySql, "srv", "3307", "agenda", "mario", "p@ss:w", false},
        {"srv\xC2\xA3"
         "agenda",
         TProtocol::MySql, "srv", "", "agenda", "", "", false},
        {"dati param=41", TProtocol::FirebirdLocal, "", "", "dati param=41", "SYSDBA", "dbkeyword",
         true},
        // "id=" in the user or password of the MySQL form is no cloud configuration.
        {"srv\xC2\xA3"
         "agenda#david=S3cret/p3306",
         TProtocol::MySql, "srv", "3306", "agenda", "david", "S3cret", false},
        {"srv/3310\xC2\xA3"
         "agenda#id=7",
         TProtocol::MySql, "srv", "3310", "agenda", "id", "7", false},
        {"srv\xC2\xA3"
         "agenda#u=x id=7 param=41",
         TProtocol::MySql, "srv", "", "agenda", "u", "x id=7 param=41", false},
        // A cloud configuration is a number after "id=".
        {"/srv/id=3/a.fdb", TProtocol::FirebirdLocal, "", "", "/srv/id=3/a.fdb", "SYSDBA",
         "dbkeyword", true},
        {"srv\xC2\xA3"
         "agenda#david=paid=1/p3307",
         TProtocol::MySql, "srv", "3307", "agenda", "david", "paid=1", false},
    };
    // A new descriptor per case, so no field left over from an earlier case can satisfy an
    // expectation.
    for (const auto& c : cases) {
        TRecDatabase rec;
        LeggiRecDatabase(c.path, rec, client);
        EXPECT_EQ(rec.protoc, c.protoc) << c.path;
        EXPECT_EQ(rec.host, c.host) << c.path;
        EXPECT_EQ(rec.role, c.role) << c.path;
        EXPECT_EQ(rec.fgdb, c.fgdb) << c.path;
        EXPECT_EQ(rec.user, c.user) << c.path;
        EXPECT_EQ(rec.pwd, c.pwd) << c.path;
        EXPECT_EQ(rec.local, c.local) << c.path;
        // For MySQL the schema is the same text as fgdb; Firebird cases do not check it.
        if (c.protoc == TProtocol::MySql) {
            EXPECT_EQ(rec.schema_db, c.fgdb);
        }
    }
}

// Everything after the first "=" of the user part is masked, up to a "/p" that is followed by a
// port. Thus "mario=s3gr=eto/p3307" keeps "/p3307", while "mario=a/pb" loses "/pb" too. In the
// "id=" form only the param value is masked, and a text without "=" is shown unchanged.
TEST_F(LoginCloudTest, PasswordsOfPathTextsAreMaskedForTheLog) {
    struct Case {
        const char* path;
        const char* shown;
    } cases[] = {
        {"srv\xC2\xA3"
         "agenda#mario=s3gr=eto/p3307",
         "srv\xC2\xA3"
         "agenda#mario=***/p3307"},
        {"srv\xC2\xA3"
         "agenda#mario=segreto",
         "srv\xC2\xA3"
         "agenda#mario=***"},
        {"srv\xC2\xA3"
         "agenda",
         "srv\xC2\xA3"
         "agenda"},
        {"/srv/dati/a=b.fdb", "/srv/dati/a=b.fdb"},
        {"localhost:/var/db/a.fdb", "localhost:/var/db/a.fdb"},
        // What follows "/p" is shown only when it is a port.
        {"srv\xC2\xA3"
         "agenda#mario=a/pb",
         "srv\xC2\xA3"
         "agenda#mario=***"},
        {"agenda  id=7 param=41AB", "agenda  id=7 param=***"},
        {"agenda  id=7", "agenda  id=7"},
    };
    for (const auto& c : cases) EXPECT_EQ(maskedDatabasePath(c.path), c.shown) << c.path;
}

// The hex text enciphers a MySQL path whose password is "Cifrata". Masking must therefore hide
// both the hex and the password it deciphers to, even though neither appears as "user=password" in
// the message.
TEST_F(LoginCloudTest, MessagesAboutADatabaseLoseItsSecretsWherever) {
    std::string hex;
    CriptaHex(
        "srv\xC2\xA3"
        "agenda#u=Cifrata",
        hex);
    struct Case {
        std::string path, password, message, logged;
    } cases[] = {
        {"srv\xC2\xA3"
         "agenda#david=S3cret/p3306",
         "",
         "The cloud configuration S3cret/p3306 of \"srv\xC2\xA3"
         "agenda#david=S3cret/p3306\"",
         "The cloud configuration ***/p3306 of \"srv\xC2\xA3"
         "agenda#david=***/p3306\""},
        {"agenda  id=7 param=" + hex, "", "bad " + hex + " (Cifrata)", "bad *** (***)"},
        {"/srv/a.fdb", "FbPass", "login FbPass refused for /srv/a.fdb",
         "login *** refused for /srv/a.fdb"},
    };
    // The password argument is masked wherever it occurs in the message, independently of the
    // path, as the Firebird case shows.
    for (const Case& c : cases)
        EXPECT_EQ(maskedDatabaseMessage(c.message, c.path, c.password), c.logged) << c.path;
}

TEST_F(LoginCloudTest, EncipheredAndCloudPaths) {
    std::string hex;
    CriptaHex(
        "srv\xC2\xA3"
        "agenda#u=p/p3307",
        hex);
    TRecDatabase rec;
    // The enciphered param alone supplies the MySQL host, user and port, since no cloud address
    // has been written into this fixture's settings at this point.
    LeggiRecDatabase("agenda  id=7 param=" + hex, rec, client);
    EXPECT_EQ(rec.protoc, TProtocol::MySql);
    EXPECT_EQ(rec.host, "srv");
    EXPECT_EQ(rec.user, "u");
    EXPECT_EQ(rec.role, "3307");

    // A cloud configuration the cloud service does not give (here: nothing listens) raises.
    serviceIni(dir.dir()).write("Cloud", "BaseUrl", "http://127.0.0.1:1/");
    TRecDatabase cloud;
    try {
        // With "id=" and no param, the number must come from the cloud service, so an unreachable
        // address makes the call throw.
        LeggiRecDatabase("agenda  id=12", cloud, client);
        FAIL() << "an unreachable cloud service gives no configuration";
    } catch (const DatabasePathError& e) {
        // The error names the configuration number asked for.
        EXPECT_NE(std::string(e.what()).find("12"), std::string::npos);
    }
    // The protocol is already set before the lookup fails, so a caller catching the error sees a
    // partly filled descriptor.
    EXPECT_EQ(cloud.protoc, TProtocol::MySqlCloud);
}

// The dialect 3 passed to CreaConnessione reaches FB connections. Only remote Firebird paths get
// the TCPIP extra parameter. MySQL falls back to port 3306 when the text gives none, and its
// description is "schema host". A relative Firebird file resolves under the application
// directory's "database/" folder.
TEST_F(LoginCloudTest, ConnectionParameters) {
    struct Case {
        std::string path;
        std::string driver, server, database, description;
        int port;
        bool tcpip;
    } cases[] = {
        {"C:\\Agenda\\dati.gdb", "FB", "", "C:\\Agenda\\dati.gdb", "C:\\Agenda\\dati.gdb", 3306,
         false},
        {"dati.gdb", "FB", "", dir.dir() + "database/dati.gdb", dir.dir() + "database/dati.gdb",
         3306, false},
        {"srv/3050:C:\\db\\a.gdb", "FB", "srv", "C:\\db\\a.gdb", "srv:C:\\db\\a.gdb", 3306, true},
        {"\\\\srv\\share\\a.gdb", "FB", "srv", "share\\a.gdb", "\\\\srv\\share\\a.gdb", 3306, true},
        {"srv\xC2\xA3"
         "agenda#mario=pw/p3307",
         "MySQL", "srv", "agenda", "agenda srv", 3307, false},
        {"srv\xC2\xA3"
         "agenda",
         "MySQL", "srv", "agenda", "agenda srv", 3306, false},
    };
    for (const auto& c : cases) {
        TRecDatabase rec;
        LeggiRecDatabase(c.path, rec, client);
        db::Connection connection;
        connection.params().extraParams = {"stale=1"};  // cleared first
        CreaConnessione(rec, false, 3, connection, dir.dir());
        const db::ConnectionParams& p = connection.params();
        EXPECT_EQ(p.driver, c.driver) << c.path;
        EXPECT_EQ(p.server, c.server) << c.path;
        EXPECT_EQ(p.database, c.database) << c.path;
        EXPECT_EQ(rec.descrizione_db, c.description) << c.path;
        if (c.driver == "MySQL") {
            EXPECT_EQ(p.port, c.port) << c.path;
        }
        // The expectation is an exact vector, so any leftover entry such as "stale=1" would fail
        // it.
        EXPECT_EQ(p.extraParams,
                  c.tcpip ? std::vector<std::string>{"Protocol=TCPIP"} : std::vector<std::string>{})
            << c.path;
        if (c.driver == "FB") {
            EXPECT_EQ(p.sqlDialect, 3);
        }
    }
    TRecDatabase shortRec;
    LeggiRecDatabase("srv:/db/dati.fdb", shortRec, client);
    // With true as the second argument, this case's description is the bare file name rather than
    // "host:path".
    CreaConnessione(shortRec, true, 1, dir.dir());
    EXPECT_EQ(shortRec.descrizione_db, "dati.fdb");

    TRecDatabase bad;
    LeggiRecDatabase(
        "srv\xC2\xA3"
        "agenda#u=p/pxx",
        bad, client);
    // The port "xx" passes LeggiRecDatabase unchecked; the conversion fails only when the
    // connection is created.
    EXPECT_THROW(CreaConnessione(bad, false, 3, dir.dir()), ConversionError);
}

// Multi-byte UTF-8 text survives a round trip. The hex is uppercase only, and its length is a
// multiple of four characters.
TEST_F(LoginCloudTest, HexCipherRoundTrip) {
    const std::string text = "Caff\xC3\xA8 \xE2\x82\xAC 100 {\"user\":\"x\"}";
    std::string hex;
    CriptaHex(text, hex);
    ASSERT_FALSE(hex.empty());
    EXPECT_EQ(hex.size() % 4, 0u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string back = "unchanged";
    DecriptaHex(hex, back);
    EXPECT_EQ(back, text);

    // Empty input to CriptaHex, and each of the listed texts given to DecriptaHex, leave the
    // output string exactly as it was.
    std::string out = "kept";
    CriptaHex("", out);
    EXPECT_EQ(out, "kept");
    for (const char* bad : {"", "ZZ", "4100", "41004200"}) {
        out = "kept";
        DecriptaHex(bad, out);
        EXPECT_EQ(out, "kept") << bad;
    }
}

// The numeric port_db becomes the text role "3307". The descriptor is then marked as a login-file
// entry that is not local.
TEST_F(LoginCloudTest, ApplyCloudConfiguration) {
    std::string hex;
    CriptaHex(R"({"descrizione":"","server_db":"db.cloud","schema_name_db":"s1","user_db":"u",
                 "pwd_db":"p","port_db":3307,"filtro_db":"f","bucket_ftp":"b"})",
              hex);
    TRecDatabase rec;
    ApplicaConfigCloud(hex, rec);
    EXPECT_EQ(rec.host, "db.cloud");
    EXPECT_EQ(rec.fgdb, "s1");  // no description: the schema name
    EXPECT_EQ(rec.schema_db, "s1");
    EXPECT_EQ(rec.role, "3307");
    EXPECT_EQ(rec.bucket_ftp, "b");
    EXPECT_TRUE(rec.loginfile);
    EXPECT_FALSE(rec.local);
    // Neither an empty hex text nor an enciphered non-JSON text changes any field of the
    // descriptor.
    TRecDatabase untouched;
    untouched.host = "h";
    ApplicaConfigCloud("", untouched);
    std::string notJson;
    CriptaHex("not json", notJson);
    ApplicaConfigCloud(notJson, untouched);
    EXPECT_EQ(untouched.host, "h");
}

// A configuration reply reaches the descriptor whole, characters outside Windows-1252 included;
// a reply that is no success or holds no configuration raises.
TEST_F(LoginCloudTest, ConfigurationReplies) {
    // A success reply has codice 1 and an object under dati.ConfigurazioniCloud. Its AccountCloud
    // member is stored on the client, not in the descriptor.
    const auto reply = CloudJson::parse(
        R"({"codice": 1, "dati": {"ConfigurazioniCloud": {"descrizione": "Studio Łódź",
            "server_db": "db.cloud", "user_db": "u", "pwd_db": "p€ß中", "port_db": 3307},
            "AccountCloud": {"id": 3}}})");
    TRecDatabase rec;
    ApplicaRispostaConfigurazione(reply, "c", rec, client);
    EXPECT_EQ(rec.descrizione_db, "Studio Łódź");
    EXPECT_EQ(rec.pwd, "p€ß中");
    EXPECT_EQ(rec.host, "db.cloud");
    EXPECT_EQ(rec.role, "3307");
    EXPECT_EQ(client.AccountCloud, reply["dati"]["AccountCloud"]);

    // Each case raises: a codice other than 1, a reply without dati, and a ConfigurazioniCloud
    // that is an array rather than an object.
    for (const char* bad : {R"({"codice": 17, "response_message": "no"})", R"({"codice": 1})",
                            R"({"codice": 1, "dati": {"ConfigurazioniCloud": []}})"}) {
        TRecDatabase none;
        EXPECT_THROW(ApplicaRispostaConfigurazione(CloudJson::parse(bad), "c", none, client),
                     DatabasePathError)
            << bad;
    }
    TRecDatabase none;
    // No reply at all raises the same error type.
    EXPECT_THROW(ApplicaRispostaConfigurazione(std::nullopt, "c", none, client), DatabasePathError);
}

// ChiaveColonna reads ColumnKey from the service settings of the given directory on each call. A
// missing key, or one that does not decipher, throws instead of returning an empty key.
TEST_F(LoginCloudTest, ColumnKeyIsNeverEmptyAndAChangedKeyIsReadAgain) {
    const std::string where = dir.dir();
    EXPECT_THROW(ChiaveColonna(where), ColumnKeyMissing);
    serviceIni(where).write("Database", "ColumnKey", "00FF");
    EXPECT_THROW(ChiaveColonna(where), ColumnKeyMissing);  // does not decipher

    std::string hex;
    CriptaHex("k'ey", hex);
    serviceIni(where).write("Database", "ColumnKey", hex);
    EXPECT_EQ(ChiaveColonna(where), "k'ey");
    std::string other;
    CriptaHex("other", other);
    serviceIni(where).write("Database", "ColumnKey", other);
    EXPECT_EQ(ChiaveColonna(where), "other");  // no copy outlives a reconfiguration
}

// Parameterised over engines, without the fixture's shared directory; each test builds its own.
class LoginCloudEngineTest : public ::testing::TestWithParam<test::Engine> {};

TEST_P(LoginCloudEngineTest, OpensTheDatabaseNamedByItsPathText) {
    OVAG_REQUIRE_ENGINE(GetParam());
    test::TestDatabase database(GetParam());
    test::TempDir dir;
    TCloudState client(dir.dir());
    TRecDatabase rec;
    // The helper renders the test database as a path text, so the whole parse-then-connect chain
    // is exercised.
    LeggiRecDatabase(test::databasePathText(database), rec, client);
    auto connection = CreaConnessione(rec, false, 3, dir.dir());
    connection->connect();
    // Firebird needs a FROM clause; RDB$DATABASE is its one-row system table.
    db::Query q(*connection,
                connection->isFirebird() ? "select 1 as X from RDB$DATABASE" : "select 1 as X");
    q.open();
    EXPECT_EQ(q.text("X"), "1");
}

// Each instance is named after its engine, as given by engineName.
INSTANTIATE_TEST_SUITE_P(Engines, LoginCloudEngineTest,
                         ::testing::Values(test::Engine::FirebirdEmbedded,
                                           test::Engine::FirebirdServer, test::Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag
