// What an administrator runs against an installation, on the built OVAgGoogleSvc with a
// Firebird agenda and the fake Google: `once --dry-run` (both sides and every file unchanged,
// and the plan names what the next pass does), the conflict journal and `conflicts`, `status`
// with its exit statuses, the journal's priorities and the progress of `once` on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "DaemonProcess.h"
#include "FakeGoogleForService.h"
#include "ServiceTestSupport.h"
#include "base/FormatSettings.h"
#include "db/DatabaseError.h"
#include "db/Query.h"
#include "service/PassLock.h"
#include "service/ServiceState.h"
#include "settings/ServiceIni.h"
#include "settings/ZazariSync.h"
#include "support/AgendaDatabase.h"
#include "support/fakegoogle/FakeGoogleServer.h"
#include "sync/MyUTCDate.h"

namespace ovag::service {
namespace {

using json = nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class OperationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setApplicationDirectory(dir.dir());
        google = test::startFakeGoogleForService();
        serviceIni().write("Google", "RequestIntervalMs", "0");
        test::writeTokens(dir, test::acceptedCode(*google));
        database = std::make_unique<test::TestDatabase>(test::Engine::FirebirdEmbedded);
        calendarId = google->calendars().addCalendar(google->options().account, "Studio");
        {
            // The embedded engine opens a database for one process: the daemon's turn comes
            // when this connection has gone.
            const auto db = database->connect();
            test::createAgendaTable(*db, "AG1");
            test::createSettingsTable(
                *db, {test::settingsTextFor({{"Studio", "AG1"}},
                                            "[Googleid]\r\nStudio=" + calendarId + "\r\n")});
        }
        fileList(database->location());
        day = DateTime::today().addDays(3);
    }
    void TearDown() override {
        database.reset();
        platform::setApplicationDirectory("");
    }

    void fileList(const std::string& text, int timerSync = 15) {
        TZazariSync s;
        s.setFileList(text);
        s.setTimerSync(timerSync);
        s.ScriviFile();
    }
    // One run of the command to its end: its exit status, its output in `out` and `err`.
    int run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        Daemon daemon(dir, std::move(args), std::move(env));
        const int status = daemon.waitExit();
        out = daemon.out();
        err = daemon.err();
        return status;
    }

    // --- The agenda, as the host application changes it.
    DateTime at(int hour) const { return DateTime::fromTime(hour, 0); }
    void insertLocal(int hour, const std::string& text) {
        test::Appointment a;
        a.data = day;
        a.ora = at(hour);
        a.appunt = text;
        test::insertAppointment(*database->connect(), "AG1", a);
    }
    // Changed `secondsLater` after now, as the agenda's clock stamps it.
    void editLocal(int hour, const std::string& text, int secondsLater) {
        const auto db = database->connect();
        db::Query q(*db,
                    "update AG1 set APPUNT = :T, LASTMODIFICATIONTIME = :LMT where ORA = :ORA");
        q.setText("T", text);
        q.setDateTime("LMT", DateTime::nowUtc().addSeconds(secondsLater));
        q.setTime("ORA", at(hour));
        q.execSql();
    }
    std::string entryIdAt(int hour) {
        const auto db = database->connect();
        db::Query q(*db, "select ENTRYID from AG1 where ORA = :ORA");
        q.setTime("ORA", at(hour));
        q.open();
        return q.eof() ? "" : q.text("ENTRYID");
    }
    std::multiset<std::string> localTexts() {
        const auto db = database->connect();
        db::Query q(*db, "select APPUNT from AG1");
        q.open();
        std::multiset<std::string> texts;
        for (; !q.eof(); q.next()) texts.insert(q.text("APPUNT"));
        return texts;
    }

    // --- Google, as a phone changes it.
    static std::string iso(DateTime utc) {
        return formatDateTime("yyyy-MM-dd'T'HH:mm:ss'Z'", utc, FormatoIso());
    }
    void addOnGoogle(int hour, const std::string& text) {
        const DateTime start = LocalToUTC(DateTime(day.days() + at(hour).days()));
        google->calendars().putEvent(calendarId,
                                     json{{"summary", text},
                                          {"start", {{"dateTime", iso(start)}}},
                                          {"end", {{"dateTime", iso(start.addMinutes(15))}}}});
    }
    // The event of the row at `hour` changed on Google `secondsLater` after now.
    void editOnGoogle(int hour, const std::string& text, int secondsLater,
                      const std::string& status = "confirmed") {
        json e = *google->calendars().event(calendarId, entryIdAt(hour));
        e["summary"] = text;
        e["status"] = status;
        e["updated"] = iso(DateTime::nowUtc().addSeconds(secondsLater));
        google->calendars().putEvent(calendarId, e);
    }
    std::multiset<std::string> googleTexts() {
        std::multiset<std::string> texts;
        for (const json& e : google->calendars().events(calendarId))
            if (e.value("status", "") != "cancelled") texts.insert(e.value("summary", ""));
        return texts;
    }

    // Everything a pass could change: every file of the application directory (name, mode,
    // bytes), every row of the agenda, the deletion log and the settings, and Google's data.
    std::string everything() {
        std::string all;
        for (const auto& f : fs::directory_iterator(dir.path())) {
            const std::string name = f.path().filename().string();
            if (name == "stdout.txt" || name == "stderr.txt" || name == "lsan.supp") continue;
            struct stat st {};
            ::stat(f.path().c_str(), &st);
            all += name + " " + std::to_string(st.st_mode) + "\n" +
                   readWholeFile(f.path().string()).value_or("") + "\n";
        }
        const auto db = database->connect();
        for (const char* sql :
             {"select * from AG1 order by DATA, ORA", "select * from LOG_GOOGLE order by ENTRYID",
              "select * from IMPOSTAZIONI"}) {
            try {
                db::Query q(*db, sql);
                q.open();
                for (; !q.eof(); q.next())
                    for (const db::Field& f : q.currentRow())
                        all += f.name + "=" + f.value.asText() + ";";
            } catch (const db::DatabaseError& e) {
                all += e.what();  // LOG_GOOGLE before the first pass
            }
            all += "\n";
        }
        // Google's events and calendars; the sync tokens it hands out with every read are its
        // own bookkeeping, not a change.
        json google = this->google->calendars().dump();
        google.erase("syncTokens");
        return all + google.dump();
    }

    test::TempDir dir;
    std::unique_ptr<fakegoogle::FakeGoogleServer> google;
    std::unique_ptr<test::TestDatabase> database;
    std::string calendarId;
    DateTime day;
    std::string out, err;
};

// Changes on both sides of every kind: the dry run reads them, changes nothing anywhere, and
// its plan names, item by item and in its counts, what the real pass then does.
TEST_F(OperationsTest, DryRunWritesNothingAndItsPlanIsWhatThePassThenDoes) {
    for (int h = 8; h <= 11; ++h) insertLocal(h, "Base " + std::to_string(h));
    ASSERT_EQ(run({"once"}), 0) << err;
    ASSERT_EQ(run({"once"}), 0) << err;  // reads back the echoes of the first pass's inserts

    insertLocal(12, "Nuova");
    editLocal(9, "Cambiata qui", 1);
    test::deleteAppointment(*database->connect(), "AG1", day, at(10));
    addOnGoogle(14, "Da Google");
    editOnGoogle(11, "Base 11", 1, "cancelled");
    editLocal(8, "Otto qui", 30);  // changed on both sides: Google's later change wins
    editOnGoogle(8, "Otto su Google", 90);

    const std::string before = everything();
    google->clearRequests();
    ASSERT_EQ(run({"once", "--dry-run"}), 0) << err;
    EXPECT_EQ(everything(), before);
    for (const auto& r : google->requests()) EXPECT_EQ(r.method, "GET") << r.path;

    EXPECT_THAT(out, HasSubstr("dry run: nothing was sent or written"));
    for (const char* item :
         {"new on Google: ", "\"Nuova\"", "change on Google: ", "\"Cambiata qui\"",
          "delete on Google: ", "write into the agenda: ", "\"Da Google\"",
          "delete from the agenda: event ", "\"Otto su Google\" - Google wins",
          "over \"Otto qui\""})
        EXPECT_THAT(out, HasSubstr(item));
    EXPECT_THAT(out, HasSubstr("In all: 1 new on Google, 1 changed on Google, 1 deleted on "
                               "Google; 2 written into the agende, 1 deleted from the agende; "
                               "1 conflicts; 0 deletions held back"));

    ASSERT_EQ(run({"once"}), 0) << err;
    EXPECT_THAT(out, HasSubstr("inviati a Google: 2, cancellati su Google: 1; scritti in "
                               "agenda: 2, cancellati in agenda: 1; conflitti: 1"));
    const std::multiset<std::string> expected{"Otto su Google", "Cambiata qui", "Nuova",
                                              "Da Google"};
    EXPECT_EQ(localTexts(), expected);
    EXPECT_EQ(googleTexts(), expected);
}

TEST_F(OperationsTest, ADryRunLeavesAnUnusedAuthorisationCodeUnused) {
    insertLocal(8, "Base 8");
    const std::string before = everything();
    EXPECT_EQ(run({"once", "--dry-run"}), 1);
    EXPECT_THAT(err, HasSubstr("il codice di autorizzazione si scambia una volta sola"));
    // Nothing could be read: the plan says so rather than that there is nothing to do.
    EXPECT_THAT(out, HasSubstr("Incomplete: "));
    EXPECT_THAT(out, Not(HasSubstr("Nothing to do.")));
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(google->requestCount(), 0u);
}

TEST_F(OperationsTest, ConflictsAreJournalledWithBothVersionsAndListed) {
    insertLocal(8, "Base 8");
    insertLocal(9, "Base 9");
    ASSERT_EQ(run({"once"}), 0) << err;
    ASSERT_EQ(run({"once"}), 0) << err;
    editLocal(8, "Otto qui", 30);
    editOnGoogle(8, "Otto su Google", 90);  // Google's is later
    editLocal(9, "Nove qui", 90);           // the agenda's is later
    editOnGoogle(9, "Nove su Google", 30);
    ASSERT_EQ(run({"once"}), 0) << err;
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"Otto su Google", "Nove qui"}));

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("ZazariSync-conflitti.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(run({"conflicts"}), 0) << err;
    EXPECT_THAT(out, HasSubstr("agenda Studio: Google wins\n  agenda (overwritten): changed"));
    EXPECT_THAT(out, HasSubstr("text: Otto qui\n"));
    EXPECT_THAT(out, HasSubstr("agenda Studio: agenda wins\n  agenda (kept): changed"));
    EXPECT_THAT(out, HasSubstr("Google (overwritten): changed"));
    EXPECT_THAT(out, HasSubstr("text: Nove su Google\n"));
    EXPECT_THAT(out, HasSubstr("\n2 conflicts"));

    const DateTime tomorrow = DateTime::today().addDays(1);
    ASSERT_EQ(run({"conflicts", "--since", formatDateTime("yyyy-MM-dd", tomorrow, FormatoIso())}),
              0);
    EXPECT_THAT(out, HasSubstr("0 conflicts since"));
    ASSERT_EQ(run({"conflicts", "--since", dateToText(DateTime::today())}), 0);
    EXPECT_THAT(out, HasSubstr("\n2 conflicts since"));
}

// What status says, and its exit status, through the life of the service.
TEST_F(OperationsTest, StatusFollowsTheService) {
    ASSERT_EQ(run({"status"}), 3);
    EXPECT_THAT(out, HasSubstr("OVAgGoogle: not running\nLast pass: none yet\n"));

    fileList(database->location(), 1);
    const auto waitFor = [&](const std::function<bool(const ServiceState&)>& condition) {
        const auto giveUp = Clock::now() + kHung;
        while (Clock::now() < giveUp) {
            const auto state = ServiceState::read(dir.dir());
            if (state && condition(*state)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    {
        // One minute of 300 ms: a pass about every 300 ms.
        Daemon daemon(dir, {"run"}, {"OVAG_MINUTE_MS=300"});
        ASSERT_TRUE(waitFor([](const ServiceState& s) { return !s.lastPassEnded.empty(); }));
        ASSERT_TRUE(waitFor([](const ServiceState& s) { return !s.nextPassDue.empty(); }));
        EXPECT_EQ(run({"status"}), 0) << out;
        EXPECT_THAT(out, HasSubstr("OVAgGoogle: running (pid "));
        EXPECT_THAT(out, HasSubstr("Last pass: ended "));
        EXPECT_THAT(out, HasSubstr("Database sincronizzati: 1"));

        fileList(database->location() + "\n/non/esiste.fdb", 1);
        ASSERT_TRUE(waitFor([](const ServiceState& s) { return !s.lastProblem.empty(); }));
        EXPECT_EQ(run({"status"}), 1) << out;
        EXPECT_THAT(out, HasSubstr("not done: 1 database non sincronizzati"));
        EXPECT_THAT(out, HasSubstr("Last errors:\n  Errore nella sincronizzazione del database"));

        daemon.signal(SIGTERM);
        EXPECT_EQ(daemon.waitExit(), 0);
    }
    EXPECT_EQ(run({"status"}), 3);
    EXPECT_THAT(out, HasSubstr("OVAgGoogle: not running\nLast pass: ended "));

    // A pass of another process (a `once`) holds the pass lock.
    PassLock pass(dir.file("ZazariSync.pid"));
    ASSERT_TRUE(pass.tryAcquire());
    EXPECT_EQ(run({"status"}), 3);
    EXPECT_THAT(out, HasSubstr("Pass: running now"));

    struct stat st {};
    ASSERT_EQ(::stat(dir.file("OVAgGoogle.state").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Under systemd the lines reach the journal with their priorities; the log stays the same.
TEST_F(OperationsTest, UnderSystemdTheLinesReachTheJournalWithTheirPriority) {
    fileList(database->location() + "\n/non/esiste.fdb");
    EXPECT_EQ(run({"once"}, {"JOURNAL_STREAM=8:4242"}), 1);
    EXPECT_THAT(err, HasSubstr("<3>Errore nella sincronizzazione del database /non/esiste.fdb"));
    EXPECT_THAT(err, HasSubstr("\n<4>Sincronizzazione terminata. Database sincronizzati: 1"));
    EXPECT_EQ(test::countContaining(test::logMessages(dir), "Sincronizzazione terminata."), 1);
    EXPECT_EQ(run({"once"}), 1);
    EXPECT_THAT(err, Not(HasSubstr("<4>")));
}

// `once` on a terminal: a line per agenda counting its appointments, then the summary; in a
// pipe (every other test) only the summary.
TEST_F(OperationsTest, OnceShowsProgressOnATerminalOnly) {
    for (int h = 8; h <= 10; ++h) insertLocal(h, "Base " + std::to_string(h));
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::vector<std::string> args{OVAG_SVC_EXE, "--dir", dir.path().string(), "once"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, slave, 1);
    posix_spawn_file_actions_addopen(&files, 2, dir.file("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, OVAG_SVC_EXE, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(slave);
    std::string screen;
    char buf[512];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) screen.append(buf, n);
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0) << screen;
    // The terminal turns each line end into CR LF.
    EXPECT_THAT(screen, HasSubstr("\rAgenda Studio: 0 of 3\rAgenda Studio: 1 of 3"));
    EXPECT_THAT(screen, HasSubstr("\rAgenda Studio: 3 of 3\r\nDatabase sincronizzati: 1"));

    ASSERT_EQ(run({"once"}), 0);
    EXPECT_THAT(out, Not(HasSubstr("Agenda Studio")));
    EXPECT_THAT(out, HasSubstr("Database sincronizzati: 1"));
}

}  // namespace
}  // namespace ovag::service
