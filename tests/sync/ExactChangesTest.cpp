// What changed since the last pass is what differs from the state both sides last agreed on,
// whatever the clocks that stamped it: workstations slow or fast, the echoes of this system's
// own writes, titles longer than the agenda keeps, rows gone without a trace in the deletion
// log, a database restored from a backup, and an installation that kept no state before.
#include "TwoSidedWorld.h"
#include "sync/SyncState.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Engine;

constexpr int kNine = 9 * 60, kTen = 10 * 60, kEleven = 11 * 60;

class ExactChangesTest : public test::TwoSidedWorld, public ::testing::WithParamInterface<Engine> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(GetParam());
        createWorld(GetParam());
    }
    // One appointment made here and one on Google, both synced.
    void syncedPair() {
        hostInsert(kNine, "#1 visita", "", 0);
        googleInsert("#2 controllo", "", kTen);
        nextPass();
        ASSERT_EQ(localSeen().size(), 2u) << log();
        ASSERT_EQ(googleSeen().size(), 2u) << log();
        // The workstation connects again after the pass made the triggers: from here on the
        // change marks decide which passes visit the rows, on Firebird too.
        db = database->connect();
    }
    std::string titleOnGoogle(const std::string& tag) {
        for (const json& e : googleEvents())
            if (e.value("summary", "").starts_with(tag) && e.value("status", "") != "cancelled")
                return e["summary"];
        return "<none>";
    }
    // The workstation changes the row at nine and stamps it with the very time kept for it,
    // as an edit made while a pass ran may be: a change no pass reads.
    void editUnread(const std::string& text, const std::optional<std::string>& note) {
        db::Query kept(*db, std::string("select ROWTIME from ") + SyncState::kTable +
                                " where ENTRYID = :E");
        kept.setText("E", googleIdOf("#1"));
        kept.open();
        db::Query edit(*db, "update AG1 set APPUNT = " + appuntValue() +
                                (note ? ", NOTE = :N" : "") +
                                ", LASTMODIFICATIONTIME = :LMT where ORA = :ORA");
        edit.setText("T", text);
        if (!db->isFirebird()) edit.setText("K", columnKey());
        if (note) edit.setText("N", *note);
        edit.setDateTime("LMT", kept.dateTime("ROWTIME"));
        edit.setTime("ORA", timeAt(kNine));
        edit.execSql();
    }
    std::string textInAgenda(int minute) {
        for (const Seen& s : localSeen())
            if (s.minute == minute) return s.text;
        return "<none>";
    }
};

// Edits on a workstation two minutes, ten minutes or two days slow (stamped before the last
// pass began) and on one ten minutes fast: each reaches Google once, and what comes back from
// Google (the echo of that write) leaves the agenda's change in place.
TEST_P(ExactChangesTest, AnEditArrivesOnceWhateverTheWorkstationsClock) {
    syncedPair();
    for (const double clock : {-120.0, -600.0, -2 * 86400.0, 600.0}) {
        SCOPED_TRACE(clock);
        const std::string text = "#1 visita " + std::to_string(static_cast<int>(clock));
        hostUpdate(kNine, text, std::nullopt, std::nullopt, clock);
        nextPass();
        EXPECT_EQ(requestsTo("PATCH", "/events/"), 1) << log();
        EXPECT_EQ(titleOnGoogle("#1"), text);
        nextPass();  // the echo of the patch
        nextPass();
        EXPECT_EQ(writes(), 0) << "sent again";
        EXPECT_EQ(textInAgenda(kNine), text);
        EXPECT_EQ(lastSummary.conflicts, 0);
    }
}

// A row stamped ten minutes in the future is not read again pass after pass; a phone's
// change made meanwhile is a change of Google's, written into the agenda, not undone.
TEST_P(ExactChangesTest, AFastWorkstationsStampDoesNotUndoAGoogleChangeMadeLater) {
    syncedPair();
    hostUpdate(kNine, "#1 futuro", std::nullopt, std::nullopt, 600);
    nextPass();
    googlePatch(googleIdOf("#1"), json{{"summary", "#1 dal telefono"}});
    nextPass();
    EXPECT_EQ(textInAgenda(kNine), "#1 dal telefono") << log();
    EXPECT_EQ(titleOnGoogle("#1"), "#1 dal telefono");
    EXPECT_EQ(requestsTo("PATCH", "/events/"), 0);
    EXPECT_EQ(lastSummary.conflicts, 0);
}

