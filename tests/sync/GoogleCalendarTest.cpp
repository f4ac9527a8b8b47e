/*
 * Tests the sync layer's building blocks one at a time. It reads a Google event resource into a
 * TEvent, writes it back as compact JSON for inserts and patches, and compares two versions by
 * their update stamps. It finds events in a TCalendar by id and by local start while events are
 * added, marked and removed, and tracks the current calendar of a TCalendarList. It checks which
 * event ids are accepted and how they are escaped into request paths, and how AgendaSettings
 * rewrites an INI-style text while leaving untouched lines as they were. Tests that depend on time
 * pin the process zone to a central-European rule and clear it afterwards, so the expected
 * wall-clock values hold on any machine.
 */
#include "sync/GoogleCalendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "base/Errors.h"
#include "platform/TimeZone.h"
#include "sync/AgendaSettings.h"
#include "sync/GoogleRequest.h"

namespace ovag {
namespace {

using json = nlohmann::json;

// A full event resource as the Calendar API returns it. It holds a quoted display name, an escaped
// backslash-n in the description, a start with both an offset and a zone name, and extended
// properties under both shared and private, so each reading rule below has something to act on.
const json kGoogleEvent = json::parse(R"({
  "kind": "calendar#event", "etag": "\"3381\"", "id": "a1b2c3", "status": "confirmed",
  "htmlLink": "https://www.google.com/calendar/event?eid=x", "created": "2024-01-10T08:00:00.000Z",
  "updated": "2024-01-10T09:15:30.250Z", "summary": "Visita Rossi", "description": "riga1\\nriga2",
  "creator": {"email": "a@b.it", "displayName": "\"Studio\" Bianchi"},
  "start": {"dateTime": "2024-01-15T10:30:00+01:00", "timeZone": "Europe/Rome"},
  "end": {"dateTime": "2024-01-15T11:30:00+01:00"},
  "iCalUID": "ignored@google.com",
  "extendedProperties": {"shared": {"op": "AB", "ris": "T", "color": "255", "js": "", "badge": "7",
     "fileguid": "{G}", "id_web": "w1", "cod_n": "c", "or_n": "o", "prenotazione_online": "1"},
     "private": {"op": "ZZ"}}
})");

TEST(TEvent, FromSOReadsTheResource) {
    // The rule gives UTC+1 in winter and UTC+2 from the last Sunday of March to the last Sunday of
    // October, so the expected local values do not depend on the machine that runs the test.
    platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
    TEvent e;
    e.FromSO(kGoogleEvent);
    EXPECT_EQ(e.id, "a1b2c3");
    EXPECT_EQ(e.etag, "3381");  // dequoted
    EXPECT_EQ(e.updated, "2024-01-10T09:15:30.250Z");
    // LastModification keeps whole seconds: the .250 of the updated stamp is gone here, while
    // comparaDateUpdate further down compares to the millisecond.
    EXPECT_EQ(e.LastModification, DateTime::fromParts({2024, 1, 10, 9, 15, 30, 0}));
    EXPECT_EQ(e.creatordisplayName, "Studio");  // quoted word kept, the rest dropped
    EXPECT_EQ(e.startdateTime, "2024-01-15T10:30:00+01:00");
    EXPECT_EQ(e.data, DateTime::fromDate(2024, 1, 15));  // this computer's wall clock
    // The start is split: data holds the local date with no time, and ora holds the time of day on
    // its own.
    EXPECT_EQ(e.ora, DateTime::fromTime(10, 30));
    EXPECT_EQ(e.enddateTime, "2024-01-15T11:30:00+01:00");
    EXPECT_EQ(e.iCalUID, "");  // never read
    EXPECT_EQ(e.extOp, "AB");  // shared, not private
    EXPECT_EQ(e.extJS, "");    // present but empty
    EXPECT_EQ(e.extprenotazione_online, "1");
    EXPECT_EQ(e.Tempo, 0);

    // Whatever zone a calendar writes its times in, the agenda gets the office's wall clock.
    for (const char* start :
         {"2024-01-15T09:30:00Z", "2024-01-15T04:30:00-05:00", "2024-01-15T10:30:00+01:00",
          "2024-01-15T10:30:00", "2024-01-15T09:30:00.000+0000"}) {
        // Each spelling names the same instant, 09:30 UTC, which is 10:30 local in winter under
        // the pinned rule. For example, 04:30 at -05:00 is 09:30 UTC and so 10:30 local. The
        // spelling with no offset is already local, and the last one uses +0000 without a colon,
        // with milliseconds.
        TEvent x;
        x.FromSO(json{{"start", {{"dateTime", start}}}});
        // The date and the time are added through days(), so together they must give the whole
        // local moment.
        EXPECT_EQ(x.data.days() + x.ora.days(),
                  DateTime::fromParts({2024, 1, 15, 10, 30, 0, 0}).days())
            << start;
    }
    // Cleared so the zone override does not carry into the tests that follow in the same process.
    platform::setTimeZoneOverride(std::nullopt);
}

// FromSO overwrites a field only when the resource has that member with a non-empty value, so a
// partial resource refreshes an event without blanking what it held.
TEST(TEvent, FromSOKeepsFieldsForMissingOrEmptyMembers) {
    TEvent e;
    e.summary = "keep";
    e.id = "old";
    e.FromSO(json::parse(R"({"id": "new", "summary": "", "start": {"date": "2024-01-15"}})"));
    EXPECT_EQ(e.id, "new");
    EXPECT_EQ(e.summary, "keep");
    EXPECT_EQ(e.startdateTime, "");  // all-day event
    // With only a date member in start, neither data nor ora is set: both stay at zero days.
    EXPECT_EQ(e.data.days(), 0);
    EXPECT_EQ(e.ora.days(), 0);
    // Malformed stamps throw ConversionError instead of being skipped: an unparsable updated, an
    // unparsable start, and a month 13 in end.
    for (const char* bad : {R"({"updated": "garbage"})", R"({"start": {"dateTime": "x"}})",
                            R"({"end": {"dateTime": "2024-13-01T10:00:00Z"}})"})
        EXPECT_THROW(e.FromSO(json::parse(bad)), ConversionError) << bad;
}

// dequoted keeps the text as it is unless it starts with a quote and has a closing one. When both
// are there, it returns what lies between them, turns a doubled quote inside into one and drops
// what follows the close. A doubled quote right after the opening one counts as an escaped quote,
// not the close.
TEST(TEvent, Dequoting) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"plain text", "plain text"},
        {"\"Rossi\" Mario", "Rossi"},
        {"\"Rossi", "\"Rossi"},
        {"\"a\"\"b\"", "a\"b"},
        {"\"\"abc", "\"\"abc"},
        {"\"abc\"", "abc"},
        {"a \"quoted\" word", "a \"quoted\" word"},
        {"\"\"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dequoted(c.in), c.out) << c.in;
}

