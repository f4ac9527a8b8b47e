// Whole passes of the engine: a real agenda database (embedded Firebird or MariaDB) on one
// side, the fake Google server over loopback on the other.
#include <set>
#include <thread>

#include "PassFixture.h"
#include "db/GoogleTableVerify.h"
#include "sync/AgendaIndexes.h"
#include "sync/AgendaTable.h"
#include "sync/DeletionGuard.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;
using test::SentHostMessages;

// Each test runs once for each engine listed in the instantiation below. The engine check runs
// before createWorld, so no world is built on an engine the test cannot use.
class SyncPassTest : public test::PassFixture, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(GetParam());
        createWorld(GetParam());
    }
};

TEST_P(SyncPassTest, LocalInsertChangeAndDeleteReachGoogle) {
    const std::string text = "Visita Rossi \xF0\x9F\x98\x80";  // an emoji survives MySQL too
    insertLocal(10, text, "riga 1\r\nriga 2");
    // pass() returns the time the pass stamps on the rows it links, so the new row's modification
    // time equals it.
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
    // The host was sent one message during the pass.
    EXPECT_EQ(windows.sent, std::vector<std::string>{"TKELT_AGENDA:3584"});

    // Nothing changed on either side: nothing is sent or written.
    pass();
    EXPECT_EQ(writes(), 0);
    // A quiet pass leaves the stamp alone, so the row does not look changed to the next pass.
    EXPECT_EQ(rows()[0].lastModification, init);

    editLocal(10, "Visita Rossi spostata");
    pass();
    // The edit goes as one PATCH, and the body also carries a creator name and the event kind.
    ASSERT_EQ(requestsTo("PATCH", "/events/"), 1);
    for (const auto& r : google->requests()) {
        if (r.method != "PATCH") continue;
        const json body = json::parse(r.body);
        EXPECT_EQ(body["creator"]["displayName"], "Vexo");
        EXPECT_EQ(body["kind"], "calendar#event");
    }
    EXPECT_EQ(googleEvents()[0]["summary"], "Visita Rossi spostata");

    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
    // Deleting the row leaves one LOG_GOOGLE record. The pass removes it once the DELETE reaches
    // Google.
    ASSERT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 1);
    pass();
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1);
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    // Google keeps a deleted event, marked cancelled, so googleEvents() still lists it.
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
    // The row written from Google's event is not sent back as a change on the next pass.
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
    // A deletion that came from Google leaves no LOG_GOOGLE record, so it is never sent back to
    // Google.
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
    // Both sides changed, so one conflict is counted. The local edit is the later one and is
    // written to both sides.
    EXPECT_EQ(lastSummary.conflicts, 1);
    EXPECT_EQ(google->calendars().event(calendarId, id)->value("summary", ""), "Locale dopo");
    EXPECT_EQ(rows()[0].appunt, "Locale dopo");

    // The same second on both sides: Google wins.
    const json g = google->calendars().patchEvent(test::kAccount, calendarId, id,
                                                  json{{"summary", "Google pari"}});
    // The local stamp is set to exactly Google's `updated` time. At equal stamps Google's text is
    // kept and no PATCH is sent.
    db::Query q(*db, "update AG1 set LASTMODIFICATIONTIME = :LMT");
    q.setDateTime("LMT", LeggiDataIso(g["updated"].get<std::string>()));
    q.execSql();
    pass();
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 0);
    EXPECT_EQ(rows()[0].appunt, "Google pari");
}

TEST_P(SyncPassTest, CancelledOnGoogleWithTheMarkingMethod) {
    insertLocal(11, "Da annullare");
    pass();
    const std::string id = rows()[0].entryId;
    IniDocument settings = IniDocument::parse(test::settingsTexts(*db).at(0));
    // With DefaulSyncMethod set to 2 in the stored settings, a deletion on Google keeps the row
    // and sets STATO to 'T'.
    settings.write("LoginGoogle", "DefaulSyncMethod", "2");
    test::replaceSettings(*db, {settings.text()});
    google->calendars().deleteEvent(test::kAccount, calendarId, id);
    pass();
    const auto local = rows();
    ASSERT_EQ(local.size(), 1u);  // kept, marked
    EXPECT_EQ(local[0].stato, "T");
}

