// Google's recurring events in the agenda: every occurrence in range is an appointment of its
// own, linked to the occurrence's id. A change here touches that occurrence only; Google's
// changes to occurrences and to whole series arrive; open-ended series are kept up to the
// horizon as the days pass; and an agenda that linked a row to a series' own id is mended
// without a request to Google.
#include "RecurringWorld.h"
#include "settings/ServiceIni.h"
#include "sync/AgendaSettings.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Appt;
using test::Engine;

constexpr int kNine = 9 * 60, kTen = 10 * 60, kEleven = 11 * 60;

class RecurringEventsTest : public test::RecurringWorld,
                            public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(GetParam());
        createWorld(GetParam());
    }
};

// A weekly series of four, one occurrence changed on its own on Google: four rows, each at
// its own date, linked to its occurrence's id, the changed one as changed.
TEST_P(RecurringEventsTest, EveryOccurrenceIsARowLinkedToItsOwnId) {
    const std::string s = googleSeries("Riunione", kNine, "FREQ=WEEKLY;COUNT=4");
    googlePatch(occurrence(s, 7), json{{"summary", "Riunione con il primario"}});
    nextPass();
    EXPECT_EQ(agenda(), (std::vector<Appt>{{0, kNine, "Riunione", occurrence(s, 0)},
                                           {7, kNine, "Riunione con il primario", occurrence(s, 7)},
                                           {14, kNine, "Riunione", occurrence(s, 14)},
                                           {21, kNine, "Riunione", occurrence(s, 21)}}))
        << log();
    EXPECT_EQ(writes(), 0);
    expectQuietPass();
}

// An edit, a move and a deletion of three occurrences' rows: each reaches its occurrence only;
// the series keeps its title and its other occurrences.
TEST_P(RecurringEventsTest, ALocalChangeTouchesThatOccurrenceOnly) {
    const std::string s = googleSeries("Riunione", kNine, "FREQ=WEEKLY;COUNT=4");
    nextPass();
    hostEditOn(7, kNine, "Riunione con Bianchi");
    hostEditOn(14, kNine, std::nullopt, kTen);
    hostDeleteOn(21, kNine);
    nextPass();
    EXPECT_EQ(writesToSeries(s), 0) << log();
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 2);
    EXPECT_EQ(requestsTo("DELETE", "/events/"), 1);
    EXPECT_EQ(onGoogle(), (std::vector<Appt>{{0, kNine, "Riunione", occurrence(s, 0)},
                                             {7, kNine, "Riunione con Bianchi", occurrence(s, 7)},
                                             {14, kTen, "Riunione", occurrence(s, 14)}}));
    EXPECT_EQ(google->calendars().event(calendarId, s)->value("summary", ""), "Riunione");
    EXPECT_EQ(lastSummary.conflicts, 0);
    expectQuietPass();
}

// A phone changes one occurrence, moves another and cancels a third: their rows follow, the
// others stay.
TEST_P(RecurringEventsTest, GooglesChangesToOccurrencesReachTheirRows) {
    const std::string s = googleSeries("Riunione", kNine, "FREQ=WEEKLY;COUNT=5");
    nextPass();
    googlePatch(occurrence(s, 7), json{{"summary", "Solo questa"}});
    googlePatch(occurrence(s, 14), timesAt(14, kEleven));
    googleDelete(occurrence(s, 21));
    nextPass();
    EXPECT_EQ(agenda(), (std::vector<Appt>{{0, kNine, "Riunione", occurrence(s, 0)},
                                           {7, kNine, "Solo questa", occurrence(s, 7)},
                                           {14, kEleven, "Riunione", occurrence(s, 14)},
                                           {28, kNine, "Riunione", occurrence(s, 28)}}))
        << log();
    EXPECT_EQ(writes(), 0);
    expectQuietPass();
}

// The whole series renamed, then ended earlier, then split ("this and following" at a new
// time), then deleted: the rows follow each step, and an occurrence changed on its own keeps
// its own title.
TEST_P(RecurringEventsTest, WholeSeriesChangesReachEveryRow) {
    const std::string s = googleSeries("Riunione", kNine, "FREQ=WEEKLY;COUNT=6");
    googlePatch(occurrence(s, 7), json{{"summary", "Propria"}});
    nextPass();
    ASSERT_EQ(agenda().size(), 6u) << log();

    googlePatch(s, json{{"summary", "Riunione di reparto"}});
    nextPass();
    std::vector<Appt> rows = agenda();
    ASSERT_EQ(rows.size(), 6u);
    for (const Appt& a : rows)
        EXPECT_EQ(a.text, a.dayOffset == 7 ? "Propria" : "Riunione di reparto") << a.dayOffset;

    googlePatch(s, json{{"recurrence", {"RRULE:FREQ=WEEKLY;UNTIL=" + untilEndOf(21)}}});
    nextPass();
    EXPECT_EQ(agenda().size(), 4u) << log();
    EXPECT_EQ(agenda(), onGoogle());

    // This and the following from the third on: the old series ends on the second, a new one
    // takes over at ten.
    googlePatch(s, json{{"recurrence", {"RRULE:FREQ=WEEKLY;UNTIL=" + untilEndOf(7)}}});
    const std::string split = googleSeries("Riunione delle dieci", kTen, "FREQ=WEEKLY;COUNT=3", 14);
    nextPass();
    EXPECT_EQ(agenda(),
              (std::vector<Appt>{{0, kNine, "Riunione di reparto", occurrence(s, 0)},
                                 {7, kNine, "Propria", occurrence(s, 7)},
                                 {14, kTen, "Riunione delle dieci", occurrence(split, 14, kTen)},
                                 {21, kTen, "Riunione delle dieci", occurrence(split, 21, kTen)},
                                 {28, kTen, "Riunione delle dieci", occurrence(split, 28, kTen)}}))
        << log();

    googleDelete(s);
    googleDelete(split);
    nextPass();
    EXPECT_EQ(agenda(), std::vector<Appt>{}) << log();
    EXPECT_EQ(writes(), 0);
    expectQuietPass();
}