// ToStr writes only members that hold a value, adds status only for inserts and changes, and
// writes non-ASCII text as raw UTF-8.
TEST(TEvent, ToStrIsCompactAndSkipsEmptyFields) {
    TEvent e;
    e.change = ChangeKind::Deletion;
    e.summary = "Caffè ☕ \"x\"\tTAB";
    e.startdateTime = "2024-01-15T09:30:00+00:00";
    const json out = json::parse(e.ToStr());
    EXPECT_FALSE(out.contains("status"));
    EXPECT_FALSE(out.contains("extendedProperties"));
    EXPECT_FALSE(out.contains("creator"));
    EXPECT_FALSE(out.contains("end"));
    EXPECT_EQ(out["summary"], "Caffè ☕ \"x\"\tTAB");
    const std::string text = e.ToStr();
    // After the start key no space appears at all; the summary's own spaces come earlier in the
    // text, so only separators are checked.
    EXPECT_EQ(text.find(' ', text.find("\"start\"")), std::string::npos);
    EXPECT_NE(text.find("Caffè ☕"), std::string::npos);  // no \u escapes for non-ASCII
    EXPECT_NE(text.find("\\t"), std::string::npos);      // control characters are escaped

    // A deletion gets no status whatever status held before, while Insert and Change both send
    // confirmed.
    e.status.clear();
    e.change = ChangeKind::Deletion;
    EXPECT_FALSE(json::parse(e.ToStr()).contains("status"));
    for (const ChangeKind kind : {ChangeKind::Insert, ChangeKind::Change}) {
        e.change = kind;
        EXPECT_EQ(json::parse(e.ToStr())["status"], "confirmed");
    }
}

