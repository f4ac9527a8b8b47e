/*
 * Exercises the Google-side units without a full pass: GoogleCalendars lists, records and creates
 * calendars, and GoogleEventReader reads one calendar's events into a TCalendar within a
 * SyncWindow. SetUp takes a valid token straight from the fake server, so Login is never involved
 * unless a test asks for the engine. The readers and listers are built afresh on each call from
 * the fixture's members. A test can therefore change the token, the window or the calendar's sync
 * token between calls, and the next call picks the change up. Checks look at the request targets
 * the fake server recorded, at what lands in the TCalendar and its nextSyncToken, and at the log.
 */
#include <map>

#include "EngineFixture.h"
#include "db/Query.h"
#include "net/HttpsRequest.h"
#include "support/AgendaDatabase.h"
#include "sync/GoogleCalendars.h"
#include "sync/GoogleEvents.h"

namespace ovag {
namespace {

using json = nlohmann::json;

// The Google side's units on their own: a valid access token, the settings of a database
// being served, and one calendar with the window of the pass that reads it.
class GoogleSideTest : public test::EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        env = environment();
        config = googleConfig();
        // The token comes directly from the fake server, and settings are loaded from an empty
        // path.
        token = google->accessToken();
        settings.load("");
    }
    // The calendar of agenda "Studio" (table AG1), bound to `calendarId`.
    TCalendar& calendarOn(const std::string& calendarId) {
        // Every call rebinds the one calendar member and returns a reference to it, so earlier
        // references see the new binding.
        calendar.Fid = calendarId;
        calendar.Fsummary = "Studio";
        calendar.setNomeAgenda("Studio");
        calendar.setTabAgenda("AG1");
        return calendar;
    }
    // Built from the current members on each call, so a token changed in a test applies to the
    // next read.
    GoogleEventReader reader() { return GoogleEventReader(env, config, token, settings); }
    bool read(const std::string& strdate = "") {
        // An empty strdate leaves the choice of query to the window and the calendar's sync token;
        // a date starts the read from that day.
        return reader().ListaAppuntamenti(calendar, window, 30, "", strdate);
    }
    GoogleCalendars calendars() const { return GoogleCalendars(env, config, token); }

    json timedEvent(const std::string& summary, const std::string& start, const std::string& end,
                    const std::string& updated) {
        return json{{"summary", summary},
                    {"start", {{"dateTime", start}}},
                    {"end", {{"dateTime", end}}},
                    {"updated", updated}};
    }
    // Keeps only event reads, as full targets with their query strings, in the order the fake
    // server received them.
    std::vector<std::string> eventQueries() const {
        std::vector<std::string> out;
        for (const auto& r : google->requests())
            if (r.path.find("/events") != std::string::npos) out.push_back(r.target);
        return out;
    }

    EngineEnvironment env;
    GoogleConfig config;
    std::string token;
    AgendaSettings settings;
    TCalendar calendar;
    SyncWindow window;
};

TEST_F(GoogleSideTest, CalendarListKeepsBindableCalendars) {
    EXPECT_EQ(calendars().list(settings)->Count(), 0u);  // primary, holidays and contacts only

    const std::string a = google->calendars().addCalendar(test::kAccount, "Studio");
    const std::string b = google->calendars().addCalendar(test::kAccount, "Sala B");
    // A sync token stored under a calendar's id is attached to that calendar when the list is
    // built.
    settings.ScriviChiave(b, "TOKEN-B", "nextSyncToken");
    auto list = calendars().list(settings);
    ASSERT_EQ(list->Count(), 2u);
    EXPECT_EQ(list->IndexOfId(a), 0);
    EXPECT_EQ(list->GetCalendar(1)->Fsummary, "Sala B");
    EXPECT_EQ(list->GetCalendar(1)->nextSyncToken(), "TOKEN-B");
    EXPECT_EQ(list->GetCalendar(0)->FaccessRole, "owner");
    EXPECT_EQ(list->GetCalendar(0)->Fetag.front() == '"', false);  // dequoted

    // The walk ends at an entry whose etag is "0", quoted or not.
    for (const char* etag : {R"("\"0\"")", R"("0")"}) {
        fakegoogle::Fault f;
        f.method = "GET";
        f.pathPrefix = "/calendar/v3/users/me/calendarList";
        f.status = 200;
        // Of the four items, a and b are listed and c's etag of 0 stops the walk. d is never
        // reached, so the count is 2 under either quoting.
        f.body = std::string(R"({"items":[{"id":"a@group.calendar.google.com","etag":"\"1\""},)") +
                 R"({"id":"b@group.calendar.google.com"},{"id":"c@x","etag":)" + etag +
                 R"(},{"id":"d@x"}]})";
        google->injectFault(f);
        EXPECT_EQ(calendars().list(settings)->Count(), 2u) << etag;
    }
}

