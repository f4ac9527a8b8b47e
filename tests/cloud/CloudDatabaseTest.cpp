// Database paths that name a cloud configuration: resolved through the fake cloud service into
// the real MariaDB of the test servers, opened by the engine, and served by the daemon's job
// with the credentials remembered in config.ini.
#include "CloudFixture.h"
#include "db/LoginCloud.h"
#include "service/EngineJob.h"
#include "support/AgendaDatabase.h"
#include "support/Ports.h"
#include "sync/EngineFixture.h"

namespace ovag {
namespace {

using fakecloud::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Account data the fake service returns for the login. A resolved configuration must leave it in
// AccountCloud.
const Json kAccount = {{"id", "55"}, {"ragione_sociale", "Studio Rossi"}};
// The message shown after a refused login; tests compare it with the messages the scripted user
// received.
const std::string kRefused =
    "Accesso al cloud con mario non riuscito.\r\r"
    "Ritentare l'accesso al cloud reinserendo le credenziali";

// Runs the sync engine against a fake cloud service that resolves configuration paths into real
// database parameters. A scripted user and recorded host windows stand in for the desktop.
class CloudDatabaseTest : public test::EngineFixture {
  protected:
    // The directory and computer name must be set before the job and client read them. BaseUrl
    // sends every cloud call to the fake server, which knows the account "mario".
    void SetUp() override {
        EngineFixture::SetUp();
        // The daemon's job and the cloud client take this process's directory and computer.
        platform::setApplicationDirectory(dir.dir());
        platform::setComputerName(test::kComputer);
        cloudState().attach(&user, &windows);
        serviceIni(dir.dir()).write("Cloud", "BaseUrl", cloud.baseUrl());
        cloud.setAccount("mario", "segreto", kAccount);
        storeTokens(10);
    }
    void TearDown() override {
        // The fake server records a problem for each request it found wrong, and any such text
        // fails the test.
        for (const auto& r : cloud.requests()) EXPECT_EQ(r.problem, "") << r.path;
        // The connection is released before the database it belongs to. Then the global directory
        // and computer name are cleared for the next test.
        db.reset();
        database.reset();
        platform::setComputerName("");
        platform::setApplicationDirectory("");
        EngineFixture::TearDown();
    }