// ToPatch sends every field the agenda owns, empty ones as empty strings, so a patch clears on
// Google what was cleared here. Fields the agenda does not own, such as js, are left out, and a
// patch leaves omitted fields as they are on Google.
TEST(TEvent, APatchCarriesTheAgendasFieldsEvenWhenEmpty) {
    TEvent e;
    e.change = ChangeKind::Change;
    e.summary = "Visita";
    e.extOp = "AB";
    const json patch = json::parse(e.ToPatch());
    EXPECT_EQ(patch["description"], "");
    EXPECT_EQ(patch["extendedProperties"]["shared"]["badge"], "");
    EXPECT_EQ(patch["extendedProperties"]["shared"]["op"], "AB");
    EXPECT_FALSE(patch["extendedProperties"]["shared"].contains("js"));  // not the agenda's
    EXPECT_FALSE(json::parse(e.ToStr()).contains("description"));
}

TEST(TEvent, ToStrCarriesLineBreaksAsBackslashN) {
    TEvent e;
    e.description = "uno\r\ndue\ntre";
    e.extOp = "AB";
    e.creatoremail = "a@b.it";
    const json out = json::parse(e.ToStr());
    // Each CR and each LF becomes the two characters backslash and n, so CR LF yields two of them.
    EXPECT_EQ(out["description"], "uno\\n\\ndue\\ntre");
    EXPECT_EQ(e.description, "uno\r\ndue\ntre");  // the event itself is left as it is
    // Only the non-empty shared property and the non-empty creator member are written, so each
    // object holds one key.
    EXPECT_EQ(out["extendedProperties"]["shared"], json({{"op", "AB"}}));
    EXPECT_EQ(out["creator"], json({{"email", "a@b.it"}}));
}

// Writing with ToStr and reading the result back with FromSO keeps the fields compared below.
TEST(TEvent, ToStrRoundTripsThroughFromSO) {
    TEvent a;
    a.FromSO(kGoogleEvent);
    TEvent copy = a;
    TEvent b;
    b.FromSO(json::parse(copy.ToStr()));
    EXPECT_EQ(b.id, a.id);
    EXPECT_EQ(b.summary, a.summary);
    EXPECT_EQ(b.startdateTime, a.startdateTime);
    EXPECT_EQ(b.extCOD_N, a.extCOD_N);
    EXPECT_EQ(b.extBadge, a.extBadge);
    EXPECT_EQ(b.status, "confirmed");
}

// comparacon returns 1 when this event's stamp is the later one and 0 when both stamps are equal.
// It returns -2 when the ids differ, when either stamp is empty, or when no compared field
// differs.
TEST(TEvent, ComparaconDecidesByUpdateTime) {
    TEvent local, google;
    local.id = google.id = "x";
    local.summary = "new text";
    google.summary = "old text";
    local.updated = "2024-01-15T10:30:47.000Z";
    google.updated = "2024-01-15T10:30:45.999Z";
    // Worked: 47.000 against 45.999 seconds, so the local text is the later change.
    EXPECT_EQ(local.comparacon(google), 1);
    EXPECT_EQ(local.updated, "2024-01-15T10:30:47.000Z");  // both left as they are
    EXPECT_EQ(google.updated, "2024-01-15T10:30:45.999Z");

    // To the millisecond: an edit made here 123 ms after Google's write is the later change.
    local.updated = "2024-01-15T10:30:45.123Z";
    google.updated = "2024-01-15T10:30:45.000Z";
    EXPECT_EQ(local.comparacon(google), 1);
    google.updated = "2024-01-15T10:30:45.123Z";
    EXPECT_EQ(local.comparacon(google), 0);

    TEvent other = google;
    other.id = "y";
    other.summary = other.description = other.extColor = "all different";
    EXPECT_EQ(local.comparacon(other), -2);  // ids differ

    TEvent same = local;
    same.extRis = "T";  // not a compared field
    // same differs from local only in extRis, which comparacon ignores, so there is nothing to
    // decide and -2 comes back even with equal stamps.
    EXPECT_EQ(local.comparacon(same), -2);

    TEvent noUpdate = local;
    noUpdate.updated = "";
    EXPECT_EQ(noUpdate.comparacon(google), -2);

    google.updated = "";  // a deleted occurrence: Google gives no time
    EXPECT_EQ(local.comparacon(google), -2);
}