// A series without an end: rows up to the horizon only; two weeks later the occurrences that
// came inside it are there, read with one request, with nothing changed on Google.
TEST_P(RecurringEventsTest, AnOpenEndedSeriesGrowsWithTheHorizon) {
    serviceIni(dir.dir()).write("Google", "RecurrenceHorizonDays", "30");
    const std::string s = googleSeries("Turno", kNine, "FREQ=WEEKLY");
    nextPass();
    // The test day is three days ahead: +3, +10, +17, +24 are before today + 30.
    ASSERT_EQ(agenda().size(), 4u) << log();
    EXPECT_EQ(agenda().back().id, occurrence(s, 21));

    fixedNow = fixedNow.addDays(14);
    nextPass();
    EXPECT_EQ(agenda().size(), 6u) << log();
    EXPECT_EQ(agenda().back().id, occurrence(s, 35));
    EXPECT_EQ(requestsTo("GET", "timeMax="), 1);
    EXPECT_EQ(writes(), 0);

    nextPass();
    EXPECT_EQ(requestsTo("GET", "timeMax="), 0);
    EXPECT_EQ(lastSummary.writtenLocally, 0);
}

// An all-day series has no time of day: as an all-day event, not written and counted.
TEST_P(RecurringEventsTest, AnAllDaySeriesIsCountedNotWritten) {
    const auto date = [&](int offset) {
        return formatDateTime("yyyy-MM-dd", day.addDays(offset), FormatoIso());
    };
    google->calendars().insertEvent(test::kAccount, calendarId,
                                    json{{"summary", "Ferie"},
                                         {"start", {{"date", date(0)}}},
                                         {"end", {{"date", date(1)}}},
                                         {"recurrence", {"RRULE:FREQ=DAILY;COUNT=3"}}});
    nextPass();
    EXPECT_EQ(agenda(), std::vector<Appt>{});
    EXPECT_EQ(lastSummary.skipped, 3) << lastSummary.text();
}

// An agenda served before occurrences were read holds a row linked to a series' own id, and a
// logged deletion of another series' row. The first pass links the row to its occurrence and
// adds the others; nothing is sent to Google, no series is cancelled there.
TEST_P(RecurringEventsTest, AnUpgradedAgendaLinksSeriesRowsToTheirOccurrences) {
    nextPass();  // the installation as it ran: trigger, state, last sync, token
    const std::string a = googleSeries("Riunione", kNine, "FREQ=WEEKLY;COUNT=3");
    const std::string b = googleSeries("Corso", kTen, "FREQ=WEEKLY;COUNT=3");
    const auto linkedRow = [&](int minute, const std::string& text, const std::string& id) {
        test::Appointment r;
        r.data = day;
        r.ora = timeAt(minute);
        r.appunt = text;
        r.tempo = 1;
        r.entryId = id;
        r.lastModification = DateTime::nowUtc().addSeconds(-3600);
        test::insertAppointment(*db, "AG1", r, columnKey());
    };
    linkedRow(kNine, "Riunione", a);
    linkedRow(kTen, "Corso", b);
    hostDeleteOn(0, kTen);  // logged for the series' id
    // The settings as such a pass left them: the token of a read of series and events, and
    // no record of occurrences read.
    const std::string seriesToken =
        google->calendars().listEvents(test::kAccount, calendarId, {})["nextSyncToken"];
    db::Query settingsRow(*db, "select IMPOSTAZIONI from IMPOSTAZIONI");
    settingsRow.open();
    AgendaSettings settings;
    settings.load(settingsRow.text("IMPOSTAZIONI"));
    settings.ScriviChiave(calendarId, seriesToken, "nextSyncToken");
    settings.ScriviChiave(calendarId, "", "OccorrenzeFino");
    db::Query store(*db, "update IMPOSTAZIONI set IMPOSTAZIONI = :T");
    store.setText("T", settings.text());
    store.execSql();

    nextPass();
    EXPECT_EQ(writes(), 0) << log();
    EXPECT_EQ(agenda(), (std::vector<Appt>{{0, kNine, "Riunione", occurrence(a, 0)},
                                           {0, kTen, "Corso", occurrence(b, 0, kTen)},
                                           {7, kNine, "Riunione", occurrence(a, 7)},
                                           {7, kTen, "Corso", occurrence(b, 7, kTen)},
                                           {14, kNine, "Riunione", occurrence(a, 14)},
                                           {14, kTen, "Corso", occurrence(b, 14, kTen)}}))
        << log();
    EXPECT_EQ(agenda(), onGoogle());
    EXPECT_EQ(lastSummary.conflicts, 0);
    expectQuietPass();
}

INSTANTIATE_TEST_SUITE_P(Engines, RecurringEventsTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

}  // namespace
}  // namespace ovag