TEST_F(GoogleSideTest, CalendarListIsReadToItsLastPage) {
    std::string last;
    for (int i = 0; i < 120; ++i)  // more than the 100 of a page
        last = google->calendars().addCalendar(test::kAccount, "Agenda " + std::to_string(i));
    const auto list = calendars().list(settings);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Count(), 120u);
    EXPECT_GE(list->IndexOfId(last), 0);
    // 120 calendars take exactly two list requests, so the first answer's page token is followed
    // once and the walk stops when no further page is named.
    EXPECT_EQ(google->requestCount(), 2u);
}

TEST_F(GoogleSideTest, CalendarListFailuresAreLoggedAndEmpty) {
    token = "expired";
    // An expired token gets an error answer: the list is null and the log quotes the answer's
    // error object.
    EXPECT_EQ(calendars().list(settings), nullptr);
    EXPECT_NE(log().find("Errore in lista calendari {\"error\""), std::string::npos) << log();
    EXPECT_EQ(engine()->ListaAgendeGoogle()->Count(), 0u);  // the engine's listing: empty
    google.reset();                                         // nothing listens any more
    EXPECT_EQ(calendars().list(settings), nullptr);
    // With the server gone the connection itself fails, which is logged under a different message
    // from an error answer.
    EXPECT_NE(log().find("errore in ListaAgendeGoogle: "), std::string::npos);
}

TEST_F(GoogleSideTest, PrimaryCalendarIsRecorded) {
    storeTokens(10);
    // The request asks only for each calendar's id and primary flag, and the primary calendar's id
    // is recorded under Utente.
    engine()->authorization().ScriviIdPrimary();
    EXPECT_EQ(tokenKey("Utente"), test::kAccount);
    const auto requests = google->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().target,
              "/calendar/v3/users/me/calendarList?fields=items(id%2Cprimary)");

    writeToken("Utente", "kept");
    fakegoogle::Fault f;
    f.pathPrefix = "/calendar/v3/users/me/calendarList";
    f.status = 200;  // an answer that is not Google's (a captive portal, say)
    f.body = "<html>Service Unavailable</html>";
    // A 200 answer that is not JSON must leave both Utente and the log exactly as they were.
    google->injectFault(f);
    const std::string before = log();
    engine()->authorization().ScriviIdPrimary();
    EXPECT_EQ(tokenKey("Utente"), "kept");
    EXPECT_EQ(log(), before);
}

