// The Google trash dialog against the fake Google: the date range it searches, the pages of a
// search, and restoring ticked events (Google's refusals and a lost connection included).
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>

#include "DeskTestSupport.h"
#include "sync/EngineFixture.h"
#include "sync/GoogleTrash.h"
#include "ui/CestinoGoogleDlg.h"

namespace ovag::test {
namespace {

// Turns a local time into UTC text with no zone suffix; callers add "Z" for events, or ".000z" to
// match what the dialog sends.
std::string utcText(DateTime local) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", LocalToUTC(local), FormatoIso());
}

// Today is fixed, so each expected range is independent of the real date.
TEST(TrashSearchRange, StartsAWeekBackAtMostAndEndsAfterItsStart) {
    const DateTime today = DateTime::fromDate(2026, 12, 13);
    struct Case {
        const char* what;
        DateTime start, end, wantStart, wantEnd;
    } cases[] = {
        {"the default week", today, today.addDays(7), today, today.addDays(7)},
        {"30 days back: from a week back, at midnight", today.addDays(-30).addMinutes(600),
         today.addDays(7), today.addDays(-7), today.addDays(7)},
        {"an end before the start: one day", today.addDays(2), today, today.addDays(2),
         today.addDays(3)},
    };
    // Case two: a start 30 days back at 10:00 is moved to midnight a week back. Case three: an end
    // two days before the start becomes the start plus one day.
    for (const Case& c : cases) {
        const TrashRange r = trashSearchRange(c.start, c.end, today);
        EXPECT_EQ(r.start, c.wantStart) << c.what;
        EXPECT_EQ(r.end, c.wantEnd) << c.what;
    }
}

class TrashDialogTest : public EngineFixture {
  protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Stores the access tokens the fixture's Google calls rely on.
        storeTokens(10);
        calendarId = google->calendars().addCalendar(kAccount, "Studio");
        // Keeps the environment and config that open() hands to each GoogleTrash.
        env = environment();
        config = googleConfig();
    }
    void TearDown() override {
        // The dialog is destroyed first, while the fixture it was built from still exists.
        dialog.reset();
        EngineFixture::TearDown();
    }

    // An event of the calendar starting `daysAhead` days from today at 10:00, local time.
    void event(const std::string& id, int daysAhead, bool cancelled = true) {
        // 600 minutes after midnight is 10:00 local time.
        const DateTime start = DateTime::today().addDays(daysAhead).addMinutes(600);
        google->calendars().putEvent(
            calendarId, {{"id", id},
                         {"status", cancelled ? "cancelled" : "confirmed"},
                         {"summary", "App " + id},
                         {"start", {{"dateTime", utcText(start) + "Z"}}},
                         {"end", {{"dateTime", utcText(start.addMinutes(30)) + "Z"}}}});
    }
    // The dialog, shown: it searches at once.
    ui::TDlgCestinoGoogle& open() {
        // The dialog owns its GoogleTrash, and its messages and questions go to `messages`.
        dialog = std::make_unique<ui::TDlgCestinoGoogle>(
            std::make_unique<GoogleTrash>(env, config, calendarId, google->accessToken()), 15,
            messages.port());
        dialog->show();
        return *dialog;
    }
    // Finds a row by the event id in its kId column, or -1 when no row has it.
    int rowOf(const std::string& id) const {
        for (int r = 0; r < dialog->dxMemData1->rowCount(); ++r)
            if (dialog->dxMemData1->item(r, ui::TDlgCestinoGoogle::kId)->text().toStdString() == id)
                return r;
        return -1;
    }
    // Only GET requests to an events list count as searches; restores are PATCH requests and are
    // excluded.
    std::vector<fakegoogle::LoggedRequest> searches() const {
        std::vector<fakegoogle::LoggedRequest> out;
        for (const auto& r : google->requests())
            if (r.method == "GET" && r.path.ends_with("/events")) out.push_back(r);
        return out;
    }
    std::string statusOf(const std::string& id) {
        // Returns "" when the event is absent or has no status.
        return google->calendars()
            .event(calendarId, id)
            .value_or(nlohmann::json::object())
            .value("status", "");
    }