// comparaDateUpdate reads stamps to the millisecond and returns 1, 0 or -1 as this one is later,
// equal or earlier. It takes either another event or a DateTime, and neither form rewrites the
// stamp.
TEST(TEvent, ComparaDateUpdate) {
    TEvent a, b;
    a.updated = "2024-01-15T10:30:45.123Z";
    b.updated = "2024-01-15T10:30:45.000Z";
    EXPECT_EQ(a.comparaDateUpdate(b), 1);
    EXPECT_EQ(a.updated, "2024-01-15T10:30:45.123Z");  // unchanged
    b.updated = "2024-01-15T10:30:45.1234Z";           // digits past the millisecond are dropped
    EXPECT_EQ(a.comparaDateUpdate(b), 0);
    EXPECT_EQ(a.comparaDateUpdate(DateTime::fromParts({2024, 1, 15, 10, 30, 45, 123})), 0);
    EXPECT_EQ(a.comparaDateUpdate(DateTime::fromParts({2024, 1, 15, 10, 30, 45, 0})), 1);
    EXPECT_EQ(a.updated, "2024-01-15T10:30:45.123Z");
    EXPECT_EQ(a.comparaDateUpdate(DateTime::fromParts({2024, 1, 15, 10, 30, 47, 0})), -1);
    b.updated = "2024-01-15T10:30:44Z";
    // A stamp with no fraction reads as .000, so 45.123 is later than 44.000.
    EXPECT_EQ(a.comparaDateUpdate(b), 1);
}

class CalendarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Pinned for every test of the fixture, so lookups by start time run under the same rule
        // on any machine.
        platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
    }
    void TearDown() override { platform::setTimeZoneOverride(std::nullopt); }
    // Builds a bare event with only the two members the lookups here use, the id and the start.
    static std::unique_ptr<TEvent> event(const std::string& id, const std::string& start) {
        auto e = std::make_unique<TEvent>();
        e->id = id;
        e->startdateTime = start;
        return e;
    }
};

// TrovadaEntryId matches by substring, with case, and returns the first match in list order. An
// empty key finds nothing rather than matching every id.
TEST_F(CalendarTest, FindsByEntryIdSubstring) {
    TCalendar c;
    c.Add(event("first", ""));
    TEvent* x = c.Add(event("xabcx", ""));
    c.Add(event("abc", ""));
    EXPECT_EQ(c.TrovadaEntryId("abc"), x);  // the first that contains it
    EXPECT_EQ(c.TrovadaEntryId(""), nullptr);
    EXPECT_EQ(c.TrovadaEntryId("ABC"), nullptr);
}

// An occurrence of a recurring series holds the series' id in its own, but is another event:
// a row linked to the series is never paired with one of its occurrences, nor the reverse.
TEST_F(CalendarTest, ASeriesIdNeverFindsItsOccurrences) {
    // An id made of a series part, an underscore and a stamp is an occurrence. A key that is only
    // its series part does not find it, while an id with other characters around the key still
    // matches.
    TCalendar c;
    TEvent* occurrence = c.Add(event("serie1_20270104T090000Z", ""));
    TEvent* around = c.Add(event("xserie2x", ""));
    c.Add(event("serie2_20270104T090000Z", ""));
    EXPECT_EQ(c.TrovadaEntryId("serie1"), nullptr);
    EXPECT_EQ(c.TrovadaEntryId("serie2"), around);  // held with more around it, as before
    EXPECT_EQ(c.TrovadaEntryId("serie1_20270104T090000Z"), occurrence);
    // TrovadaId needs the whole id: serie2 alone finds neither xserie2x nor the occurrence.
    EXPECT_EQ(c.TrovadaId("serie1_20270104T090000Z"), occurrence);
    EXPECT_EQ(c.TrovadaId("serie2"), nullptr);
    // Another occurrence of the same series, with a different stamp, matches nothing.
    EXPECT_EQ(c.TrovadaEntryId("serie1_20270111T090000Z"), nullptr);
}