    // A MariaDB agenda database (one agenda bound to a Google calendar) behind configuration 7.
    void createCloudAgenda() {
        database = std::make_unique<test::TestDatabase>(test::Engine::MariaDb);
        db = database->connect();
        test::createAgendaTable(*db, "AG1");
        const std::string calendarId = google->calendars().addCalendar(test::kAccount, "Studio");
        // The settings table maps the agenda name "Studio" both to table AG1 and to the new
        // calendar's id.
        test::createSettingsTable(
            *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                        "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
        // The column key is written to the service ini in enciphered form.
        std::string hex;
        CriptaHex("chiave-di-prova", hex);
        serviceIni(dir.dir()).write("Database", "ColumnKey", hex);
        const db::ConnectionParams& p = database->params();
        // Configuration 7 carries the test database's connection values, with the port sent as
        // text.
        cloud.addConfiguration("7", Json{{"id", "7"},
                                         {"descrizione", "Agenda studio"},
                                         {"server_db", p.server},
                                         {"schema_name_db", database->location()},
                                         {"user_db", p.user},
                                         {"pwd_db", p.password},
                                         {"port_db", std::to_string(p.port)},
                                         {"filtro_db", ""}});
    }
    // A configuration whose database is never opened.
    void addPaperConfiguration() {
        // This configuration has no id, an empty description and a host that is never contacted.
        // Tests using it check only how the path is resolved or refused.
        cloud.addConfiguration("7", Json{{"descrizione", ""},
                                         {"server_db", "db.cloud.example"},
                                         {"schema_name_db", "con_55"},
                                         {"user_db", "u55"},
                                         {"pwd_db", "p55"}});
    }
    // Runs one daemon job over a single path with a stop flag that is never set, and returns the
    // job's counts.
    PassSummary runDaemonJob(const std::string& path = "agenda  id=7") {
        RequestPace pace;
        service::EngineJob job(cloudState(), pace);
        std::atomic<bool> stop{false};
        job.run(SyncJobRequest{{{path, "", ""}}}, stop);
        return job.passSummary();
    }
    // Deciphers the stored "cloud_param" value; an absent key reads as empty.
    std::string storedCredentials() {
        std::string plain;
        DecriptaHex(ApriConfigIni(dir.dir()).read("Database", "cloud_param"), plain);
        return plain;
    }

    fakecloud::FakeCloudServer cloud;
    test::ScriptedInteraction user;
    test::RecordingHostWindows windows;
    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> db;
};

// Resolving the path fills the record from configuration 7: the description becomes the database
// name and "role" holds the port as text. The first request names configuration 7.
TEST_F(CloudDatabaseTest, ConfigurationNumberOpensTheCloudDatabase) {
    OVAG_REQUIRE_ENGINE(test::Engine::MariaDb);
    createCloudAgenda();
    user.logins.push_back(CloudLoginAnswer{"mario", "segreto", true});

    TRecDatabase rec;
    LeggiRecDatabase("agenda  id=7", rec, cloudState());
    const db::ConnectionParams& p = database->params();
    EXPECT_EQ(rec.protoc, TProtocol::MySqlCloud);
    EXPECT_EQ(rec.host, p.server);
    EXPECT_EQ(rec.schema_db, database->location());
    EXPECT_EQ(rec.fgdb, "Agenda studio");
    EXPECT_EQ(rec.user, p.user);
    EXPECT_EQ(rec.pwd, p.password);
    EXPECT_EQ(rec.role, std::to_string(p.port));
    EXPECT_TRUE(rec.loginfile);
    ASSERT_TRUE(cloudState().AccountCloud);
    EXPECT_EQ(*cloudState().AccountCloud, kAccount);
    EXPECT_EQ(cloud.requests().at(0).json["id_configurazione"], "7");

    // The engine then opens the same path and reads its one calendar. Three requests reach the
    // service in all, with a single prompt.
    auto engine = this->engine();
    EXPECT_NE(creaDatabase({"agenda  id=7", "", ""}, environment()), nullptr);
    ASSERT_TRUE(engine->leggiImpostazioni({"agenda  id=7", "", ""}));
    ASSERT_EQ(engine->CalendarList().Count(), 1u);
    EXPECT_EQ((*engine->CalendarList().begin())->NomeAgenda(), "Studio");
    EXPECT_EQ(user.prompts.size(), 1u);  // remembered after the first confirmed request
    EXPECT_EQ(cloud.requests().size(), 3u);
}

// The stored password "vecchia" is refused. The user sees two messages and one prompt with an
// empty user field, and the retry sends the new password. Whether the new login ends up in
// config.ini differs by case: it is stored for the schema-named path and when no host window
// exists, but not for "agenda" while the host window is present.
TEST_F(CloudDatabaseTest, RefusedCredentialsAreAskedForAgain) {
    struct Case {
        std::string path;
        bool hostRunning;
        bool stored;
    };
    addPaperConfiguration();
    ApriConfigIni(dir.dir()).write("Database", "Protocollo", "4");
    for (const Case& c : {Case{"con_55  id=7", true, true}, Case{"agenda  id=7", true, false},
                          Case{"agenda  id=7", false, true}}) {
        SCOPED_TRACE(c.path + (c.hostRunning ? " with host" : ""));
        const std::size_t before = cloud.requests().size();
        user.messages.clear();
        user.prompts.clear();
        windows.existing.clear();
        if (c.hostRunning) windows.existing.insert("TOrvantaeWnd");
        // Each case clears the stored key, messages, prompts and windows and reattaches the user,
        // so nothing carries over between cases.
        ApriConfigIni(dir.dir()).deleteKey("Database", "cloud_param");
        resetCloud();
        cloudState().attach(&user, &windows);
        cloudState().UtenteCloud = "mario";
        cloudState().PasswordCloud = "vecchia";
        cloudState().RicordaLogin = true;
        // The answer's last member is false, yet two cases still store the credentials, as the
        // expectation below shows.
        user.logins.push_back(CloudLoginAnswer{"mario", "segreto", false});

        TRecDatabase rec;
        LeggiRecDatabase(c.path, rec, cloudState());
        EXPECT_EQ(rec.host, "db.cloud.example");
        EXPECT_EQ(rec.fgdb, "con_55");  // no description: the schema name
        EXPECT_THAT(user.messages, ElementsAre("Credenziali non valide", kRefused));
        ASSERT_EQ(user.prompts.size(), 1u);
        EXPECT_EQ(user.prompts[0].user, "");
        const auto requests = cloud.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].password, "vecchia");
        EXPECT_EQ(requests[before + 1].password, "segreto");
        EXPECT_EQ(storedCredentials(),
                  c.stored ? R"({"user":"mario","pwd":"segreto","login":true})" : "");
    }
}

// resolve returns the error text. On failure the record already says MySqlCloud but has no host.
TEST_F(CloudDatabaseTest, ConfigurationNotObtainedRaises) {
    addPaperConfiguration();
    const auto resolve = [this](const std::string& path) {
        TRecDatabase rec;
        try {
            LeggiRecDatabase(path, rec, cloudState());
        } catch (const DatabasePathError& e) {
            EXPECT_EQ(rec.protoc, TProtocol::MySqlCloud);
            EXPECT_TRUE(rec.host.empty());
            return std::string(e.what());
        }
        return std::string("resolved");
    };
    cloudState().UtenteCloud = "mario";
    cloudState().PasswordCloud = "segreto";
    cloudState().RicordaLogin = true;

    // Configuration 8 does not exist. The two requests so far are the only ones that reach the
    // service.
    EXPECT_THAT(resolve("agenda  id=8"), HasSubstr("Configurazione non trovata"));
    cloudState().PasswordCloud = "sbagliata";  // refused, and the new prompt is cancelled
    EXPECT_THAT(resolve("agenda  id=7"), HasSubstr("not obtained"));
    EXPECT_EQ(cloud.requests().size(), 2u);

    // Unreachable: nothing is sent, nobody is asked.
    serviceIni(dir.dir()).write("Cloud", "BaseUrl",
                                "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/api/");
    // With a closed port as BaseUrl and no user set, resolution fails before any request or
    // prompt, so both counts stay as they were.
    cloudState().UtenteCloud.clear();
    const std::size_t prompts = user.prompts.size();
    EXPECT_THAT(resolve("agenda  id=7"), HasSubstr("not obtained"));
    EXPECT_EQ(cloud.requests().size(), 2u);
    EXPECT_EQ(user.prompts.size(), prompts);
}

// With credentials stored by the administrator and no user attached, the daemon's job resolves and
// syncs the one database. Every request carries those credentials, and neither the password nor a
// login prompt reaches the log.
TEST_F(CloudDatabaseTest, DaemonServesCloudDatabaseWithRememberedCredentials) {
    OVAG_REQUIRE_ENGINE(test::Engine::MariaDb);
    createCloudAgenda();
    cloudState().attach(nullptr, nullptr);  // the daemon: no user
    storeCloudCredentials(dir.dir(), "mario", "segreto");

    const PassSummary summary = runDaemonJob();
    EXPECT_EQ(summary.databases, 1);
    EXPECT_EQ(summary.databasesFailed, 0);
    const auto requests = cloud.requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.user, "mario");
        EXPECT_EQ(r.password, "segreto");
    }
    EXPECT_THAT(log(), Not(HasSubstr("Login al cloud richiesto")));
    EXPECT_THAT(log(), Not(HasSubstr("segreto")));
}