    std::string calendarId;
    EngineEnvironment env;
    GoogleConfig config;
    RecordedMessages messages;
    std::unique_ptr<ui::TDlgCestinoGoogle> dialog;
};

// 510 cancelled events spread over days 0 to 6 fill three pages: 250, 250, then 10.
TEST_F(TrashDialogTest, ListsTheCancelledEventsOfEveryPageOfTheWeek) {
    // Google answers 250 events a page: three pages.
    for (int i = 0; i < 510; ++i) event("c" + std::to_string(10000 + i), i % 7);
    // A confirmed event and one ten days ahead must both stay out of the list.
    event("live01", 1, false);
    event("later1", 10);  // after the week
    auto& d = open();
    EXPECT_EQ(d.dxMemData1->rowCount(), 510);
    EXPECT_EQ(rowOf("live01"), -1);
    EXPECT_EQ(rowOf("later1"), -1);
    EXPECT_TRUE(d.Button2->isEnabled());
    const auto pages = searches();
    ASSERT_EQ(pages.size(), 3u);
    // Every page after the first carries the page token Google returned.
    EXPECT_EQ(pages[1].param("pageToken").empty(), false);
    // Today at midnight to a week later, the office's times sent as UTC.
    EXPECT_EQ(pages[0].param("timeMin"), utcText(DateTime::today()) + ".000z");
    EXPECT_EQ(pages[0].param("timeMax"), utcText(DateTime::today().addDays(7)) + ".000z");
    // showDeleted must be set, or the search would not return cancelled events.
    EXPECT_EQ(pages[0].param("showDeleted"), "true");
}

// What a person reads: the event's start and end as the tool writes dates and times (this
// computer's wall clock), whole column headers, and which calendar the list is from.
TEST_F(TrashDialogTest, ShowsTimesAsTheToolWritesThemAndNamesTheCalendar) {
    // The row is added directly with addRow, without a search, to check its formatting alone.
    auto& d = open();
    auto e = std::make_unique<TEvent>();
    e->id = "c10001";
    e->summary = "Rossi Mario - controllo";
    // 10:00 at +01:00 is 09:00 UTC; shown on Rome's clock it is 10:00 again.
    e->startdateTime = "2026-12-16T10:00:00+01:00";  // 09:00 UTC
    // 09:30 UTC is shown as 10:30 in Rome.
    e->enddateTime = "2026-12-16T09:30:00Z";
    d.addRow(std::move(e));
    QApplication::processEvents();  // the columns fit the rows once they are in
    ASSERT_EQ(d.dxMemData1->rowCount(), 1);
    const auto shown = [&](int column) {
        return d.dxMemData1->item(0, column)->text().toStdString();
    };
    EXPECT_EQ(shown(ui::TDlgCestinoGoogle::kDescrizione), "Rossi Mario - controllo");
    EXPECT_EQ(shown(ui::TDlgCestinoGoogle::kInizio), "16/12/2026 10:00");  // Rome, as set
    EXPECT_EQ(shown(ui::TDlgCestinoGoogle::kFine), "16/12/2026 10:30");
    EXPECT_EQ(d.windowTitle().toStdString(), "Cestino Google: " + calendarId + " - OVAgGoogle");
    const QHeaderView* header = d.cxGrid1->horizontalHeader();
    const QFontMetrics metrics(header->font());
    // Each of these columns must be at least as wide as both its header text and its cell text.
    for (int c : {ui::TDlgCestinoGoogle::kChecked, ui::TDlgCestinoGoogle::kInizio,
                  ui::TDlgCestinoGoogle::kFine}) {
        const QString text = d.dxMemData1->headerData(c, Qt::Horizontal).toString();
        EXPECT_GE(header->sectionSize(c), metrics.horizontalAdvance(text)) << text.toStdString();
        EXPECT_GE(header->sectionSize(c), metrics.horizontalAdvance(
                                              d.dxMemData1->item(0, c)->text()));
    }
    // Given an agenda name, the title shows that name instead of the calendar id.
    ui::TDlgCestinoGoogle named(nullptr, 15, messages.port(), nullptr, "Studio");
    EXPECT_EQ(named.windowTitle().toStdString(), "Cestino Google: Studio - OVAgGoogle");
}