// Deleting here an appointment pushed in the last pass, or editing one pulled in it: Google's
// echo of the pass's own write is no change of Google's, so no conflict.
TEST_P(ExactChangesTest, EchoesOfPushesAndPullsAreNeitherConflictsNorWrites) {
    syncedPair();
    hostDelete(kNine);
    hostUpdate(kTen, "#2 controllo spostato", std::nullopt, kEleven, -45);
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 0) << lastSummary.text();
    EXPECT_TRUE(journaled.empty());
    EXPECT_EQ(lastSummary.writtenLocally, 0) << lastSummary.text();
    EXPECT_EQ(googleSeen(), (std::vector<Seen>{{"#2 controllo spostato", "", kEleven}}));
    EXPECT_EQ(localSeen(), googleSeen());
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 0);
    EXPECT_EQ(lastSummary.writtenLocally + lastSummary.sentToGoogle, 0) << lastSummary.text();
}

// Both sides changed the same appointment since the last pass: a real conflict, counted and
// settled for the later change as before.
TEST_P(ExactChangesTest, AChangeOnBothSidesIsStillAConflictSettledForTheLaterOne) {
    syncedPair();
    hostUpdate(kNine, "#1 qui", std::nullopt, std::nullopt, -30);
    googlePatch(googleIdOf("#1"), json{{"summary", "#1 al telefono"}});
    hostUpdate(kTen, "#2 qui, dopo", std::nullopt, std::nullopt, 30);
    googlePatch(googleIdOf("#2"), json{{"summary", "#2 al telefono, prima"}});
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 2) << lastSummary.text();
    ASSERT_EQ(journaled.size(), 2u);
    for (const ConflictRecord& r : journaled)
        EXPECT_EQ(r.agendaWins, r.local.summary.starts_with("#2")) << r.describe();
    EXPECT_EQ(textInAgenda(kNine), "#1 al telefono");
    EXPECT_EQ(titleOnGoogle("#1"), "#1 al telefono");
    EXPECT_EQ(textInAgenda(kTen), "#2 qui, dopo");
    EXPECT_EQ(titleOnGoogle("#2"), "#2 qui, dopo");
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 0);
}

// A row changed where the pass does not see it (here: stamped with the very time kept for it,
// as an edit made while the pass ran may be) and its event changed on Google: a conflict all
// the same, settled for the later change — the row's — which then reaches Google whole.
TEST_P(ExactChangesTest, AChangeThePassDidNotReadStillWinsWhenItIsTheLater) {
    syncedPair();
    // Sent from a fast workstation: what is kept is its stamp, ten minutes ahead of Google's.
    hostUpdate(kNine, "#1 visita veloce", std::nullopt, std::nullopt, 600);
    nextPass();
    editUnread("#1 visita cambiata qui", "nota di qui");
    googlePatch(googleIdOf("#1"), json{{"summary", "#1 dal telefono"}, {"description", "x"}});
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 1) << lastSummary.text();
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_TRUE(journaled[0].agendaWins);
    EXPECT_EQ(journaled[0].local.summary, "#1 visita cambiata qui");
    EXPECT_EQ(journaled[0].google.summary, "#1 dal telefono");
    EXPECT_EQ(textInAgenda(kNine), "#1 visita cambiata qui");
    nextPass();
    const std::vector<Seen> mine{{"#1 visita cambiata qui", "nota di qui", kNine},
                                 {"#2 controllo", "", kTen}};
    EXPECT_EQ(googleSeen(), mine) << log();
    EXPECT_EQ(localSeen(), mine);
    nextPass();
    EXPECT_EQ(writes(), 0);
}

// The same unseen change here, with Google's the later one: Google's version is written, and
// the agenda's is not lost unseen — it is in the conflict journal, to be copied back.
TEST_P(ExactChangesTest, AnUnreadChangeOverwrittenByALaterGoogleOneIsJournalled) {
    syncedPair();
    hostUpdate(kNine, "#1 visita lenta", std::nullopt, std::nullopt, -1200);  // a slow workstation
    nextPass();
    editUnread("#1 visita cambiata qui", std::nullopt);
    googlePatch(googleIdOf("#1"), json{{"summary", "#1 dal telefono"}});
    nextPass();
    EXPECT_EQ(lastSummary.conflicts, 1) << lastSummary.text() << log();
    ASSERT_EQ(journaled.size(), 1u);
    EXPECT_FALSE(journaled[0].agendaWins);
    EXPECT_EQ(journaled[0].local.summary, "#1 visita cambiata qui");
    EXPECT_EQ(journaled[0].google.summary, "#1 dal telefono");
    EXPECT_EQ(textInAgenda(kNine), "#1 dal telefono");
    nextPass();
    EXPECT_EQ(titleOnGoogle("#1"), "#1 dal telefono");
    EXPECT_EQ(writes(), 0);
}

