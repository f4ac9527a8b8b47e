// Whole passes of the engine: a real agenda database (embedded Firebird or MariaDB) on one
// side, the fake Google server over loopback on the other.
#include "EngineFixture.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "support/AgendaDatabase.h"
#include "sync/MyUTCDate.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;

class RecordingHostWindows : public platform::HostWindows {
  public:
    bool sendToWindowClass(const std::string& windowClass, unsigned message) override {
        sent.push_back(windowClass + ":" + std::to_string(message));
        return false;
    }
    std::vector<std::string> sent;
};

class SyncPassTest : public test::EngineFixture, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        OVAG_REQUIRE_ENGINE(GetParam());
        database = std::make_unique<test::TestDatabase>(GetParam());
        db = database->connect();
        test::createAgendaTable(*db, "AG1");
        calendarId = google->calendars().addCalendar(test::kAccount, "Studio");
        test::createSettingsTable(
            *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                        "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
        if (!db->isFirebird()) {
            std::string hex;
            CriptaHex("chiave-di-prova", hex);
            serviceIni().write("Database", "ColumnKey", hex);
            forgetColumnKey();
        }
        storeTokens(10);
        day = DateTime::today().addDays(3);
    }
    void TearDown() override {
        db.reset();
        database.reset();
        forgetColumnKey();
        EngineFixture::TearDown();
    }

    std::string listJson() const {
        return json{
            {"database",
             {{{"path", test::databasePathText(*database)}, {"user", ""}, {"password", ""}}}}}
            .dump();
    }
    // One full pass; returns the engine's start of pass (FInitSync).
    DateTime pass(bool onlyCopy = false) {
        google->clearRequests();
        auto e = engine();
        e->setHostWindows(&windows);
        e->Sincronizza(listJson(), onlyCopy);
        lastSummary = e->summary();
        return e->FInitSync;
    }
    std::string keyLiteral() const { return db->isFirebird() ? "" : ChiaveColonna(); }
    void insertLocal(int hour, const std::string& text, const std::string& note = "") {
        test::Appointment a;
        a.data = day;
        a.ora = DateTime::fromTime(hour, 0);
        a.appunt = text;
        a.note = note;
        a.tempo = 1;
        test::insertAppointment(*db, "AG1", a, keyLiteral());
    }
    // The host application edits a row: new text, modification time `secondsAhead` from now.
    void editLocal(int hour, const std::string& text, double secondsAhead = 2) {
        db::Query q(
            *db,
            "update AG1 set APPUNT = " +
                std::string(db->isFirebird() ? ":T" : "HEX(AES_ENCRYPT(:T," + keyLiteral() + "))") +
                ", LASTMODIFICATIONTIME = :LMT where ORA = :ORA");
        q.setText("T", text);
        q.setDateTime("LMT", DateTime::nowUtc().addSeconds(secondsAhead));
        q.setTime("ORA", DateTime::fromTime(hour, 0));
        q.execSql();
    }
    struct Row {
        std::string appunt, entryId, stato, note;
        DateTime lastModification;
    };
    std::vector<Row> rows() {
        db::Query q(
            *db,
            db->isFirebird()
                ? "select APPUNT, ENTRYID, STATO, NOTE, LASTMODIFICATIONTIME from AG1 order by ORA"
                : "select CONVERT(AES_DECRYPT(UNHEX(APPUNT)," + keyLiteral() +
                      ") USING 'utf8mb4') as APPUNT, ENTRYID, STATO, NOTE, "
                      "LASTMODIFICATIONTIME from AG1 order by ORA");
        q.open();
        std::vector<Row> out;
        for (; !q.eof(); q.next())
            out.push_back({q.text("APPUNT"), q.text("ENTRYID"), q.text("STATO"), q.text("NOTE"),
                           q.dateTime("LASTMODIFICATIONTIME")});
        return out;
    }
    std::vector<json> googleEvents() { return google->calendars().events(calendarId); }
    int writes() const {
        return requestsTo("POST", "/events") + requestsTo("PATCH", "/events") +
               requestsTo("DELETE", "/events");
    }
    // A Google event at `hour` local time on the test day, 30 minutes long, its times in UTC.
    json googleEvent(const std::string& summary, int hour) const {
        const DateTime start = LocalToUTC(DateTime(day.days() + hour / 24.0));
        const auto iso = [](DateTime t) {
            return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", t, FormatoIso());
        };
        return json{{"summary", summary},
                    {"start", {{"dateTime", iso(start)}}},
                    {"end", {{"dateTime", iso(start.addMinutes(30))}}}};
    }

    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> db;
    std::string calendarId;
    DateTime day;
    RecordingHostWindows windows;
    PassSummary lastSummary;
};