TEST_F(TrashDialogTest, ASearchWithoutEntriesKeepsTheRowsAndAnEarlyStartIsAWeekBack) {
    event("c10001", 1);
    event("c10002", 2);
    auto& d = open();
    ASSERT_EQ(d.dxMemData1->rowCount(), 2);
    // A start 30 days back is clamped to a week back; an end 20 days back falls before that start.
    d.DateTimePicker1->setDate(QDate::currentDate().addDays(-30));
    d.DateTimePicker2->setDate(QDate::currentDate().addDays(-20));
    // Clearing the log leaves only the search made by Button3.
    google->clearRequests();
    d.Button3->click();
    // Nothing in that range: the rows of the last search stay, and so does the button.
    EXPECT_EQ(d.dxMemData1->rowCount(), 2);
    EXPECT_TRUE(d.Button2->isEnabled());
    const auto pages = searches();
    ASSERT_EQ(pages.size(), 1u);
    const DateTime weekBack = DateTime::today().addDays(-7);
    EXPECT_EQ(pages[0].param("timeMin"), utcText(weekBack) + ".000z");
    // The end (20 days back) was before the start: one day from the start.
    EXPECT_EQ(pages[0].param("timeMax"), utcText(weekBack.addDays(1)) + ".000z");
}

// The only event is confirmed, so the trash is empty and restoring stays disabled.
TEST_F(TrashDialogTest, AnEmptyTrashLeavesRestoreDisabled) {
    event("live01", 1, false);
    auto& d = open();
    EXPECT_EQ(d.dxMemData1->rowCount(), 0);
    EXPECT_FALSE(d.Button2->isEnabled());
}

// Three cancelled events; c10001 and c10003 are ticked, and Google is made to refuse the PATCH for
// c10001 only.
TEST_F(TrashDialogTest, RestoresTheTickedEventsAndKeepsTheOneGoogleRefusedTicked) {
    event("c10001", 1);
    event("c10002", 2);
    event("c10003", 3);
    auto& d = open();
    d.setRowChecked(rowOf("c10001"), true);
    d.setRowChecked(rowOf("c10003"), true);
    google->injectFault({.method = "PATCH",
                         .pathPrefix = "/calendar/v3/calendars/" + calendarId + "/events/c10001",
                         .status = 400});
    d.Button2->click();

    // One confirmation question for all ticked rows, not one per event.
    EXPECT_EQ(messages.asked,
              std::vector<std::string>{"Ripristinare gli appuntamenti selezionati?"});
    // The restored event leaves the list, the refused one stays ticked, and the unticked one is
    // left alone.
    EXPECT_EQ(statusOf("c10003"), "confirmed");
    EXPECT_EQ(statusOf("c10001"), "cancelled");
    EXPECT_EQ(rowOf("c10003"), -1);
    ASSERT_GE(rowOf("c10001"), 0);
    EXPECT_TRUE(d.rowChecked(rowOf("c10001")));
    EXPECT_FALSE(d.rowChecked(rowOf("c10002")));
    EXPECT_NE(log().find("Err Mod in Google: "), std::string::npos);
    // A single notice follows, even though one restore failed.
    EXPECT_EQ(messages.shown,
              std::vector<std::string>{"Gli appuntamenti ripristinati saranno visibili in "
                                       "Orvanta dalla prossima sincronia"});
}