TEST_F(GoogleSideTest, CreatingACalendarBindsTheAgenda) {
    // The setup needs an embedded Firebird database with table AG1, a setting mapping agenda
    // Studio to AG1 and one appointment linked as old-link. The engine logs in with the stored
    // tokens and reads those settings before any calendar is created.
    test::TestDatabase database(test::Engine::FirebirdEmbedded);
    const auto rows = database.connect();
    test::createAgendaTable(*rows, "AG1");
    test::createSettingsTable(*rows, {"[Agenda]\r\nStudio=AG1\r\n"});
    test::Appointment a;
    a.data = DateTime::fromDate(2024, 5, 2);
    a.ora = DateTime::fromTime(9, 0);
    a.entryId = "old-link";
    test::insertAppointment(*rows, "AG1", a);
    storeTokens(10);
    auto e = engine();
    ASSERT_TRUE(e->Login());
    ASSERT_TRUE(e->leggiImpostazioni({test::databasePathText(database), "", ""}));
    google->clearRequests();

    TCalendar cal;
    // A missing name and then a missing table are each rejected with their own message, before any
    // request is sent.
    EXPECT_FALSE(e->CreaCalendario(cal));
    EXPECT_NE(log().find("Errore Crea Calendario - Nome calendario non impostato"),
              std::string::npos);
    cal.Fsummary = "Studio";
    EXPECT_FALSE(e->CreaCalendario(cal));
    EXPECT_NE(log().find("Errore Crea Calendario - Nome tabella non impostato"), std::string::npos);
    EXPECT_EQ(google->requestCount(), 0u);

    cal.setTabAgenda("AG1");
    ASSERT_TRUE(e->CreaCalendario(cal));
    EXPECT_NE(cal.Fid.find("@group.calendar.google.com"), std::string::npos);
    EXPECT_EQ(cal.Flocation, "AG1");
    // The create request carries the Rome time zone, the table as location and the agenda name as
    // summary.
    EXPECT_EQ(json::parse(google->requests().back().body),
              json({{"timeZone", "Europe/Rome"}, {"location", "AG1"}, {"summary", "Studio"}}));
    // The new calendar's id is written as the agenda's Googleid setting.
    EXPECT_EQ(e->agendaSettings().LeggiChiave("Studio", "Googleid", ""), cal.Fid);
    // After binding, the one row that was linked as old-link has a null ENTRYID.
    EXPECT_EQ(test::countRows(*rows, "select * from AG1 where ENTRYID is null"), 1);
    EXPECT_EQ(test::countRows(*rows, "select * from LOG_GOOGLE"), 0);  // table exists now
    // The engine is released before the database object goes out of scope.
    e.reset();
}

TEST_F(GoogleSideTest, QueriesOfEachKindOfRead) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    const std::string path = "/calendar/v3/calendars/" + cal + "/events?";
    TCalendar& c = calendarOn(cal);

    // Four reads follow, each with a different window: one with no sync token, one with
    // forceOralegale set and the token cleared, a first sync, and a read from a given date.
    window.lastSync = DateTime::nowUtc().addDays(-1);
    read();  // no token yet
    window.forceOralegale = true;
    c.setNextSyncToken("");
    read();  // nothing asked for but single events
    window.forceOralegale = false;
    window.firstSync = true;
    window.lastSync = DateTime::nowUtc().addDays(-30);
    read();  // not earlier than today minus 7 days
    window.firstSync = false;
    read("20/05/2024");
    // This is fixedNow's date less seven days, written to the second; the query appends .000z to
    // it.
    const std::string floor =
        formatDateTime("yyyy-MM-dd'T'HH:mm:ss", fixedNow.datePart().addDays(-7), FormatoIso());
    // Every read asks for occurrences of recurring events rather than series.
    const std::string single = path + "singleEvents=true";
    // Only the first read asks for deleted events, the reads with a time floor ask not to, and the
    // forceOralegale read carries neither a floor nor showDeleted.
    const std::vector<std::string> expected = {
        single + "&showDeleted=True",
        single,
        single + "&timeMin=" + floor + ".000z&showDeleted=false",
        single + "&timeMin=2024-05-20T00:00:00.000z&showDeleted=false",
    };
    EXPECT_EQ(eventQueries(), expected);

    const std::string syncToken = c.nextSyncToken();
    ASSERT_FALSE(syncToken.empty());  // every full read ends with a token
    EXPECT_EQ(settings.LeggiChiave(cal, "nextSyncToken", ""), syncToken);  // kept in the settings
    google->clearRequests();
    // With a stored token the read asks only for changes since it, URL-encoding the token and
    // asking for deleted events as well.
    read();
    EXPECT_EQ(eventQueries(),
              std::vector<std::string>{single + "&syncToken=" + net::URLEncode(syncToken) +
                                       "&showDeleted=True"});
}