// Each change of the host marks its agenda (on Firebird once no workstation connected before
// the trigger is left), and a pass that finds no mark does not visit the agenda's rows. A
// change the trigger passed over (made with it off, or in a session marked as the service's)
// is read by the first pass of the next day, which visits every row.
TEST_P(ExactChangesTest, AChangeTheTriggerPassedOverArrivesWithTheFirstPassOfTheNextDay) {
    syncedPair();
    nextPass();
    hostUpdate(kTen, "#2 con il trigger", std::nullopt, std::nullopt, 0);
    nextPass();
    EXPECT_EQ(titleOnGoogle("#2"), "#2 con il trigger");
    {
        db::ConnectionParams unmarked = database->params();
        unmarked.serviceSession = true;
        std::unique_ptr<db::Connection> workstation = std::move(db);
        db = std::make_unique<db::Connection>(unmarked);
        db->connect();
        hostUpdate(kNine, "#1 senza segno", std::nullopt, std::nullopt, 0);
        db = std::move(workstation);
    }
    nextPass();
    EXPECT_EQ(titleOnGoogle("#1"), "#1 visita") << "the rows were visited";
    utcClock = [] { return DateTime::nowUtc().addDays(1); };
    pass();
    EXPECT_EQ(titleOnGoogle("#1"), "#1 senza segno") << log();
}

// The agenda keeps 40 characters of a title: moving the appointment or editing its note here
// sends the move or the note, and Google's title stays whole.
TEST_P(ExactChangesTest, AMoveOrANoteEditKeepsALongGoogleTitleWhole) {
    const std::string title = "#3 controllo periodico con radiografia panoramica e pulizia";
    googleInsert(title, "prima nota", kNine);
    nextPass();
    ASSERT_EQ(textInAgenda(kNine), utf8Prefix(title, 40));
    hostUpdate(kNine, std::nullopt, std::nullopt, kEleven, -45);
    nextPass();
    hostUpdate(kEleven, std::nullopt, "seconda nota", std::nullopt, 20);
    nextPass();
    EXPECT_EQ(googleSeen(), (std::vector<Seen>{{title, "seconda nota", kEleven}})) << log();
    EXPECT_EQ(localSeen(), (std::vector<Seen>{{utf8Prefix(title, 40), "seconda nota", kEleven}}));
    // A new text typed here does replace it.
    hostUpdate(kEleven, "#3 solo controllo", std::nullopt, std::nullopt, 0);
    nextPass();
    EXPECT_EQ(titleOnGoogle("#3"), "#3 solo controllo");
}

// What a row keeps of a Google event — a title cut to 40 characters, accents and an emoji, line
// breaks of every kind in the note, a colour written "012", the shared properties — is what
// the kept state says it keeps: the row is no local change, and nothing goes back to Google.
TEST_P(ExactChangesTest, WhatARowKeepsOfAGoogleEventIsNoLocalChange) {
    json e = googleTimes(kNine);
    e["summary"] = "#4 perché 😀 controllo periodico con radiografia panoramica";
    e["description"] = "riga uno\\nriga due\nriga tre\r\nriga quattro";
    e["extendedProperties"] = {{"shared",
                                {{"color", "012"},
                                 {"badge", "B-7"},
                                 {"fileguid", "f-1"},
                                 {"id_web", "w-1"},
                                 {"cod_n", "c-1"},
                                 {"or_n", "o-1"},
                                 {"prenotazione_online", "1"}}}};
    google->calendars().putEvent(calendarId, e);
    googleInsert("#5 breve", "", kTen);
    nextPass();
    ASSERT_EQ(localSeen().size(), 2u) << log();
    nextPass();
    nextPass();
    EXPECT_EQ(writes(), 0) << log();
    EXPECT_EQ(lastSummary.writtenLocally, 0);
    EXPECT_EQ(titleOnGoogle("#4"), e["summary"]);
}

// A linked row gone while the deletion log holds nothing for it (its trigger was dropped):
// a deletion all the same, through the mass-deletion guard like any other.
TEST_P(ExactChangesTest, ALinkedRowGoneWithoutItsLoggedDeletionIsDeletedOnGoogle) {
    syncedPair();
    ASSERT_EQ(test::countRows(*db, std::string("select * from ") + SyncState::kTable), 2);
    hostDelete(kTen);
    db->execute("delete from LOG_GOOGLE");
    nextPass();
    EXPECT_EQ(googleSeen(), (std::vector<Seen>{{"#1 visita", "", kNine}})) << log();
    EXPECT_NE(log().find("LOG_GOOGLE non ne registra la cancellazione"), std::string::npos);
    nextPass();
    EXPECT_EQ(writes(), 0);
}

