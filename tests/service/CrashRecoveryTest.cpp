// The built OVAgGoogleSvc killed (SIGKILL, as a crash or a power cut) in the middle of a pass,
// then run normally: both sides end equal, nothing lost, nothing made twice. The agenda is on
// the MariaDB server, which outlives the killed process as a real installation's would.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "DaemonProcess.h"
#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "base/FormatSettings.h"
#include "base/HexCipher.h"
#include "db/LoginCloud.h"
#include "db/Query.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/GoogleConfig.h"
#include "sync/MyUTCDate.h"

namespace ovag::service {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Where in the pass the process dies: once the fake Google has answered `served` requests of
// `method`, while the next one is on its way (each is slowed down so that the kill falls
// inside it, and Google carries it out after the sender is gone); or, with nothing slowed, once
// the agenda holds `rows` rows (Google's changes half written), or `after` that moment.
struct KillPoint {
    const char* name;
    const char* method;
    int served;
    bool slowed;
    std::size_t rows = 0;
    std::chrono::milliseconds after{0};
};

const KillPoint kPoints[] = {
    {"WhileSendingInserts", "POST", 2, true},
    {"WhileSendingChanges", "PATCH", 2, true},
    {"WhileSendingDeletions", "DELETE", 2, true},
    {"WhileWritingGoogleChangesLocally", "GET", 1, false, 16},
    {"AtTheEndOfThePass", "GET", 1, false, 0, std::chrono::milliseconds(600)},
};

class CrashRecoveryTest : public ::testing::TestWithParam<KillPoint> {
  protected:
    void SetUp() override {
        OVAG_REQUIRE_ENGINE(test::Engine::MariaDb);
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
        const IniFile ini = serviceIni();
        ini.write("Google", "RetryFirstDelayMs", "5");
        ini.write("Google", "RequestIntervalMs", "0");
        std::string hex;
        CriptaHex("chiave-di-prova", hex);
        ini.write("Database", "ColumnKey", hex);
        test::writeTokens(dir, test::acceptedCode(*google));

        database = std::make_unique<test::TestDatabase>(test::Engine::MariaDb);
        db = database->connect();
        test::createAgendaTable(*db, "AG1");
        calendarId = google->calendars().addCalendar(google->options().account, "Studio");
        test::createSettingsTable(
            *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                        "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
        TZazariSync s;
        s.setFileList(test::databasePathText(*database));
        s.setTimerSync(15);
        s.ScriviFile();
        day = DateTime::today().addDays(3);
    }
    void TearDown() override {
        db.reset();
        database.reset();
        platform::setApplicationDirectory("");
    }

    // One `once` run to its end; its exit status (its standard error in `lastError`).
    int once() {
        Daemon daemon(dir, {"once"});
        const int status = daemon.waitExit();
        lastError = daemon.err();
        return status;
    }
    void insertLocal(int hour, const std::string& text) {
        test::Appointment a;
        a.data = day;
        a.ora = DateTime::fromTime(hour, 0);
        a.appunt = text;
        a.tempo = 1;
        test::insertAppointment(*db, "AG1", a, ChiaveColonna(dir.dir()));
    }
    void editLocal(int hour, const std::string& text) {
        db::Query q(*db,
                    "update AG1 set APPUNT = HEX(AES_ENCRYPT(:T, :K)), "
                    "LASTMODIFICATIONTIME = :LMT where ORA = :ORA");
        q.setText("T", text);
        q.setText("K", ChiaveColonna(dir.dir()));
        q.setDateTime("LMT", DateTime::nowUtc().addSeconds(2));
        q.setTime("ORA", DateTime::fromTime(hour, 0));
        q.execSql();
    }
    // A Google event of 15 minutes at `hour`:`minute` local time on the test day.
    void addOnGoogle(int hour, int minute, const std::string& text) {
        const DateTime start = LocalToUTC(DateTime(day.days() + (hour + minute / 60.0) / 24.0));
        const auto iso = [](DateTime t) {
            return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", t, FormatoIso());
        };
        google->calendars().putEvent(calendarId,
                                     json{{"summary", text},
                                          {"start", {{"dateTime", iso(start)}}},
                                          {"end", {{"dateTime", iso(start.addMinutes(15))}}}});
    }
    std::multiset<std::string> localTexts() {
        db::Query q(*db,
                    "select CONVERT(AES_DECRYPT(UNHEX(APPUNT), :K) USING 'utf8mb4') as APPUNT "
                    "from AG1");
        q.setText("K", ChiaveColonna(dir.dir()));
        q.open();
        std::multiset<std::string> out;
        for (; !q.eof(); q.next()) out.insert(q.text("APPUNT"));
        return out;
    }
    std::multiset<std::string> googleTexts() {
        std::multiset<std::string> out;
        for (const json& e : google->calendars().events(calendarId))
            if (e.value("status", "") != "cancelled") out.insert(e.value("summary", ""));
        return out;
    }
    int served(const std::string& method) const {
        int n = 0;
        for (const auto& r : google->requests())
            if (r.method == method && r.path.find("/events") != std::string::npos) ++n;
        return n;
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
    std::unique_ptr<test::TestDatabase> database;
    std::unique_ptr<db::Connection> db;
    std::string calendarId;
    DateTime day;
    std::string lastError;
};

TEST_P(CrashRecoveryTest, KilledMidPassThenRunAgainBothSidesAgree) {
    const KillPoint& point = GetParam();
    // A synced agenda of six appointments.
    for (int h = 8; h < 14; ++h) insertLocal(h, "Base " + std::to_string(h));
    ASSERT_EQ(once(), 0) << lastError;
    std::multiset<std::string> expected = localTexts();
    ASSERT_EQ(googleTexts(), expected);

    // The changes the killed pass is busy with, and what both sides must hold in the end.
    const std::string what = point.method;
    std::multiset<std::string> fromGoogle;
    if (what == "POST") {
        for (int h = 14; h < 20; ++h) insertLocal(h, "Nuova " + std::to_string(h));
    } else if (what == "PATCH") {
        for (int h = 8; h < 14; ++h) editLocal(h, "Cambiata " + std::to_string(h));
    } else if (what == "DELETE") {
        for (int h = 8; h < 14; ++h)
            test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(h, 0));
    } else {
        for (int h = 14; h < 24; ++h) {
            for (int m = 0; m < 60; m += 15) {
                const std::string text = "Da Google " + std::to_string(h) + ":" + std::to_string(m);
                addOnGoogle(h, m, text);
                fromGoogle.insert(text);
            }
        }
    }
    expected = localTexts();
    expected.insert(fromGoogle.begin(), fromGoogle.end());

    if (point.slowed) {
        fakegoogle::Fault slow;
        slow.method = point.method;
        slow.pathPrefix = "/calendar/v3/calendars/";
        slow.delay = std::chrono::milliseconds(300);
        slow.count = 100;
        google->injectFault(slow);
    }
    google->clearRequests();
    {
        Daemon daemon(dir, {"once"});
        const auto giveUp = Clock::now() + kHung;
        while (served(point.method) < point.served && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(served(point.method), point.served) << "the pass never got there";
        while (localTexts().size() < point.rows && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(point.slowed ? std::chrono::milliseconds(150) : point.after);
        daemon.killHard();
    }
    const std::size_t rowsAtTheKill = localTexts().size();
    google->clearFaults();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a slowed request lands

    // Normal passes afterwards.
    EXPECT_EQ(once(), 0) << lastError;
    EXPECT_EQ(once(), 0) << lastError;
    EXPECT_EQ(localTexts(), expected) << rowsAtTheKill << " rows when the pass was killed";
    EXPECT_EQ(googleTexts(), expected);
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    // Every event is linked to exactly one row.
    std::multiset<std::string> linked;
    db::Query q(*db, "select ENTRYID from AG1");
    q.open();
    for (; !q.eof(); q.next()) linked.insert(q.text("ENTRYID"));
    for (const json& e : google->calendars().events(calendarId)) {
        if (e.value("status", "") == "cancelled") continue;
        EXPECT_EQ(linked.count(e["id"].get<std::string>()), 1u) << e.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Points, CrashRecoveryTest, ::testing::ValuesIn(kPoints),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovag::service