// An occurrence of a recurring series cancelled on its own is in the trash as itself, and
// restoring it brings back that occurrence only.
TEST_F(TrashDialogTest, ACancelledOccurrenceIsRestoredOnItsOwn) {
    // A daily series of three occurrences starting tomorrow at 10:00 in Rome; deleting the middle
    // occurrence cancels it alone.
    const DateTime start = DateTime::today().addDays(1).addMinutes(600);
    const std::string series = google->calendars().insertEvent(
        kAccount, calendarId,
        {{"summary", "Riunione"},
         {"start", {{"dateTime", utcText(start) + "Z"}, {"timeZone", "Europe/Rome"}}},
         {"end", {{"dateTime", utcText(start.addMinutes(30)) + "Z"}, {"timeZone", "Europe/Rome"}}},
         {"recurrence", {"RRULE:FREQ=DAILY;COUNT=3"}}})["id"];
    std::vector<std::string> occurrences;
    for (const auto& e : google->calendars().singleEvents(calendarId))
        occurrences.push_back(e["id"]);
    ASSERT_EQ(occurrences.size(), 3u);
    google->calendars().deleteEvent(kAccount, calendarId, occurrences[1]);
    auto& d = open();
    // Only the cancelled occurrence is in the trash; the series and the other two occurrences are
    // not.
    ASSERT_EQ(d.dxMemData1->rowCount(), 1);
    ASSERT_GE(rowOf(occurrences[1]), 0);
    d.setRowChecked(rowOf(occurrences[1]), true);
    d.Button2->click();
    EXPECT_EQ(d.dxMemData1->rowCount(), 0) << log();
    // Restoring brings the expansion back to three occurrences, and the series stays confirmed.
    EXPECT_EQ(google->calendars().singleEvents(calendarId).size(), 3u);
    EXPECT_EQ(google->calendars().instance(calendarId, series)->value("status", ""), "confirmed");
}

// With nothing ticked, the dialog still asks and shows a message but sends no PATCH.
TEST_F(TrashDialogTest, RestoreWithNothingTickedAsksSendsNothingAndSaysSo) {
    event("c10001", 1);
    auto& d = open();
    d.Button2->click();
    EXPECT_EQ(messages.asked.size(), 1u);
    EXPECT_EQ(requestsTo("PATCH", "/events"), 0);
    EXPECT_EQ(messages.shown.size(), 1u);
    // Answered No: nothing at all.
    d.setRowChecked(0, true);
    // Answering No after ticking a row sends nothing and shows no further message.
    messages.answer = false;
    d.Button2->click();
    EXPECT_EQ(requestsTo("PATCH", "/events"), 0);
    EXPECT_EQ(messages.shown.size(), 1u);
}

TEST_F(TrashDialogTest, RestoreEndsAtOnceWhenGoogleCannotBeReached) {
    event("c10001", 1);
    event("c10002", 2);
    auto& d = open();
    d.setRowChecked(0, true);
    d.setRowChecked(1, true);
    // Up to 100 PATCH requests lose their connection, more than this restore can make.
    google->injectFault({.method = "PATCH", .count = 100, .dropConnection = true});
    d.Button2->click();
    // Both rows stay, and no notice is shown, because the restore stops at the first failure.
    EXPECT_EQ(d.dxMemData1->rowCount(), 2);
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_NE(log().find("Err Mod in Google: "), std::string::npos);
    // Only the first row's event was sent: the second never was.
    const std::string second =
        d.dxMemData1->item(1, ui::TDlgCestinoGoogle::kId)->text().toStdString();
    // Any PATCH sent must not target the second row's event.
    for (const auto& r : google->requests()) {
        if (r.method == "PATCH") {
            EXPECT_FALSE(r.path.ends_with(second));
        }
    }
}

}  // namespace
}  // namespace ovag::test