TEST_P(SyncPassTest, OnlyCopySendsButNeverReadsGoogle) {
    google->calendars().putEvent(calendarId, googleEvent("Solo su Google", 16));
    insertLocal(8, "Solo in agenda");
    // pass(true) reads no sync token and no updatedMin listing, sends the local appointment as one
    // POST, and writes nothing into the agenda.
    pass(true);
    EXPECT_EQ(requestsTo("GET", "/events?syncToken"), 0);
    EXPECT_EQ(requestsTo("POST", "/events"), 1);
    EXPECT_EQ(rows().size(), 1u);  // nothing written locally
    // Nor is Google's change passed over: the next full pass brings it, and the appointment
    // sent comes back as itself, not as a second one.
    EXPECT_EQ(requestsTo("GET", "/events?updatedMin="), 0);
    // The next full pass brings the Google-only event, and the appointment just sent comes back
    // linked to its own row, so there are two rows and two events, not three.
    pass();
    std::multiset<std::string> texts;
    for (const auto& r : rows()) texts.insert(r.appunt);
    EXPECT_EQ(texts, (std::multiset<std::string>{"Solo in agenda", "Solo su Google"}));
    EXPECT_EQ(googleEvents().size(), 2u);
}

TEST_P(SyncPassTest, AllDayGoogleEventsAreNotWrittenIntoTheAgenda) {
    pass();
    // An all-day event has a `date` and no `dateTime`. It is counted as skipped and logged, and no
    // row is written.
    google->calendars().putEvent(
        calendarId,
        json{{"summary", "Ferie"},
             {"start", {{"date", formatDateTime("yyyy-MM-dd", day, FormatoIso())}}},
             {"end", {{"date", formatDateTime("yyyy-MM-dd", day.addDays(1), FormatoIso())}}}});
    pass();
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(lastSummary.skipped, 1);
    EXPECT_NE(log().find("tutto il giorno"), std::string::npos);
}

TEST_P(SyncPassTest, ADeletionThatNeverReachedGoogleIsTriedAgain) {
    insertLocal(10, "Da cancellare");
    pass();
    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
    fakegoogle::Fault drop;
    drop.method = "DELETE";
    drop.pathPrefix = "/calendar/v3/calendars/";
    // Every DELETE is dropped, so the LOG_GOOGLE record survives the pass and the error is logged.
    drop.count = 100;  // Google stays away for the whole pass, every repeat included
    drop.dropConnection = true;
    google->injectFault(drop);
    pass();
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 1);
    EXPECT_NE(log().find("Err Canc in Google: "), std::string::npos);
    google->clearFaults();
    // Once the faults are cleared, the next pass sends the kept record again, the event is
    // cancelled, and the record goes.
    pass();
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    EXPECT_EQ(googleEvents()[0]["status"], "cancelled");
}

TEST_P(SyncPassTest, AnAccessTokenRefusedBeforeItsTimeIsRenewedOnce) {
    insertLocal(10, "Prima");
    // Google refuses the stored access token before its time. The pass asks for a new one once,
    // and the insert still goes with no failure.
    google->oauth().revokeAccessToken(tokenKey("AccessToken"));
    pass();
    EXPECT_EQ(lastSummary.sentToGoogle, 1) << log();
    EXPECT_EQ(lastSummary.failures, 0);
    EXPECT_EQ(requestsTo("POST", "/o/oauth2/token"), 1);
    EXPECT_EQ(googleEvents().size(), 1u);

    // Refused for good (the authorisation was withdrawn): one renewal is tried, the log says
    // what to do, and the change waits.
    insertLocal(11, "Dopo");
    // With the refresh token also withdrawn, one token request is made, the log tells the user to
    // authorise the computer again, and the second row stays unlinked.
    google->oauth().revokeRefreshToken(tokenKey("RefreshToken"));
    pass();
    EXPECT_EQ(requestsTo("POST", "/o/oauth2/token"), 1);
    EXPECT_NE(log().find("autorizzare di nuovo questo computer"), std::string::npos);
    EXPECT_EQ(googleEvents().size(), 1u);
    EXPECT_EQ(rows().at(1).entryId, "");
}

TEST_P(SyncPassTest, AnEventIdMatchesItsOwnRowNeverAnOccurrenceOfItsSeries) {
    // These rows are written straight into AG1 with their ENTRYID already set, so no pass is
    // needed to link them.
    const auto link = [&](int hour, const std::string& text, const std::string& entryId) {
        test::Appointment a;
        a.data = day;
        a.ora = DateTime::fromTime(hour, 0);
        a.appunt = text;
        a.entryId = entryId;
        test::insertAppointment(*db, "AG1", a, columnKey());
    };
    link(9, "Serie", "serie1");
    link(10, "Occorrenza", "serie1_20270105T090000Z");
    link(11, "Contenuto", "x-abc-y");
    db->executeScript({TTableAgVerify::kCreateLogTable});  // as every pass has it
    AgendaTable table(*db, "AG1", columnKey());
    // linkedEntryId finds an exact ENTRYID or one that holds the id inside it. The empty id finds
    // nothing, and "_" matches only a literal underscore.
    EXPECT_EQ(table.linkedEntryId("serie1"), "serie1");
    EXPECT_EQ(table.linkedEntryId("abc"), "x-abc-y");  // held with more around it
    EXPECT_EQ(table.linkedEntryId(""), std::nullopt);
    EXPECT_EQ(table.linkedEntryId("x-ab_"), std::nullopt);  // "_" is not a wildcard

    // The series is cancelled: its own row goes, its occurrence stays linked.
    EXPECT_TRUE(table.applyCancellation("serie1", 1));
    EXPECT_FALSE(table.applyCancellation("serie1", 1));
    EXPECT_FALSE(table.applyCancellation("", 1));
    const auto left = rows();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].entryId, "serie1_20270105T090000Z");

    // A changed series with no row of its own gets a new row, not its occurrence's.
    TEvent series;
    series.id = "serie1";
    series.summary = "Serie spostata";
    series.data = day;
    series.ora = DateTime::fromTime(12, 0);
    // The stamps lie far in the future, so the event counts as newer than anything in the table.
    series.updated = "2030-01-01T00:00:00.000Z";
    series.LastModification = DateTime::fromDate(2030, 1, 1);
    EXPECT_TRUE(table.writeEvent(series).written);
    std::vector<std::string> texts;
    for (const auto& r : rows()) texts.push_back(r.appunt + "=" + r.entryId);
    // The series had lost its own row, so writeEvent inserts one at 12:00 instead of taking over
    // the occurrence's row.
    EXPECT_EQ(texts, (std::vector<std::string>{"Occorrenza=serie1_20270105T090000Z",
                                               "Contenuto=x-abc-y", "Serie spostata=serie1"}));
}

TEST_P(SyncPassTest, AFieldEmptiedHereIsEmptiedOnGoogle) {
    insertLocal(10, "Con nota", "da togliere");
    pass();
    ASSERT_EQ(googleEvents()[0]["description"], "da togliere");
    db::Query clear(*db, "update AG1 set NOTE = null, LASTMODIFICATIONTIME = :LMT");
    // The stamp is set two seconds ahead, so the cleared note counts as a local change made after
    // the last pass.
    clear.setDateTime("LMT", DateTime::nowUtc().addSeconds(2));
    clear.execSql();
    pass();
    EXPECT_EQ(googleEvents()[0].value("description", ""), "");

    // A later edit on Google does not bring the old note back.
    renameOnGoogleLater("Nuovo titolo");
    pass();
    EXPECT_EQ(rows()[0].appunt, "Nuovo titolo");
    // Google's later rename reaches the row, and the note stays empty instead of coming back.
    EXPECT_EQ(rows()[0].note, "");
}

TEST_P(SyncPassTest, AChangeThatFailsEveryPassIsLoggedOnceAndCountedEachTime) {
    // The FailureLog lives outside the passes, so it remembers which lines were already written.
    FailureLog failures;  // the daemon's, kept across passes
    repeatedFailures = &failures;
    // With one attempt, each pass sends the PATCH once and gets 500 once.
    serviceIni(dir.dir()).write("Google", "RetryAttempts", "1");
    insertLocal(10, "Prima");
    pass();
    editLocal(10, "Seconda");
    fakegoogle::Fault busy;
    busy.method = "PATCH";
    busy.status = 500;
    busy.count = 100;
    google->injectFault(busy);
    for (int i = 0; i < 3; ++i) {
        pass();
        EXPECT_EQ(lastSummary.failures, 1) << lastSummary.text();
    }
    const std::string text = log();
    const std::string line = "Err Mod in Google: HTTP 500";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The failure is counted on each of the three passes, but the first and last places where the
    // line occurs are the same, so it was written once.
    EXPECT_EQ(text.find(line), text.rfind(line));

    google->clearFaults();
    pass();
    EXPECT_EQ(googleEvents()[0]["summary"], "Seconda");
}

TEST(FailureLog, ALineComesBackADayLater) {
    FailureLog failures;
    const DateTime t = DateTime::fromDate(2027, 1, 5);
    // The same line within 15 minutes is not written again. A different line is written at once,
    // and the same line is written again a day later.
    EXPECT_TRUE(failures.worthWriting("Err Mod in Google: HTTP 500", t));
    EXPECT_FALSE(failures.worthWriting("Err Mod in Google: HTTP 500", t.addMinutes(15)));
    EXPECT_TRUE(failures.worthWriting("Err Canc in Google: HTTP 500", t.addMinutes(15)));
    EXPECT_TRUE(failures.worthWriting("Err Mod in Google: HTTP 500", t.addDays(1)));
}

TEST_P(SyncPassTest, AGoogleChangeMadeWhileAPassRunsIsReadByTheNext) {
    google->calendars().putEvent(calendarId, googleEvent("Prima", 14));
    pass();
    ASSERT_EQ(rows().size(), 1u);
    const std::string id = rows()[0].entryId;
    insertLocal(10, "Nuova");  // the pass sends it; its request is slowed down
    fakegoogle::Fault slow;
    slow.method = "POST";
    slow.pathPrefix = "/calendar/v3/calendars/";
    slow.delay = std::chrono::milliseconds(400);
    google->injectFault(slow);
    // A phone edits the event after the pass has read the calendar, before it ends.
    std::thread phone([&] {
        // The thread waits for the first POST, which is slowed by 400 ms, so its PATCH lands while
        // the pass is still running. The check of 50 requests ends the wait if no POST ever comes.
        while (requestsTo("POST", "/events") == 0 && google->requestCount() < 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        google->calendars().patchEvent(test::kAccount, calendarId, id,
                                       json{{"summary", "Cambiata durante"}});
    });
    pass();
    phone.join();
    // The change made during the first pass is read by the second.
    pass();
    std::multiset<std::string> texts;
    for (const auto& r : rows()) texts.insert(r.appunt);
    EXPECT_EQ(texts, (std::multiset<std::string>{"Cambiata durante", "Nuova"}));
    // The third pass reads only the echoes of this system's own writes, and writes nothing on
    // either side.
    pass();  // and the echoes of this system's own writes write nothing
    EXPECT_EQ(lastSummary.writtenLocally, 0) << lastSummary.text();
    EXPECT_EQ(writes(), 0);
}

TEST_P(SyncPassTest, AComputerInAnotherZoneThanItsCalendarsKeepsTheAgendasTimes) {
    // The calendar writes its times in Europe/Rome; this computer is in New York.
    platform::setTimeZoneOverride(*platform::zoneFromPosixRule("EST5EDT,M3.2.0,M11.1.0"));
    insertLocal(10, "Alle dieci");
    pass();
    pass();  // reads back the event just sent, in Rome's time
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(lastSummary.writtenLocally, 0) << lastSummary.text();
    db::Query q(*db, "select ORA from AG1");
    q.open();
    EXPECT_EQ(q.dateTime("ORA").timePart().wholeSecond(), DateTime::fromTime(10, 0));
    const json event = googleEvents().at(0);
    EXPECT_EQ(LeggiDataIsoLocale(event["start"]["dateTime"].get<std::string>()).timePart(),
              DateTime::fromTime(10, 0));

    // Named by the installation, the agenda's zone is compared with the calendar's.
    EXPECT_EQ(log().find("usa il fuso orario"), std::string::npos);
    agendaZone = "America/New_York";
    pass();
    EXPECT_NE(log().find("Il calendario Google dell'agenda Studio usa il fuso orario Europe/Rome, "
                         "l'agenda America/New_York"),
              std::string::npos)
        << log();
}

// Most of an agenda deleted at once, on either side, waits for the administrator.
TEST_P(SyncPassTest, MassDeletionsWaitForAConfirmation) {
    // Trace: i/10 spreads the 25 appointments over days 0 to 2, and i%10 gives hours 8 to 17.
    for (int i = 0; i < 25; ++i) {
        test::Appointment a;
        a.data = day.addDays(i / 10);
        a.ora = DateTime::fromTime(8 + i % 10, 0);
        a.appunt = "Visita " + std::to_string(i);
        test::insertAppointment(*db, "AG1", a, columnKey());
    }
    pass();
    ASSERT_EQ(googleEvents().size(), 25u);
    const auto linked = rows();

    // A calendar emptied by mistake on Google does not empty the agenda.
    for (int i = 0; i < 21; ++i)
        google->calendars().deleteEvent(test::kAccount, calendarId, linked[i].entryId);
    pass();
    // A second pass still does not apply the 21 held deletions; they wait for confirmation.
    pass();
    EXPECT_EQ(rows().size(), 25u);
    EXPECT_NE(log().find("Cancellazioni di Google non applicate all'agenda Studio: 21 "
                         "appuntamenti su 25"),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("OVAgGoogleSvc confirm-deletions \"Studio\""), std::string::npos);
    const auto held = DeletionGuard::held(dir.dir());
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].agenda, "Studio");
    EXPECT_EQ(held[0].what, "21 of 25 appointments deleted on Google");
    DeletionGuard::confirm(dir.dir(), "Studio");
    pass();
    EXPECT_EQ(rows().size(), 4u);
    // The confirmation is used up by the pass that applies it, so its value in the ini is empty
    // again.
    EXPECT_EQ(serviceIni(dir.dir()).read("ConfermaCancellazioni", "Studio"), "");  // used up
    EXPECT_TRUE(DeletionGuard::held(dir.dir()).empty());

    // Nor does an agenda emptied by mistake here empty the calendar.
    for (int i = 0; i < 30; ++i) {
        test::Appointment a;
        a.data = day.addDays(5);
        a.ora = DateTime::fromTime(8, 0).addMinutes(15.0 * i);
        a.appunt = "Altra " + std::to_string(i);
        test::insertAppointment(*db, "AG1", a, columnKey());
    }
    pass();
    db->execute("delete from AG1");
    pass();
    std::size_t live = 0;
    for (const json& e : googleEvents()) live += e.value("status", "") != "cancelled";
    EXPECT_EQ(live, 34u);
    // All 34 deletions wait in LOG_GOOGLE while Google keeps its 34 events live. Once confirmed,
    // one pass cancels them all and empties the log table.
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 34);
    ASSERT_EQ(DeletionGuard::held(dir.dir()).size(), 1u);
    EXPECT_EQ(DeletionGuard::held(dir.dir())[0].what, "34 of 34 appointments deleted here");
    DeletionGuard::confirm(dir.dir(), "Studio");
    pass();
    live = 0;
    for (const json& e : googleEvents()) live += e.value("status", "") != "cancelled";
    EXPECT_EQ(live, 0u);
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
    EXPECT_TRUE(DeletionGuard::held(dir.dir()).empty());
    // Used up and cleared, nothing is left of either in the file, not even its heading.
    EXPECT_FALSE(serviceIni(dir.dir()).hasSection("CancellazioniTrattenute"));
    EXPECT_FALSE(serviceIni(dir.dir()).hasSection("ConfermaCancellazioni"));
}

TEST_P(SyncPassTest, AGoogleEditLeavesTheOperatorOfTheAppointment) {
    test::Appointment a;
    a.data = day;
    a.ora = DateTime::fromTime(10, 0);
    a.appunt = "Con operatore";
    a.op = "AB";
    test::insertAppointment(*db, "AG1", a, columnKey());
    // The operator code is written only locally. A rename from Google must leave OP as it was.
    pass();
    renameOnGoogleLater("Dal telefono");
    pass();
    EXPECT_EQ(rows()[0].appunt, "Dal telefono");
    db::Query op(*db, "select OP from AG1");
    op.open();
    EXPECT_EQ(op.text("OP"), "AB");
}

TEST_P(SyncPassTest, AnEntryIdThatWouldNameTheCalendarIsNeverSent) {
    test::Appointment a;
    a.data = day;
    a.ora = DateTime::fromTime(10, 0);
    a.appunt = "Manomesso";
    // An ENTRYID of ".." would make the event path point at the calendar itself. The stamp two
    // seconds ahead makes the row count as changed, so the pass does try to send it.
    a.entryId = "..";
    a.lastModification = DateTime::nowUtc().addSeconds(2);
    test::insertAppointment(*db, "AG1", a, columnKey());
    pass();
    for (const auto& r : google->requests())
        EXPECT_TRUE(r.method == "GET" || r.path.find("/events/") == std::string::npos)
            << r.method << " " << r.target;
    EXPECT_EQ(requestsTo("PATCH", ""), 0);
    EXPECT_NO_THROW(google->calendars().getCalendar(test::kAccount, calendarId));
    EXPECT_NE(log().find("ENTRYID non valido"), std::string::npos);
}

TEST_P(SyncPassTest, DeletionAgainstAGoogleChange) {
    insertLocal(10, "Contesa");
    insertLocal(12, "Altra");
    pass();
    const auto linked = rows();
    // Deleted here, changed on Google: the deletion wins on both sides.
    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(10, 0));
    google->calendars().patchEvent(test::kAccount, calendarId, linked[0].entryId,
                                   json{{"summary", "Cambiata"}});
    // Deleted here, while Google got a different event at the same time: both stand.
    test::deleteAppointment(*db, "AG1", day, DateTime::fromTime(12, 0));
    // Google got a new event in the 12:00 slot that was just emptied here. It is written into the
    // agenda, and the deleted row's own event is cancelled.
    google->calendars().putEvent(calendarId, googleEvent("Nuova alle 12", 12));
    pass();
    const auto local = rows();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].appunt, "Nuova alle 12");
    EXPECT_EQ(google->calendars().event(calendarId, linked[0].entryId)->value("status", ""),
              "cancelled");
    EXPECT_EQ(google->calendars().event(calendarId, linked[1].entryId)->value("status", ""),
              "cancelled");
    // Both local deletions reached Google in this pass, so no LOG_GOOGLE record is left.
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
}

TEST_P(SyncPassTest, AFailedCalendarListingKeepsTheLastSyncTime) {
    pass();
    const std::string before = test::settingsTexts(*db).at(0);
    fakegoogle::Fault f;
    f.method = "GET";
    f.pathPrefix = "/calendar/v3/users/me/calendarList";
    f.status = 500;
    // The calendar listing fails for the whole pass, so the database counts as failed. The stored
    // settings are left unchanged, and no further message goes to the host.
    f.count = 100;  // for the whole pass, every repeat included
    google->injectFault(f);
    pass();
    EXPECT_EQ(lastSummary.databasesFailed, 1);
    EXPECT_EQ(test::settingsTexts(*db).at(0), before);
    EXPECT_TRUE(windows.sent.size() == 1u);  // only the first pass told the host
}

// Lookups by event id and by slot are served by indexes the pass adds to an agenda table that
// has none; one the host made already serves as well, and the administrator may forbid them.
TEST_P(SyncPassTest, APassGivesTheAgendaTableItsLookupIndexesUnlessForbidden) {
    // AgendaIndexes=0 forbids the indexes, so AG1 has none after the pass. Setting it to 1 gives
    // AG1 an index leading with DATA and one leading with ENTRYID.
    serviceIni(dir.dir()).write("Database", "AgendaIndexes", "0");
    pass();
    EXPECT_TRUE(indexedLeadingColumns(*db, "AG1").empty());
    serviceIni(dir.dir()).write("Database", "AgendaIndexes", "1");
    pass();
    EXPECT_EQ(indexedLeadingColumns(*db, "AG1"), (std::set<std::string>{"DATA", "ENTRYID"}));
    EXPECT_TRUE(ensureAgendaIndexes(*db, "AG1").empty());  // nothing more to make

    test::createAgendaTable(*db, "AG2");
    // The host's own index on DATA counts as one of the two, so only the ENTRYID index is made.
    db->execute("create index HOST_AG2_DAY on AG2 (DATA)");
    EXPECT_TRUE(ensureAgendaIndexes(*db, "AG2").empty());
    EXPECT_EQ(indexedLeadingColumns(*db, "AG2"), (std::set<std::string>{"DATA", "ENTRYID"}));

    // On a missing table, ensureAgendaIndexes returns two entries, one for each index, instead of
    // throwing.
    EXPECT_EQ(ensureAgendaIndexes(*db, "NO_SUCH_TABLE").size(), 2u);  // told, not thrown
}

// Ids of eight characters or more are looked up in the table only when some ENTRYID may hold
// them; what the pass itself writes counts at once.
TEST_P(SyncPassTest, LongIdsHeldWithMoreAroundThemAreFoundAlsoWhenWrittenInThePass) {
    test::Appointment a;
    a.data = day;
    a.ora = DateTime::fromTime(9, 0);
    a.appunt = "Importato";
    a.entryId = "host:0123456789abcdefghij@import";
    test::insertAppointment(*db, "AG1", a, columnKey());
    AgendaTable table(*db, "AG1", columnKey());
    // The 20-character id is found inside the longer ENTRYID. An id differing only in its last
    // character is not found.
    EXPECT_EQ(table.linkedEntryId("0123456789abcdefghij"), a.entryId);
    EXPECT_EQ(table.linkedEntryId("0123456789abcdefghik"), std::nullopt);

    TEvent e;
    e.id = "pre-klmnopqrstuv01234567-post";
    e.summary = "Scritto nel passaggio";
    e.data = day;
    e.ora = DateTime::fromTime(11, 0);
    e.updated = "2030-01-01T00:00:00.000Z";
    e.LastModification = DateTime::fromDate(2030, 1, 1);
    // The id is not in the table until writeEvent stores it. After that, the same lookup finds it
    // at once.
    EXPECT_EQ(table.linkedEntryId("klmnopqrstuv01234567"), std::nullopt);
    ASSERT_TRUE(table.writeEvent(e).written);
    EXPECT_EQ(table.linkedEntryId("klmnopqrstuv01234567"), e.id);
}

// Google keeps a connection for as many requests as a client likes: a pass of hundreds of
// requests opens one.
TEST_P(SyncPassTest, APassOfHundredsOfRequestsUsesOneConnection) {
    for (int i = 0; i < 150; ++i) {
        test::Appointment a;
        a.data = day.addDays(i / 20);
        // Trace: i/20 spreads the 150 appointments over days 0 to 7, and i%20 gives half-hour
        // slots from 8:00 to 17:30.
        a.ora = DateTime::fromTime(8 + i % 20 / 2, 30 * (i % 2));
        a.appunt = "Visita " + std::to_string(i);
        test::insertAppointment(*db, "AG1", a, columnKey());
    }
    const std::size_t before = google->connectionCount();
    pass();
    EXPECT_EQ(lastSummary.sentToGoogle, 150);
    EXPECT_EQ(googleEvents().size(), 150u);
    // The count is taken before the pass, so the difference is the number of connections this one
    // pass opened.
    EXPECT_EQ(google->connectionCount() - before, 1u);
}

// The engine's name becomes part of each test's name, so the results show which engine failed.
INSTANTIATE_TEST_SUITE_P(Engines, SyncPassTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// Jobs over several databases and the agendas' calendars.
class JobTest : public test::EngineFixture {
  protected:
    // The struct owns the test database for the whole test. The path is its text form as given in
    // the job's database list.
    struct Agendas {
        std::unique_ptr<test::TestDatabase> database;
        std::string path;
    };
    // A database with agendas AG1 and AG2 ("Studio", "Sala"), bound to the given ids.
    Agendas makeDatabase(Engine engine, const std::string& studioId, const std::string& salaId) {
        Agendas a{std::make_unique<test::TestDatabase>(engine), ""};
        a.path = test::databasePathText(*a.database);
        auto c = a.database->connect();
        test::createAgendaTable(*c, "AG1");
        test::createAgendaTable(*c, "AG2");
        // The Googleid section binds an agenda only when an id is given. An empty id leaves that
        // agenda unbound.
        std::string ids = "[Googleid]\r\n";
        if (!studioId.empty()) ids += "Studio=" + studioId + "\r\n";
        if (!salaId.empty()) ids += "Sala=" + salaId + "\r\n";
        test::createSettingsTable(
            *c, {test::settingsTextFor({{"Studio", "AG1"}, {"Sala", "AG2"}}, ids)});
        return a;
    }
    // The job takes its databases as JSON: an array under "database", each entry with a path and
    // an empty user and password.
    static std::string listOf(const std::vector<std::string>& paths) {
        json list = json::array();
        for (const auto& p : paths) list.push_back({{"path", p}, {"user", ""}, {"password", ""}});
        return json{{"database", list}}.dump();
    }
    std::string settingsOf(const Agendas& a) {
        // The settings are read on a new connection, so they show what the job stored.
        return test::settingsTexts(*a.database->connect()).at(0);
    }
    SentHostMessages windows;
};

TEST_F(JobTest, ABrokenDatabaseIsSkippedAndTheOthersSync) {
    storeTokens(10);
    const std::string c1 = google->calendars().addCalendar(test::kAccount, "Studio");
    auto good = makeDatabase(Engine::FirebirdEmbedded, c1, "");
    {
        auto c = good.database->connect();
        test::Appointment a;
        a.data = DateTime::today().addDays(2);
        a.ora = DateTime::fromTime(9, 0);
        a.appunt = "Nel database buono";
        test::insertAppointment(*c, "AG1", a);
    }
    hostWindows = &windows;
    auto e = engine();
    // The good database sits between a missing path and a quoted missing path. Both missing ones
    // fail, and the good one still syncs and stores LastSync2.
    e->Sincronizza(
        listOf({dir.file("missing.fdb"), good.path, "\"" + dir.file("also missing.fdb") + "\""}),
        false);
    EXPECT_EQ(e->summary().databases, 1);
    EXPECT_EQ(e->summary().databasesFailed, 2);
    EXPECT_EQ(e->summary().sentToGoogle, 1);
    EXPECT_EQ(windows.sent.size(), 1u);
    EXPECT_NE(log().find("missing.fdb"), std::string::npos);
    EXPECT_NE(settingsOf(good).find("LastSync2="), std::string::npos);
}

TEST_F(JobTest, UnboundAgendasArePassedOverButGetTheirTrigger) {
    storeTokens(10);
    // Studio has no id, and Sala's id names a calendar the fake Google does not have. No agenda is
    // synced, yet two user triggers are created, as many as the agenda tables.
    auto d = makeDatabase(Engine::FirebirdEmbedded, "", "gone@group.calendar.google.com");
    auto e = engine();
    e->Sincronizza(listOf({d.path}), false);
    EXPECT_EQ(e->summary().agendas, 0);
    EXPECT_EQ(test::countRows(*d.database->connect(),
                              "select * from RDB$TRIGGERS where RDB$SYSTEM_FLAG = 0"),
              2);
}

TEST_F(JobTest, CreatingAndRemovingTheAgendaCalendars) {
    storeTokens(10);
    auto d = makeDatabase(Engine::FirebirdEmbedded, "", "gone@group.calendar.google.com");
    {
        auto e = engine();
        // With false, the job makes a calendar for each agenda. Sala's lost calendar is made anew
        // with a different id.
        e->SincronizzaCreaAgende(listOf({d.path}), false);
    }
    IniDocument settings = IniDocument::parse(settingsOf(d));
    const std::string studio = settings.read("Googleid", "Studio");
    const std::string sala = settings.read("Googleid", "Sala");
    EXPECT_NE(sala, "gone@group.calendar.google.com");  // the lost calendar is made anew
    for (const auto& id : {studio, sala}) {
        ASSERT_FALSE(id.empty()) << settings.text();
        EXPECT_NO_THROW(google->calendars().getCalendar(test::kAccount, id)) << id;
    }

    {
        auto e = engine();
        // With true, the job removes both calendars, empties the Googleid section and drops
        // LastSync2, which takes two calendar-list DELETEs.
        e->SincronizzaCreaAgende(listOf({d.path}), true);
    }
    settings = IniDocument::parse(settingsOf(d));
    EXPECT_TRUE(settings.sectionValues("Googleid").empty()) << settings.text();
    EXPECT_FALSE(settings.find("LoginGoogle", "LastSync2"));
    EXPECT_EQ(requestsTo("DELETE", "/users/me/calendarList/"), 2);
}

TEST_F(JobTest, AMySqlAgendaWithoutColumnKeyIsSkipped) {
    OVAG_REQUIRE_ENGINE(Engine::MariaDb);
    storeTokens(10);
    const std::string c1 = google->calendars().addCalendar(test::kAccount, "Studio");
    // makeDatabase stores no column key. On MariaDB the agenda is skipped, and the log gives the
    // reason.
    auto d = makeDatabase(Engine::MariaDb, c1, "");
    auto e = engine();
    e->Sincronizza(listOf({d.path}), false);
    EXPECT_EQ(e->summary().agendas, 0);
    EXPECT_NE(log().find("Agenda Studio non sincronizzata: No column key is configured"),
              std::string::npos)
        << log();
}

TEST_F(JobTest, TheDaylightRepairOf2015SendsEverythingAgain) {
    storeTokens(10);
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    auto d = makeDatabase(Engine::FirebirdEmbedded, cal, "");
    const json kept =
        google->calendars().putEvent(cal, json{{"summary", "prima del 2015"},
                                               {"start", {{"dateTime", "2015-03-20T09:00:00Z"}}},
                                               {"end", {{"dateTime", "2015-03-20T09:30:00Z"}}}});
    const json gone =
        google->calendars().putEvent(cal, json{{"summary", "dopo il cambio d'ora"},
                                               {"start", {{"dateTime", "2015-04-02T09:00:00Z"}}},
                                               {"end", {{"dateTime", "2015-04-02T09:30:00Z"}}}});
    auto c = d.database->connect();
    test::Appointment a;
    a.data = DateTime::fromDate(2015, 4, 2);
    a.ora = DateTime::fromTime(11, 0);
    a.appunt = "dopo il cambio d'ora";
    a.entryId = gone["id"].get<std::string>();
    test::insertAppointment(*c, "AG1", a);

    auto e = engine();
    ASSERT_TRUE(e->Login());
    ASSERT_TRUE(e->leggiImpostazioni({d.path, "", ""}));
    e->controllaAgendeRemote(false);  // as the pass does first
    // Every event from 2015-03-29 on is cancelled, and the one from March 20 stays. The settings
    // then record that the repair was done.
    e->CancellaAppGoogleDaData(*e->CalendarList().GetCalendar(0), DateTime::fromDate(2015, 3, 29));
    EXPECT_TRUE(e->databaseSettings().window.oralegaleDone);
    EXPECT_EQ(google->calendars().event(cal, gone["id"])->value("status", ""), "cancelled");
    EXPECT_EQ(google->calendars().event(cal, kept["id"])->value("status", ""), "confirmed");
    // The local appointment lost its link and is newer than the last sync: sent again as new.
    db::Query q(*c, "select ENTRYID, LASTMODIFICATIONTIME from AG1");
    q.open();
    EXPECT_EQ(q.text("ENTRYID"), "");
    SyncWindow regular = e->databaseSettings().window;
    // The row's link is cleared and its stamp set to one minute after the last sync. A regular
    // pass, which reads by modification time, therefore sees it as a new insert.
    EXPECT_EQ(q.dateTime("LASTMODIFICATIONTIME").wholeSecond(),
              regular.lastSync.addMinutes(1).wholeSecond());
    regular.firstSync = false;  // a regular pass reads by modification time
    TCalendar local;
    AgendaTable(*c, "AG1", "").readLocalChanges(local, regular, 30);
    ASSERT_EQ(local.Count(), 1u);
    EXPECT_EQ(local.Item(0)->change, ChangeKind::Insert);
}

TEST_F(JobTest, ADatabasePasswordNeverReachesTheLog) {
    storeTokens(10);
    auto e = engine();
    // The text after "utente=" up to the slash is shown in the log as ***.
    e->Sincronizza(listOf({"127.0.0.1\xC2\xA3schema#utente=segretissima/p1"}), false);
    EXPECT_EQ(e->summary().databasesFailed, 1);
    EXPECT_NE(log().find("utente=***/p1"), std::string::npos) << log();
    // A list that is not valid JSON is rejected with a message that does not repeat the list's
    // text.
    e->Sincronizza("{not json \"password\": \"segretissima\"", false);
    EXPECT_NE(log().find("Elenco dei database non valido"), std::string::npos);
    EXPECT_EQ(log().find("segretissima"), std::string::npos) << log();
}

TEST_F(JobTest, ALoginThatFailsEndsTheJob) {
    // The authorisation code is refused, so the job ends at login and makes no calendar request.
    writeToken("AuthorizationCode", "4/refused");
    auto e = engine();
    e->Sincronizza(listOf({dir.file("any.fdb")}), false);
    EXPECT_TRUE(e->summary().loginFailed);
    EXPECT_EQ(requestsTo("GET", "/calendar/"), 0);
}

}  // namespace
}  // namespace ovag