TEST_F(GoogleSideTest, AcceptanceByUpdateTimeAndSlots) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    // The last sync is at exactly 10:00:00, against updates made 1 ms before it, 900 ms into its
    // second and 1 s after it.
    const DateTime last = DateTime::fromParts({2024, 5, 1, 10, 0, 0, 0});
    google->calendars().putEvent(
        cal, timedEvent("earlier", "2024-05-20T08:00:00+02:00", "2024-05-20T08:30:00+02:00",
                        "2024-05-01T09:59:59.999Z"));
    google->calendars().putEvent(
        cal, timedEvent("same second", "2024-05-20T09:00:00+02:00", "2024-05-20T10:30:00+02:00",
                        "2024-05-01T10:00:00.900Z"));
    google->calendars().putEvent(
        cal, timedEvent("later", "2024-05-20T11:00:00+02:00", "2024-05-20T11:45:00+02:00",
                        "2024-05-01T10:00:01.000Z"));
    TCalendar* c = &calendarOn(cal);
    window.lastSync = last;
    read();
    // The second of the last sync counts: a change made in it is not passed over.
    std::map<std::string, int> slots;
    // Mapping Tempo by summary also shows which events were accepted: "earlier" is absent because
    // its update precedes the last sync's second.
    for (const auto& e : *c) slots[e->summary] = e->Tempo;
    EXPECT_EQ(slots, (std::map<std::string, int>{{"same second", 2}, {"later", 0}}));

    c->Clear();
    // Giving a date skips the comparison with the last sync, so all three events come back.
    read("01/05/2024");  // a read from a date accepts everything it reads
    EXPECT_EQ(c->Count(), 3u);
}

TEST_F(GoogleSideTest, PagesAreReadInOrderAndTheLastTokenKept) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    for (int i = 0; i < 300; ++i)  // two pages of the default 250
        google->calendars().putEvent(
            cal, timedEvent("e" + std::to_string(i), "2024-05-20T09:00:00+02:00",
                            "2024-05-20T09:30:00+02:00", "2024-05-02T10:00:00.000Z"));
    TCalendar& c = calendarOn(cal);
    window.lastSync = DateTime::fromDate(2024, 5, 1);
    // The second query repeats the first with a page token and keeps showDeleted, and the sync
    // token is taken from the last page.
    read();
    EXPECT_EQ(c.Count(), 300u);
    const auto queries = eventQueries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_NE(queries[1].find("?singleEvents=true&pageToken="), std::string::npos);
    EXPECT_NE(queries[1].find("&showDeleted=True"), std::string::npos);
    EXPECT_FALSE(c.nextSyncToken().empty());
}

TEST_F(GoogleSideTest, AnExpiredTokenIsDroppedAndTheCalendarReadAgainAtOnce) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    TCalendar& c = calendarOn(cal);
    window.lastSync = DateTime::nowUtc().addDays(-1);
    // The first full read stores a sync token, and Clear empties the events while the token stays
    // for the next read.
    read();
    ASSERT_FALSE(c.nextSyncToken().empty());
    c.Clear();

    // The fake server now answers the stored token with 410, and an event updated now is added
    // after the first read.
    google->calendars().expireSyncTokens(cal);
    google->calendars().putEvent(
        cal, timedEvent(
                 "made meanwhile", "2024-05-20T09:00:00+02:00", "2024-05-20T09:30:00+02:00",
                 formatDateTime("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'", DateTime::nowUtc(), FormatoIso())));
    // The 410 is logged, but the read still succeeds because the token is dropped and the calendar
    // is read again in full within the same call.
    EXPECT_TRUE(read());
    EXPECT_NE(log().find("Errore nella lettura degli eventi del calendario " + cal + ": HTTP 410"),
              std::string::npos)
        << log();
    ASSERT_EQ(c.Count(), 1u);  // the change made while the token was expiring is not lost
    EXPECT_EQ(c.Item(0)->summary, "made meanwhile");
    const auto queries = eventQueries();
    // The three queries are the first full read, the syncToken read that met 410, and the full
    // re-read without a token.
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[2].find("syncToken="), std::string::npos) << queries[2];
    EXPECT_FALSE(c.nextSyncToken().empty());  // the full read ends with a new token
    EXPECT_EQ(settings.LeggiChiave(cal, "nextSyncToken", ""), c.nextSyncToken());
}