TEST_F(CalendarTest, FindsByLocalStartTime) {
    TCalendar c;
    c.Add(event("allday", ""));
    // TrovadaOrario compares instants, not text. Worked: 10:30 at +02:00 is 08:30 UTC, and 10:30
    // at +01:00 is 09:30 UTC. A key of 10:30 UTC is 11:30 local in winter and finds nothing, and
    // the event with no start is passed over.
    TEvent* summer = c.Add(event("s", "2024-07-15T10:30:00+02:00"));
    TEvent* winter = c.Add(event("w", "2024-01-15T10:30:00+01:00"));
    // Local events carry UTC starts.
    EXPECT_EQ(c.TrovadaOrario("2024-07-15T08:30:00+00:00"), summer);
    EXPECT_EQ(c.TrovadaOrario("2024-01-15T09:30:00+00:00"), winter);
    EXPECT_EQ(c.TrovadaOrario("2024-01-15T10:30:00+00:00"), nullptr);
}

// Both lookups return the earliest event still in the list; removing it brings up the next one
// with the same key.
TEST_F(CalendarTest, LookupsFollowAddsAndRemovals) {
    TCalendar c;
    TEvent* first = c.Add(event("same", "2024-01-15T10:30:00+01:00"));
    TEvent* second = c.Add(event("same", "2024-01-15T10:30:00+01:00"));
    EXPECT_EQ(c.TrovadaEntryId("same"), first);
    EXPECT_EQ(c.TrovadaOrario("2024-01-15T09:30:00+00:00"), first);
    c.Remove(first);
    EXPECT_EQ(c.TrovadaEntryId("same"), second);
    EXPECT_EQ(c.TrovadaOrario("2024-01-15T09:30:00+00:00"), second);
    TEvent* third = c.Add(event("other", "2024-01-15T11:00:00+01:00"));
    EXPECT_EQ(c.TrovadaEntryId("other"), third);
    // Index 0 now holds second, the last event with id same, so both lookups come back empty.
    c.Delete(0);
    EXPECT_EQ(c.TrovadaEntryId("same"), nullptr);
    EXPECT_EQ(c.TrovadaOrario("2024-01-15T09:30:00+00:00"), nullptr);
    // A longer id that contains the one looked for is found by the scan, in list order.
    TEvent* longer = c.Add(event("xotherx", ""));
    // third comes before longer in the list, so third is still returned; once third is removed,
    // longer is found through the substring match.
    EXPECT_EQ(c.TrovadaEntryId("other"), third);
    c.Remove(third);
    EXPECT_EQ(c.TrovadaEntryId("other"), longer);
    c.Clear();
    EXPECT_EQ(c.TrovadaEntryId("xotherx"), nullptr);
}

// Add makes the new calendar current, and GetCalendar with a valid index makes that one current
// and returns it. An index out of range returns null and leaves the current one.
TEST_F(CalendarTest, CalendarListCurrentCalendar) {
    TCalendarList list;
    EXPECT_EQ(list.CurCalendar(), nullptr);
    auto a = std::make_unique<TCalendar>();
    a->Fid = "a";
    TCalendar* pa = list.Add(std::move(a));
    auto b = std::make_unique<TCalendar>();
    b->Fid = "B";
    TCalendar* pb = list.Add(std::move(b));
    EXPECT_EQ(list.CurCalendar(), pb);
    EXPECT_EQ(list.GetCalendar(0), pa);
    EXPECT_EQ(list.CurCalendar(), pa);
    EXPECT_EQ(list.GetCalendar(-1), nullptr);
    EXPECT_EQ(list.GetCalendar(2), nullptr);
    EXPECT_EQ(list.CurCalendar(), pa);
    EXPECT_EQ(list.IndexOfId("B"), 1);
    // IndexOfId compares ids with case.
    EXPECT_EQ(list.IndexOfId("b"), -1);
    auto c = std::make_unique<TCalendar>();
    c->Fid = "c";
    // SetCalendar replaces the calendar at an index and makes it current, and the replaced id is
    // no longer found.
    list.SetCalendar(1, std::move(c));
    EXPECT_EQ(list.CurCalendar()->Fid, "c");
    EXPECT_EQ(list.IndexOfId("B"), -1);
    // Index 5 is past the end, so nothing changes and the list still holds two calendars.
    list.SetCalendar(5, std::make_unique<TCalendar>());
    EXPECT_EQ(list.Count(), 2u);
    list.Delete(1);
    // The current calendar was at index 1, so deleting it leaves none current.
    EXPECT_EQ(list.CurCalendar(), nullptr);
}

// newEventId gives 26-character ids that isClientEventId accepts and that all differ across a
// thousand calls in a row.
TEST(GoogleRequest, EventIdsChosenHereAreOnesGoogleAccepts) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = newEventId();
        EXPECT_TRUE(isClientEventId(id)) << id;
        EXPECT_EQ(id.size(), 26u);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
    // An id chosen in a later millisecond sorts later (the indexes take them at their end).
    const std::string earlier = newEventId();
    // The sleep puts the second id in a later millisecond, which the ordering check rests on.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_LT(earlier, newEventId());
    // isClientEventId accepts 5 to 1024 characters drawn from digits and lowercase a to v. A w,
    // capitals, an underscore or a 1025th character are refused.
    for (const char* ok : {"abcde", "0123456789abcdefghijklmnopqrstuv"})
        EXPECT_TRUE(isClientEventId(ok)) << ok;
    for (const std::string& bad : {std::string("abcd"), std::string("abcdw"), std::string("ABCDE"),
                                   std::string("serie1_20270105T090000Z"), std::string(1025, 'a')})
        EXPECT_FALSE(isClientEventId(bad)) << bad;
    EXPECT_TRUE(isClientEventId(std::string(1024, 'a')));
}

// pathId percent-encodes an id so it stays one segment of the request path. Slash, space, question
// mark, hash, percent, ampersand and equals are escaped, as is each UTF-8 byte of a non-ASCII
// letter, in capital hex; the at sign, dot, underscore, letters and digits pass unchanged.
TEST(GoogleRequest, IdsNeverLeaveTheirPathSegment) {
    struct Case {
        const char* id;
        const char* path;
    } cases[] = {
        {"abc@group.calendar.google.com", "abc@group.calendar.google.com"},
        {"serie1_20270105T090000Z", "serie1_20270105T090000Z"},
        {"../calendarList", "..%2FcalendarList"},
        {"a b?c#d%e&f=g", "a%20b%3Fc%23d%25e%26f%3Dg"},
        {"caff\xC3\xA8", "caff%C3%A8"},
    };
    for (const auto& c : cases) EXPECT_EQ(pathId(c.id), c.path) << c.id;
    // usableEventId refuses an empty id and the dot segments, which a path resolves to the same or
    // the parent level; three dots is an ordinary name.
    for (const char* bad : {"", ".", ".."}) EXPECT_FALSE(usableEventId(bad)) << bad;
    EXPECT_TRUE(usableEventId("..."));
}

TEST(AgendaSettings, KeysWithoutAndWithADocument) {
    // Before load there is no document: writes are ignored and leave modified false, and reads
    // return the default.
    AgendaSettings store;
    store.ScriviChiave("k", "v", "S");
    EXPECT_FALSE(store.modified());
    EXPECT_EQ(store.LeggiChiave("k", "S", "d"), "d");
    store.load("[S]\r\nk=1\r\n");
    // Key and section names match without case, so K in s finds k in S.
    EXPECT_EQ(store.LeggiChiave("K", "s", "d"), "1");
    EXPECT_EQ(store.LeggiChiave("missing", "S", "d"), "d");
    // Writing an empty value removes the key's line and leaves the section header.
    store.ScriviChiave("k", "", "S");
    EXPECT_TRUE(store.modified());
    EXPECT_EQ(store.text(), "[S]\r\n");
    store.ScriviChiave("tok", "T1", "NEXTSYNCTOKEN");  // sections compare without case
    EXPECT_EQ(store.LeggiChiave("tok", "nextSyncToken", ""), "T1");
}

// The host application's own lines survive every write: comments, lines without "=", a key
// written twice, blank lines, LF-only line ends and a last line without an end.
TEST(AgendaSettings, SavingKeepsEveryLineItDidNotChange) {
    // Mixes CR LF and LF line ends with a comment line, a line without "=", a duplicate key and a
    // last line with no end.
    const std::string text =
        "; scritto da Orvanta\r\n"
        "[Agenda]\r\n"
        "#1 Studio=AG1\r\n"
        "Sala=AG2\n"
        "nota senza uguale\r\n"
        "Sala=AG9\r\n"
        "\r\n"
        "[LoginGoogle]\r\n"
        "LastSync2=01/01/2026 10.00.00\r\n"
        "defaultCheck=11";
    AgendaSettings store;
    store.load(text);
    // Load followed by text with no write returns the input byte for byte.
    EXPECT_EQ(store.text(), text);
    EXPECT_EQ(store.LeggiChiave("Sala", "Agenda", ""), "AG2");  // the first of two

    // An existing key changes in place and keeps its own line end, and the second Sala is
    // untouched. A new key goes after the section's last line before the blank one, a key set and
    // then emptied leaves no trace, and a new section is appended after a blank line. The
    // unterminated last line gains CR LF once something follows it.
    store.ScriviChiave("LastSync2", "02/01/2026 11.00.00", "LoginGoogle");
    store.ScriviChiave("Sala", "AG3", "Agenda");
    store.ScriviChiave("Casa", "AG4", "Agenda");
    store.ScriviChiave("ForceDate", "1", "LoginGoogle");
    store.ScriviChiave("Studio", "id@group.calendar.google.com", "Googleid");
    store.ScriviChiave("ForceDate", "", "LoginGoogle");
    EXPECT_EQ(store.text(),
              "; scritto da Orvanta\r\n"
              "[Agenda]\r\n"
              "#1 Studio=AG1\r\n"
              "Sala=AG3\n"
              "nota senza uguale\r\n"
              "Sala=AG9\r\n"
              "Casa=AG4\r\n"
              "\r\n"
              "[LoginGoogle]\r\n"
              "LastSync2=02/01/2026 11.00.00\r\n"
              "defaultCheck=11\r\n"
              "\r\n"
              "[Googleid]\r\n"
              "Studio=id@group.calendar.google.com\r\n"
              "\r\n");
    EXPECT_EQ(store.LeggiChiave("Studio", "Googleid", ""), "id@group.calendar.google.com");
}

// A text saved through a text-mode stream ends its lines in CR CR LF: a write still finds the
// header and the key that the reading sees.
TEST(AgendaSettings, StrayCarriageReturnsHideNoHeaderOrKey) {
    AgendaSettings store;
    // The Email line ends in CR CR LF, and the Agenda header follows a CR and a space on its own
    // line. The rewritten key takes a plain CR LF, the header line is kept as it was, and the new
    // key lands under Agenda.
    store.load("[LoginGoogle]\r\r\nEmail=old@b.it\r\r\n\r [Agenda]\r\nSala=AG2\r\n");
    store.ScriviChiave("Email", "new@b.it", "LoginGoogle");
    store.ScriviChiave("Studio", "AG1", "Agenda");
    EXPECT_EQ(store.text(),
              "[LoginGoogle]\r\r\nEmail=new@b.it\r\n\r [Agenda]\r\nSala=AG2\r\nStudio=AG1\r\n");
    EXPECT_EQ(store.LeggiChiave("Email", "LoginGoogle", ""), "new@b.it");
    EXPECT_EQ(store.LeggiChiave("Studio", "Agenda", ""), "AG1");
}

// Removal in bulk: a marked event is no longer found, and stays in the list until the sweep.
TEST(TCalendarBulkRemoval, MarkedEventsLeaveTheLookupsAtOnceAndTheListAtTheSweep) {
    // MarkRemoved takes an event out of both lookups at once, but Count stays the same until
    // SweepRemoved drops the marked ones, so positions in the list do not shift in between.
    TCalendar cal;
    const auto add = [&](const std::string& id, const std::string& start) {
        auto e = std::make_unique<TEvent>();
        e->id = id;
        e->startdateTime = start;
        return cal.Add(std::move(e));
    };
    TEvent* a = add("aaaa", "2030-01-07T09:00:00Z");
    add("bbbb", "2030-01-07T10:00:00Z");
    TEvent* twin = add("aaaa", "2030-01-07T11:00:00Z");
    cal.MarkRemoved(a);
    EXPECT_EQ(cal.TrovadaEntryId("aaaa"), twin);  // the next of that id
    // The marked event is still in the list, yet its start no longer matches, and no other event
    // starts then.
    EXPECT_EQ(cal.TrovadaOrario("2030-01-07T09:00:00Z"), nullptr);
    EXPECT_EQ(cal.Count(), 3u);
    cal.MarkRemoved(twin);
    EXPECT_EQ(cal.TrovadaEntryId("aaaa"), nullptr);
    // After the sweep only the unmarked event is left, now at index 0.
    cal.SweepRemoved();
    ASSERT_EQ(cal.Count(), 1u);
    EXPECT_EQ(cal.Item(0)->id, "bbbb");
}

}  // namespace
}  // namespace ovag
