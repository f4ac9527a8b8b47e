// Whole passes of the engine on a real agenda database (embedded Firebird or MariaDB) against
// the fake Google server over loopback.
#pragma once

#include "EngineFixture.h"
#include "base/HexCipher.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "support/AgendaDatabase.h"
#include "sync/MyUTCDate.h"

namespace ovag::test {

using json = nlohmann::json;

class SentHostMessages : public platform::HostWindows {
  public:
    bool sendToWindowClass(const std::string& windowClass, unsigned message) override {
        sent.push_back(windowClass + ":" + std::to_string(message));
        return false;
    }
    std::vector<std::string> sent;
};

// An agenda database on `engine` with agenda "Studio" (table AG1) bound to a calendar of the
// fake Google, a logged-in computer, and passes run as the service runs them.
class PassFixture : public EngineFixture {
  protected:
    // Call from SetUp, after EngineFixture::SetUp.
    void createWorld(Engine engine) {
        database = std::make_unique<test::TestDatabase>(engine);
        db = database->connect();
        test::createAgendaTable(*db, "AG1");
        calendarId = google->calendars().addCalendar(test::kAccount, "Studio");
        test::createSettingsTable(
            *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                        "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
        if (!db->isFirebird()) {
            std::string hex;
            CriptaHex("chiave-di-prova", hex);
            serviceIni(dir.dir()).write("Database", "ColumnKey", hex);
        }
        storeTokens(10);
        day = DateTime::today().addDays(3);
    }
    void TearDown() override {
        db.reset();
        database.reset();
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
        hostWindows = &windows;
        auto e = engine();
        e->Sincronizza(listJson(), onlyCopy);
        lastSummary = e->summary();
        return e->databaseSettings().window.initSync;
    }
    std::string columnKey() const { return db->isFirebird() ? "" : ChiaveColonna(dir.dir()); }
    void insertLocal(int hour, const std::string& text, const std::string& note = "") {
        test::Appointment a;
        a.data = day;
        a.ora = DateTime::fromTime(hour, 0);
        a.appunt = text;
        a.note = note;
        a.tempo = 1;
        test::insertAppointment(*db, "AG1", a, columnKey());
    }
    // The host application edits a row: new text, modification time `secondsAhead` from now.
    void editLocal(int hour, const std::string& text, double secondsAhead = 2) {
        db::Query q(*db, "update AG1 set APPUNT = " +
                             std::string(db->isFirebird() ? ":T" : "HEX(AES_ENCRYPT(:T,:K))") +
                             ", LASTMODIFICATIONTIME = :LMT where ORA = :ORA");
        q.setText("T", text);
        if (!db->isFirebird()) q.setText("K", columnKey());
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
                : "select CONVERT(AES_DECRYPT(UNHEX(APPUNT),:K) USING 'utf8mb4') as APPUNT, "
                  "ENTRYID, STATO, NOTE, LASTMODIFICATIONTIME from AG1 order by ORA");
        if (!db->isFirebird()) q.setText("K", columnKey());
        q.open();
        std::vector<Row> out;
        for (; !q.eof(); q.next())
            out.push_back({q.text("APPUNT"), q.text("ENTRYID"), q.text("STATO"), q.text("NOTE"),
                           q.dateTime("LASTMODIFICATIONTIME")});
        return out;
    }
    std::vector<json> googleEvents() { return google->calendars().events(calendarId); }
    // Some time later, a phone renames the event of the first row: the rows' own changes are
    // now older than it.
    void renameOnGoogleLater(const std::string& summary) {
        db::Query older(*db, "update AG1 set LASTMODIFICATIONTIME = :LMT");
        older.setDateTime("LMT", DateTime::nowUtc().addSeconds(-5));
        older.execSql();
        google->calendars().patchEvent(test::kAccount, calendarId, rows()[0].entryId,
                                       json{{"summary", summary}});
    }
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
    SentHostMessages windows;
    PassSummary lastSummary;
};

}  // namespace ovag::test