TEST_F(GoogleSideTest, PagesThatNeverEndFailTheRead) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    TCalendar& c = calendarOn(cal);
    c.setNextSyncToken("T1");
    fakegoogle::Fault f;
    f.pathPrefix = "/calendar/v3/calendars/";
    f.status = 200;
    // The fault serves up to three answers, each naming page "same" again.
    f.count = 3;
    f.body = R"({"items":[],"nextPageToken":"same"})";
    google->injectFault(f);
    // Seeing a page token repeated, the reader stops after two requests and fails. It leaves T1 in
    // place and logs that the pages never end.
    EXPECT_FALSE(read());
    EXPECT_EQ(eventQueries().size(), 2u);  // the second page named the same page again
    EXPECT_EQ(c.nextSyncToken(), "T1");
    EXPECT_NE(log().find("le pagine non finiscono"), std::string::npos);
}

TEST_F(GoogleSideTest, UnreadableItemsNeverEndTheRead) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    fakegoogle::Fault f;
    f.pathPrefix = "/calendar/v3/calendars/";
    f.status = 200;
    // The cancelled item needs no times. The items with an unreadable update time and an
    // unreadable end are skipped and logged by id, and ok1 has no end at all yet is kept.
    f.body = R"({"items":[{"id":"gone1","status":"cancelled"},
                          {"id":"bad1","status":"confirmed","updated":"yesterday"},
                          {"id":"bad2","status":"confirmed","updated":"2030-01-01T00:00:00.000Z",
                           "start":{"dateTime":"2024-05-20T09:00:00+02:00"},
                           "end":{"dateTime":"later"}},
                          {"id":"ok1","status":"confirmed","updated":"2030-01-01T00:00:00.000Z",
                           "start":{"dateTime":"2024-05-20T09:00:00+02:00"}}],
               "nextSyncToken":"T2"})";
    google->injectFault(f);
    TCalendar* c = &calendarOn(cal);
    c->setNextSyncToken("T1");
    // lastSync is set to now while every readable item is updated in 2030, so each passes the
    // update-time check.
    window.lastSync = DateTime::nowUtc();
    EXPECT_TRUE(read());
    ASSERT_EQ(c->Count(), 2u);
    EXPECT_EQ(c->Item(0)->id, "gone1");
    EXPECT_EQ(c->Item(1)->id, "ok1");
    EXPECT_NE(log().find("bad1"), std::string::npos);
    EXPECT_NE(log().find("bad2"), std::string::npos);
    // The answer's token replaces T1 even though two items were skipped.
    EXPECT_EQ(c->nextSyncToken(), "T2");
}

TEST_F(GoogleSideTest, FreshSyncToken) {
    const std::string cal = google->calendars().addCalendar(test::kAccount, "Studio");
    TCalendar& c = calendarOn(cal);
    // An empty string means success: the calendar gets a new token, asked for with updatedMin at
    // fixedNow.
    EXPECT_EQ(reader().richiediNuovoSyncToken(c), "");
    EXPECT_FALSE(c.nextSyncToken().empty());
    const std::string expected =
        "updatedMin=" + formatDateTime("yyyy-MM-dd'T'HH:mm:ss", fixedNow, FormatoIso()) + ".000z";
    EXPECT_NE(eventQueries().back().find(expected), std::string::npos) << eventQueries().back();

    token = "expired";
    // With an expired token the method returns its error text instead of a token.
    EXPECT_EQ(reader().richiediNuovoSyncToken(c), "Errore in richiediNuovoSyncToken");
}

}  // namespace
}  // namespace ovag