// In case 0 the fake service refuses the password itself. Case 17 scripts a reply code whose
// message must then appear in the log.
TEST_F(CloudDatabaseTest, DaemonSkipsCloudDatabaseWhoseLoginIsRefused) {
    addPaperConfiguration();
    cloudState().attach(nullptr, nullptr);
    storeCloudCredentials(dir.dir(), "mario", "vecchia");
    struct Case {
        int codice;  // 0: the service's own refusal (11)
        std::string logged;
    };
    for (const Case& c :
         {Case{0, "Accesso al cloud con mario non riuscito"}, Case{17, "Password errata"}}) {
        SCOPED_TRACE(c.codice);
        const std::size_t logStart = log().size();
        resetCloud();
        if (c.codice) cloud.replyCode("configurazioni_cloud/show.json", c.codice, c.logged);
        // A refused login fails the database but not the job. The log names the database, the
        // refusal and the missing login, but never the password.
        const PassSummary summary = runDaemonJob();
        EXPECT_EQ(summary.databases, 0);
        EXPECT_EQ(summary.databasesFailed, 1);
        const std::string text = log();
        EXPECT_THAT(text, HasSubstr(c.logged));
        EXPECT_THAT(text, HasSubstr("Login al cloud richiesto"));
        EXPECT_THAT(text, HasSubstr("Errore nella sincronizzazione del database agenda  id=7"));
        EXPECT_THAT(text, Not(HasSubstr("vecchia")));

        // The next passes do not send the refused credentials again, and say so once.
        for (int pass = 0; pass < 2; ++pass) {
            // Two more passes follow. The refused password is not sent again, and the notice that
            // it was refused appears exactly once after logStart, because its first and last
            // matches fall at the same place.
            cloud.clearRequests();
            EXPECT_EQ(runDaemonJob().databasesFailed, 1);
            for (const auto& r : cloud.requests()) EXPECT_NE(r.password, "vecchia");
        }
        const std::string told = "Credenziali del cloud di mario rifiutate";
        const std::string after = log().substr(logStart);
        EXPECT_NE(after.find(told), std::string::npos) << after;
        EXPECT_EQ(after.find(told), after.rfind(told)) << "said once";
    }
    EXPECT_EQ(cloudState().TentativiLogin, 1);

    // New credentials in config.ini are sent.
    storeCloudCredentials(dir.dir(), "mario", "nuova");
    // Storing new credentials in config.ini ends the refusal, and the next job sends the new
    // password.
    cloud.clearRequests();
    runDaemonJob();
    ASSERT_FALSE(cloud.requests().empty());
    EXPECT_EQ(cloud.requests().front().password, "nuova");
}

// MySQL-form paths may contain "id=7" or "param=" inside the user or password, and none of them
// may be resolved as a cloud configuration, so no cloud request is made. The server on a closed
// port refuses the connection, so each database fails, and the logged path must show the password
// only as "***".
TEST_F(CloudDatabaseTest, MySqlPathsAreNeverTakenForCloudConfigurationsNorLogged) {
    cloudState().attach(nullptr, nullptr);
    storeCloudCredentials(dir.dir(), "mario", "segreto");
    addPaperConfiguration();
    // A MySQL server that refuses the connection: the path is read, the database fails.
    const std::string port = std::to_string(test::closedPort());
    const std::string server = "127.0.0.1/" + port;
    std::string hex;
    // An enciphered path whose hex deciphers to a MySQL path with a password; this form must also
    // be masked after "param=".
    CriptaHex(server + "\xC2\xA3" + "agenda#u=Hex-S3cret/p3306", hex);
    struct Case {
        std::string path, secret, shown;
    };
    // Each case gives the path, the secret that must never follow '=' in the log, and the masked
    // text that must appear instead.
    const Case cases[] = {
        // The user ends in "id": the password is no configuration number.
        {server + "\xC2\xA3" + "agenda#david=7", "7", "agenda#david=***"},
        {"127.0.0.1\xC2\xA3" + std::string("agenda#david=S3cret/p") + port, "S3cret",
         "agenda#david=***/p" + port},
        {server + "\xC2\xA3" + "agenda#u=x id=7", "x id=7", "agenda#u=***"},
        {server + "\xC2\xA3" + "agenda#u=y param=41", "y param=41", "agenda#u=***"},
        // The enciphered form: its hex deciphers to the password anywhere.
        {"agenda  id=7 param=" + hex, hex, "agenda  id=7 param=***"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::filesystem::remove(logFileName(dir.dir()));
        const PassSummary summary = runDaemonJob(c.path);
        EXPECT_EQ(summary.databasesFailed, 1);
        EXPECT_TRUE(cloud.requests().empty()) << cloud.requests().front().body;
        const std::string text = log();
        EXPECT_THAT(text, HasSubstr("Errore nella sincronizzazione del database"));
        EXPECT_THAT(text, HasSubstr(c.shown));
        // Besides each case's own secret, the password inside the enciphered path must never
        // appear in any log.
        EXPECT_THAT(text, Not(HasSubstr("=" + c.secret)));
        EXPECT_THAT(text, Not(HasSubstr("S3cret")));
    }
}

}  // namespace
}  // namespace ovag