// A phone cancels an appointment while the front desk books another in the same slot: the
// cancellation deletes the event's own row, not the new booking.
TEST_P(ExactChangesTest, AGoogleCancellationLeavesANewBookingInItsSlot) {
    syncedPair();
    googleDelete(googleIdOf("#2"));
    hostInsert(kTen, "#5 nuovo paziente", "", -45);
    nextPass();
    const std::vector<Seen> left{{"#1 visita", "", kNine}, {"#5 nuovo paziente", "", kTen}};
    EXPECT_EQ(localSeen(), left) << log();
    EXPECT_EQ(googleSeen(), left);
    EXPECT_EQ(test::countRows(*db, "select * from LOG_GOOGLE"), 0);
}

// The database restored from a backup made before a pass that sent a change of the agenda
// and wrote one of Google's: its rows and kept state are the older ones, its sync token too,
// so Google's later versions come back as Google's changes and nothing goes back in time.
TEST_P(ExactChangesTest, ADatabaseRestoredFromABackupComesOutRight) {
    syncedPair();
    const std::vector<std::string> tables{"AG1", "LOG_GOOGLE", SyncState::kTable, "IMPOSTAZIONI"};
    std::map<std::string, std::vector<db::Row>> backup;
    for (const std::string& t : tables) {
        db::Query q(*db, "select * from " + t);
        q.open();
        backup[t] = q.copyRows();
    }
    hostUpdate(kNine, "#1 visita cambiata", std::nullopt, std::nullopt, 0);
    googlePatch(googleIdOf("#2"), json{{"summary", "#2 controllo cambiato"}});
    nextPass();
    for (const std::string& t : tables) {  // the restore, the agenda first (its trigger logs)
        db->execute("delete from " + t);
        for (const db::Row& row : backup[t]) db::insertRow(*db, t, row);
    }
    nextPass();
    const std::vector<Seen> latest{{"#1 visita cambiata", "", kNine},
                                   {"#2 controllo cambiato", "", kTen}};
    EXPECT_EQ(googleSeen(), latest) << log();
    // Both changes made after the backup come back from Google (the agenda's own too, which
    // the restore had taken away), and nothing older is sent to Google.
    EXPECT_EQ(localSeen(), latest);
    EXPECT_EQ(writes(), 0);
    EXPECT_EQ(lastSummary.conflicts, 0);
}

// An installation that kept no state (upgraded): its first pass records the rows already
// synced and sends nothing; an edit from a slow workstation after it arrives.
TEST_P(ExactChangesTest, TheFirstPassWithoutKeptStateRecordsItAndSendsNothing) {
    syncedPair();
    nextPass();
    db->execute(std::string("drop table ") + SyncState::kTable);
    nextPass();
    EXPECT_EQ(writes(), 0) << log();
    EXPECT_EQ(lastSummary.writtenLocally, 0);
    EXPECT_EQ(test::countRows(*db, std::string("select * from ") + SyncState::kTable), 2);
    hostUpdate(kTen, "#2 controllo lento", std::nullopt, std::nullopt, -600);
    nextPass();
    EXPECT_EQ(titleOnGoogle("#2"), "#2 controllo lento") << log();
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactChangesTest,
                         ::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                         [](const auto& info) { return test::engineName(info.param); });

// A MySQL agenda whose stamps are whole seconds: a workstation edit stamped, by chance, with
// the very second kept for the row is read all the same while that second is recent.
class WholeSecondStampsTest : public test::TwoSidedWorld {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(Engine::MariaDb);
        createWorld(Engine::MariaDb);
        db->execute("ALTER TABLE AG1 MODIFY LASTMODIFICATIONTIME DATETIME");
    }
};

TEST_F(WholeSecondStampsTest, AnEditStampedWithTheKeptSecondArrives) {
    hostInsert(kNine, "#1 visita", "", 0);
    nextPass();
    db::Query kept(*db, std::string("select ROWTIME from ") + SyncState::kTable);
    kept.open();
    ASSERT_FALSE(kept.eof());
    const DateTime second = kept.dateTime("ROWTIME");
    db::Query edit(*db,
                   "update AG1 set APPUNT = HEX(AES_ENCRYPT(:T,:K)), LASTMODIFICATIONTIME = :LMT");
    edit.setText("T", "#1 visita spostata");
    edit.setText("K", columnKey());
    edit.setDateTime("LMT", second);
    edit.execSql();
    nextPass();
    EXPECT_EQ(googleSeen(), (std::vector<Seen>{{"#1 visita spostata", "", kNine}})) << log();
    nextPass();
    EXPECT_EQ(writes(), 0);
}

}  // namespace
}  // namespace ovag