TEST_P(SyncPassTest, LocalInsertChangeAndDeleteReachGoogle) {
    const std::string text = "Visita Rossi \xF0\x9F\x98\x80";  // an emoji survives MySQL too
    insertLocal(10, text, "riga 1\r\nriga 2");
    const DateTime init = pass();
    EXPECT_EQ(lastSummary.sentToGoogle, 1) << lastSummary.text();
    auto events = googleEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["summary"], text);
    EXPECT_EQ(events[0]["description"], "riga 1\\nriga 2");
    auto local = rows();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].entryId, events[0]["id"]);
    EXPECT_EQ(local[0].lastModification, init);
    EXPECT_EQ(windows.sent, std::vector<std::string>{"TKELT_AGENDA:3584"});

    // Nothing changed on either side: nothing is sent or written.
    pass();
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(rows()[0].lastModification, init);

    editLocal(10, "Visita Rossi spostata");
    pass();
    ASSERT_EQ(requestsTo("PATCH", "/events/"), 1);
    for (const auto& r : google->requests()) {
        if (r.method != "PATCH") continue;
        const json body = json::parse(r.body);
        EXPECT_EQ(body["creator"]["displayName"], "Vexo");
        EXPECT_EQ(body["kind"], "calendar#event");
    }
    EXPECT_EQ(googleEvents()[0]["summary"], "Visita Rossi spostata");

    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
    ASSERT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 1);
    pass();
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1);
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    EXPECT_EQ(googleEvents()[0]["status"], "cancelled");
    EXPECT_TRUE(rows().empty());
}

TEST_P(SyncPassTest, GoogleInsertChangeAndCancelReachTheAgenda) {
    pass();  // binds the calendar's sync token
    const json created = google->calendars().putEvent(calendarId, googleEvent("Dal telefono", 15));
    const std::string id = created["id"].get<std::string>();
    pass();
    auto local = rows();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].appunt, "Dal telefono");
    EXPECT_EQ(local[0].entryId, id);
    EXPECT_EQ(writes(), 0);  // nothing goes back to Google

    google->calendars().patchEvent(
        test::kAccount, calendarId, id,
        json{{"summary", "Cambiato sul telefono"}, {"description", "a\\nb"}});
    pass();
    local = rows();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].appunt, "Cambiato sul telefono");
    EXPECT_EQ(local[0].note, "a\r\nb");

    google->calendars().deleteEvent(test::kAccount, calendarId, id);
    pass();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);  // not sent back
    EXPECT_EQ(writes(), 0);
}

TEST_P(SyncPassTest, ChangedOnBothSidesTheLaterWinsAndATieGoesToGoogle) {
    insertLocal(9, "Originale");
    pass();
    const std::string id = rows()[0].entryId;

    // Local change later than Google's.
    google->calendars().patchEvent(test::kAccount, calendarId, id,
                                   json{{"summary", "Google prima"}});
    editLocal(9, "Locale dopo", 5);
    pass();
    EXPECT_EQ(lastSummary.conflicts, 1);
    EXPECT_EQ(google->calendars().event(calendarId, id)->value("summary", ""), "Locale dopo");
    EXPECT_EQ(rows()[0].appunt, "Locale dopo");

    // The same second on both sides: Google wins.
    const json g = google->calendars().patchEvent(test::kAccount, calendarId, id,
                                                  json{{"summary", "Google pari"}});
    db::Query q(*db, "update AG1 set LASTMODIFICATIONTIME = :LMT");
    q.setDateTime("LMT", LeggiDataIso(g["updated"].get<std::string>()));
    q.execSql();
    pass();
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 0);
    EXPECT_EQ(rows()[0].appunt, "Google pari");
}

INSTANTIATE_TEST_SUITE_P(Engines, SyncPassTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag
