// The changes of a pass held out of memory: every field of an event comes back from the spool
// as it went in, and pairing two change lists settles exactly what pairing the same events
// held in calendars settles.
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "sync/ChangeList.h"
#include "sync/EventSpool.h"
#include "sync/Pairing.h"

namespace ovag {
namespace {

// Builds an event with every field filled and varied by n, so a field swapped or dropped on the
// way through the spool shows as a mismatch. The same n always gives the same event, which is how
// the tests rebuild what they stored. For example, n = 12 gives the start
// "2027-01-04T09:00:00+00:00" (1 + 12 % 9 = 4), a Tempo of 0 and a LastModification 12 seconds
// past the day.
TEvent everyFieldSet(int n) {
    TEvent e;
    const std::string s = std::to_string(n);
    e.change = ChangeKind::Change;
    e.id = "id" + s + std::string(60, 'x');  // longer than an id held in place
    e.startdateTime = "2027-01-0" + std::to_string(1 + n % 9) + "T09:00:00+00:00";
    e.updated = "2026-12-01T10:00:00.123Z";
    e.status = "confirmed";
    e.summary = "Visita " + s;
    // The backslash is escaped, so the text holds a backslash and an n rather than a line break.
    e.description = "riga uno\\nriga due " + s;
    e.extOp = "op" + s;
    e.extRis = "R";
    e.extColor = "12";
    e.extJS = "{}";
    e.extBadge = "badge";
    e.extFileGuid = "guid";
    e.extID_WEB = "web";
    e.extOR_N = "or";
    e.extCOD_N = "cod";
    e.extprenotazione_online = "1";
    e.enddateTime = "2027-01-01T09:30:00+00:00";
    e.data = DateTime::fromDate(2027, 1, 1);
    e.ora = DateTime::fromTime(9, 0);
    e.Tempo = n % 4;
    e.LastModification = DateTime::fromDate(2026, 12, 1).addSeconds(n);
    // An alternating bit pattern, so the round trip is checked for bits both set and clear.
    e.changed = SyncedFields(0b101010);
    e.kind = "calendar#event";
    e.etag = "\"etag" + s + "\"";
    e.htmlLink = "https://example.invalid/" + s;
    e.created = "2026-11-30T08:00:00.000Z";
    e.creatoremail = "a@example.com";
    e.creatordisplayName = "Vexo";
    e.iCalUID = "uid" + s;
    return e;
}

// Compares field by field with EXPECT_EQ, so each mismatch is reported on its own and the test
// goes on. Text fields go through one loop as string_views, while the others are compared by their
// own types.
void expectSame(const TEvent& a, const TEvent& b) {
    EXPECT_EQ(a.change, b.change);
    for (const auto& [x, y] : std::vector<std::pair<std::string_view, std::string_view>>{
             {a.id, b.id},
             {a.startdateTime, b.startdateTime},
             {a.updated, b.updated},
             {a.status, b.status},
             {a.summary, b.summary},
             {a.description, b.description},
             {a.extOp, b.extOp},
             {a.extRis, b.extRis},
             {a.extColor, b.extColor},
             {a.extJS, b.extJS},
             {a.extBadge, b.extBadge},
             {a.extFileGuid, b.extFileGuid},
             {a.extID_WEB, b.extID_WEB},
             {a.extOR_N, b.extOR_N},
             {a.extCOD_N, b.extCOD_N},
             {a.extprenotazione_online, b.extprenotazione_online},
             {a.enddateTime, b.enddateTime},
             {a.kind, b.kind},
             {a.etag, b.etag},
             {a.htmlLink, b.htmlLink},
             {a.created, b.created},
             {a.creatoremail, b.creatoremail},
             {a.creatordisplayName, b.creatordisplayName},
             {a.iCalUID, b.iCalUID}})
        EXPECT_EQ(x, y);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.ora, b.ora);
    EXPECT_EQ(a.Tempo, b.Tempo);
    EXPECT_EQ(a.LastModification, b.LastModification);
    EXPECT_EQ(a.changed, b.changed);
}

TEST(EventSpoolTest, EveryFieldComesBackOneByOneAndInRuns) {
    EventSpool spool;
    std::vector<std::uint64_t> at;
    // Enough events for several flushes of the buffer and runs read apart.
    for (int n = 0; n < 3000; ++n) {
        TEvent e = everyFieldSet(n);
        if (n % 7 == 0) e.description = std::string(5000, 'd');  // a long note
        if (n % 5 == 0) e.change.reset();                        // a Google event
        at.push_back(spool.add(e));
    }
    // The stored events are not kept, so this rebuilds them. It must apply the same two variations
    // as the loop above, or the comparisons fail.
    const auto expected = [](int n) {
        TEvent e = everyFieldSet(n);
        if (n % 7 == 0) e.description = std::string(5000, 'd');
        if (n % 5 == 0) e.change.reset();
        return e;
    };
    // The last event is read before the first, so reading is checked out of the order in which
    // events were added.
    expectSame(*spool.read(at[2999]), expected(2999));
    expectSame(*spool.read(at[0]), expected(0));
    // Every 401st event: each far from the next, read in runs of their own.
    std::vector<std::uint64_t> sparse;
    std::vector<int> which;
    // Takes the eight events n = 3, 404, 805, …, 2810, then adds 2998. One call then asks for nine
    // offsets, and the results must come back in the order asked.
    for (int n = 3; n < 3000; n += 401) {
        sparse.push_back(at[n]);
        which.push_back(n);
    }
    sparse.push_back(at[2998]);
    which.push_back(2998);
    const auto read = spool.read(sparse);
    ASSERT_EQ(read.size(), which.size());
    for (std::size_t i = 0; i < read.size(); ++i) expectSame(*read[i], expected(which[i]));

    // After clear, offsets start again at 0, and the record written there reads back whole.
    spool.clear();
    const std::uint64_t first = spool.add(everyFieldSet(7));
    EXPECT_EQ(first, 0u);
    expectSame(*spool.read(first), everyFieldSet(7));
}

TEST(ChangeListTest, LookupsAnswerAmongTheChangesStillToBeCarried) {
    ChangeList list;
    // Each event carries only an id, a start and, when asked, the cancelled status. Its position
    // in the list is the order in which it was added.
    const auto add = [&](const std::string& id, const std::string& start, bool cancelled = false) {
        TEvent e;
        e.id = id;
        e.startdateTime = start;
        if (cancelled) e.status = "cancelled";
        list.add(e);
    };
    add("abc", "2027-01-04T09:00:00+00:00");
    add("xabcx", "2027-01-04T09:00:00+00:00");
    add("abc_20270104T090000Z", "2027-01-04T09:00:00+00:00");  // an occurrence of "abc"
    add("def", "2027-01-04T10:00:00+00:00", true);
    add("", "");
    // Only the exact id answers: "xabcx" and the occurrence id do not count.
    EXPECT_EQ(list.withId("abc"), 0u);
    // Expects "abc" and "xabcx" but not position 2, the occurrence id that begins with "abc_".
    EXPECT_EQ(list.holdingId("abc"), (std::vector<std::size_t>{0, 1}));
    // A cancelled event is still found by id.
    EXPECT_EQ(list.holdingId("def"), (std::vector<std::size_t>{3}));
    const std::uint64_t nine = TCalendar::startKeyOf("2027-01-04T09:00:00+00:00");
    // The key comes from TCalendar::startKeyOf, so lists and calendars key starts alike. The event
    // at ten o'clock and the one with an empty start are left out.
    EXPECT_EQ(list.startingAt(nine), (std::vector<std::size_t>{0, 1, 2}));
    // An empty start has no key.
    EXPECT_FALSE(list.startKey(4));
    EXPECT_TRUE(list.cancelled(3));

    // The size drops from 5 to 4, but the other positions keep their numbers: "xabcx" stays at 1,
    // not 0.
    list.remove(0);
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(list.withId("abc"), std::nullopt);
    EXPECT_EQ(list.holdingId("abc"), (std::vector<std::size_t>{1}));
    EXPECT_EQ(list.startingAt(nine), (std::vector<std::size_t>{1, 2}));

    // Many added after the lookups were ordered: found all the same.
    for (int n = 0; n < 500; ++n) add("late" + std::to_string(n), "2027-02-01T09:00:00+00:00");
    // Positions 0–4 were taken before, including the removed 0, so late0 is at 5 and late499 at 5
    // + 499 = 504. The removed slot is not reused.
    EXPECT_EQ(list.withId("late499"), 504u);
    EXPECT_EQ(list.startingAt(TCalendar::startKeyOf("2027-02-01T09:00:00+00:00")).size(), 500u);

    std::vector<std::string> given;
    // The removed "abc" is skipped, so the first batch is "xabcx" and the occurrence. Returning
    // false ends the walk.
    list.forEachBatch(2, [&](const std::vector<TEvent*>& batch) {
        for (const TEvent* e : batch) given.push_back(e->id.str());
        return given.size() < 4;  // stops after the second batch
    });
    EXPECT_EQ(given, (std::vector<std::string>{"xabcx", "abc_20270104T090000Z", "def", ""}));
}

// A random pair of lists in which ids, starts and update times meet often: a small pool of
// each, ids that hold others, occurrences, deletions, cancellations, online bookings.
struct Sides {
    // The events of each side, fed alike to both pairings.
    std::vector<TEvent> local, google;
};

Sides randomSides(std::mt19937& random) {
    const std::vector<std::string> ids{"a1", "a1x", "za1", "b2", "b2_20270104T090000Z", "c3", "d4"};
    // Gives a value from 0 to n − 1.
    const auto pick = [&](int n) { return static_cast<int>(random() % n); };
    const auto start = [&] {
        return "2027-01-04T0" + std::to_string(8 + pick(3)) + ":00:00+00:00";
    };
    const auto updated = [&] { return "2026-12-01T10:00:0" + std::to_string(pick(3)) + ".000Z"; };
    Sides s;
    // Zero to five local changes; the loop runs pick(6) times.
    for (int n = pick(6); n-- > 0;) {
        TEvent l;
        l.change = static_cast<ChangeKind>(pick(3));
        // An Insert keeps an empty id. The others take "a1" with chance 1/4 + 3/4 · 1/7 = 5/14, so
        // local changes often meet one another and Google's events on the same id.
        if (l.change != ChangeKind::Insert) l.id = ids[pick(4) == 0 ? 0 : pick(7)];
        l.startdateTime = start();
        l.updated = updated();
        l.summary = "t" + std::to_string(pick(2));
        s.local.push_back(l);
    }
    // Zero to seven Google events, each with an id from the same pool.
    for (int n = pick(8); n-- > 0;) {
        TEvent g;
        g.id = ids[pick(7)];
        g.status = pick(4) == 0 ? "cancelled" : "confirmed";
        // A cancelled occurrence as Google gives it: its id alone, no time.
        if (g.status == "cancelled" && pick(3) == 0) {
            s.google.push_back(g);
            continue;
        }
        g.startdateTime = start();
        g.updated = updated();
        g.summary = "t" + std::to_string(pick(2));
        if (pick(4) == 0) g.extprenotazione_online = "1";
        s.google.push_back(g);
    }
    return s;
}

// What a pairing left and said: the events kept on each side (id, start, fields to send) and
// the hooks' calls, in order.
struct Outcome {
    std::vector<std::string> local, google, calls;
    int conflicts = 0;
    // The defaulted equality compares all four members, so ASSERT_EQ fails on any difference,
    // including the order of calls.
    bool operator==(const Outcome&) const = default;
};

// googletest finds this overload by argument lookup and uses it to print an Outcome when an
// assertion fails, one item per line.
void PrintTo(const Outcome& o, std::ostream* out) {
    const auto list = [&](const char* name, const std::vector<std::string>& items) {
        *out << "\n  " << name << ":";
        for (const std::string& s : items) *out << "\n    " << s;
    };
    list("local", o.local);
    list("google", o.google);
    list("calls", o.calls);
    *out << "\n  conflicts: " << o.conflicts;
}

// For example "a1@2027-01-04T09:00:00+00:00/" followed by the changed bits, so the fields left to
// send are part of what is compared.
std::string described(const TEvent& e) {
    return e.id.str() + "@" + e.startdateTime.str() + "/" + e.changed.to_string();
}

TEST(ChangeListTest, PairingTheListsSettlesWhatPairingTheCalendarsSettles) {
    // A fixed seed makes a failing round repeat on every run.
    std::mt19937 random(20261214);
    for (int round = 0; round < 3000; ++round) {
        const Sides sides = randomSides(random);
        // Builds the three hooks for one Outcome, so each pairing records its own calls while both
        // run the same code.
        const auto hooks = [](Outcome& o) {
            return std::make_tuple(
                OnlineBookingHook(
                    [&o](TEvent& g) { o.calls.push_back("booking " + described(g)); }),
                ConflictHook([&o](const TEvent& l, const TEvent& g, bool agendaWins) {
                    o.calls.push_back("settled " + described(l) + " " + described(g) +
                                      (agendaWins ? " agenda" : " google"));
                }),
                LocalWinsHook([&o](TEvent& l, const TEvent& g) {
                    // The fields to send depend on whether the two summaries match, so the state a
                    // hook leaves behind is compared too.
                    l.changed = SyncedFields(g.summary == l.summary ? 1 : 3);
                    o.calls.push_back("local wins " + described(l));
                }));
        };

        // The reference: the same events paired in calendars by ControllaDoppioAppuntamenti.
        Outcome held;
        {
            TCalendar local, google;
            for (const TEvent& e : sides.local) local.Add(std::make_unique<TEvent>(e));
            for (const TEvent& e : sides.google) google.Add(std::make_unique<TEvent>(e));
            PassSummary summary;
            auto [booking, settled, wins] = hooks(held);
            ControllaDoppioAppuntamenti(local, google, summary, booking, settled, wins);
            // Records the events left in each calendar, in its own order, after pairing.
            for (const auto& e : local) held.local.push_back(described(*e));
            for (const auto& e : google) held.google.push_back(described(*e));
            held.conflicts = summary.conflicts;
        }
        // The same events paired as change lists by pairChanges.
        Outcome listed;
        {
            ChangeList local, google;
            for (const TEvent& e : sides.local) local.add(e);
            for (const TEvent& e : sides.google) google.add(e);
            PairedChanges paired;
            PassSummary summary;
            auto [booking, settled, wins] = hooks(listed);
            pairChanges(local, google, paired, summary, booking, settled, wins);
            // Reads each list back in batches of 3, returning true so that every remaining event
            // is given.
            for (ChangeList* list : {&local, &google}) {
                auto& out = list == &local ? listed.local : listed.google;
                list->forEachBatch(3, [&](const std::vector<TEvent*>& batch) {
                    for (const TEvent* e : batch) out.push_back(described(*e));
                    return true;
                });
            }
            listed.conflicts = summary.conflicts;
        }
        // Stops at the first round that differs and names it, so the seed and round number
        // reproduce the case.
        ASSERT_EQ(listed, held) << "round " << round;
    }
}

}  // namespace
}  // namespace ovag
