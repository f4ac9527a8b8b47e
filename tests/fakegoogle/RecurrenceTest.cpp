// Recurring events: which occurrences a rule gives, occurrences as Google shows them, exceptions,
// series changes, and what listings and sync tokens of either kind deliver.
#include "FakeGoogleServer.h"
#include "FormCoding.h"
#include "StoreFixture.h"

#include <httplib.h>

#include <map>

namespace ovag::fakegoogle::test {
namespace {

// Adds to StoreFixture helpers that create a Rome-time series in the fixture's calendar and reduce
// listings to start strings or to maps keyed by id.
class Recurring : public StoreFixture {
  protected:
    // A series at 09:00–10:00 Rome time from `day`, repeating by `lines`.
    static json seriesBody(const std::string& day, const std::vector<std::string>& lines,
                           json extra = json::object()) {
        // Start and end hold a local wall time with a zone and no offset, which a timed series
        // needs; BadRecurrenceIsRefusedAsGoogleDoes shows a UTC-only start being refused.
        json body = {{"summary", "Standup"},
                     {"start", {{"dateTime", day + "T09:00:00"}, {"timeZone", "Europe/Rome"}}},
                     {"end", {{"dateTime", day + "T10:00:00"}, {"timeZone", "Europe/Rome"}}},
                     {"recurrence", lines}};
        // merge_patch lets `extra` override any key, and it replaces the "recurrence" array whole,
        // so the refusal cases can put in a non-list value or a number.
        body.merge_patch(extra);
        return body;
    }
    std::string series(const std::vector<std::string>& lines, const std::string& day = "2024-01-15",
                       json extra = json::object()) {
        // Inserts as kMe into the fixture's calendar and returns the new series id; `at` throws if
        // the stored event has no id.
        return store.insertEvent(kMe, cal, seriesBody(day, lines, std::move(extra))).at("id");
    }
    // All-day items carry start.date and timed ones start.dateTime; the raw string is returned, so
    // timed starts keep their offset, e.g. "2024-01-15T09:00:00+01:00".
    static std::string startOf(const json& item) {
        const json& s = item.at("start");
        return s.contains("date") ? s.at("date").get<std::string>()
                                  : s.at("dateTime").get<std::string>();
    }
    // Keeps the order the store returned, so comparing with an expected vector also checks that
    // order.
    std::vector<std::string> startsOf(const std::vector<json>& items) {
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(startOf(i));
        return out;
    }
    // Items of a delta by id.
    static std::map<std::string, json> byId(const Listing& l) {
        // If two items share an id, the later one overwrites the earlier.
        std::map<std::string, json> out;
        for (const auto& i : l.items) out[i.at("id")] = i;
        return out;
    }
    // singleEvents is always sent, as "true" or "false", because a token answers only the kind of
    // listing it came from; a mismatch gives 410 fullSyncRequired.
    Listing sync(const std::string& token, bool single) {
        return listAll({{"syncToken", token}, {"singleEvents", single ? "true" : "false"}});
    }
    // A full singleEvents listing, used mostly for its syncToken as the starting point of later
    // deltas.
    Listing fullSingle() { return listAll({{"singleEvents", "true"}}); }
};

TEST_F(Recurring, RulesGiveTheOccurrencesGoogleShows) {
    // Each case is one series inserted alone and its expected expansion; several cases pin edges
    // of the rule grammar with worked dates.
    struct Case {
        const char* name;
        // In the UNTIL cases, 20240117T080000Z is exactly 09:00+01:00 on the 17th, so that start
        // is kept, while 075959Z is one second earlier and drops it; the UTC EXDATE times 080000Z
        // likewise name the 09:00 Rome starts of the 15th and 17th.
        std::vector<std::string> lines;
        // With WKST=SU and INTERVAL=2 from Monday 2024-01-01, the first week runs from Sunday
        // 2023-12-31 and gives only the 1st; the next counted week starts Sunday the 14th and
        // gives the 14th and 15th, then the 28th.
        std::string day;
        // The offset moves from +01:00 to +02:00 from 2024-03-31, when Rome enters summer time,
        // while the wall time stays 09:00.
        std::vector<std::string> starts;  // local start of each occurrence
    } cases[] = {
        {"weekly on two days",
         {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE;COUNT=4"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-17T09:00:00+01:00", "2024-01-22T09:00:00+01:00",
          "2024-01-24T09:00:00+01:00"}},
        {"a start off the rule is an occurrence too, besides COUNT",
         {"RRULE:FREQ=WEEKLY;BYDAY=MO;COUNT=2"},
         "2024-01-16",
         {"2024-01-16T09:00:00+01:00", "2024-01-22T09:00:00+01:00", "2024-01-29T09:00:00+01:00"}},
        {"second Tuesday",
         {"RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=3"},
         "2024-01-09",
         {"2024-01-09T09:00:00+01:00", "2024-02-13T09:00:00+01:00", "2024-03-12T09:00:00+01:00"}},
        {"last Friday",
         {"RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=3"},
         "2024-01-26",
         {"2024-01-26T09:00:00+01:00", "2024-02-23T09:00:00+01:00", "2024-03-29T09:00:00+01:00"}},
        {"the 31st skips short months",
         {"RRULE:FREQ=MONTHLY;BYMONTHDAY=31;COUNT=4"},
         "2024-01-31",
         {"2024-01-31T09:00:00+01:00", "2024-03-31T09:00:00+02:00", "2024-05-31T09:00:00+02:00",
          "2024-07-31T09:00:00+02:00"}},
        {"UTC UNTIL at the last start is inclusive",
         {"RRULE:FREQ=DAILY;UNTIL=20240117T080000Z"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-16T09:00:00+01:00", "2024-01-17T09:00:00+01:00"}},
        {"UTC UNTIL a second before the last start",
         {"RRULE:FREQ=DAILY;UNTIL=20240117T075959Z"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-16T09:00:00+01:00"}},
        {"every other week",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=3"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-29T09:00:00+01:00", "2024-02-12T09:00:00+01:00"}},
        {"weeks starting on Sunday",
         {"RRULE:FREQ=WEEKLY;INTERVAL=2;WKST=SU;BYDAY=MO,SU;COUNT=4"},
         "2024-01-01",
         {"2024-01-01T09:00:00+01:00", "2024-01-14T09:00:00+01:00", "2024-01-15T09:00:00+01:00",
          "2024-01-28T09:00:00+01:00"}},
        {"EXDATE in the zone removes one; COUNT counts it",
         {"RRULE:FREQ=DAILY;COUNT=3", "EXDATE;TZID=Europe/Rome:20240116T090000"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-17T09:00:00+01:00"}},
        {"EXDATE in UTC",
         {"EXDATE:20240115T080000Z,20240117T080000Z", "RRULE:FREQ=DAILY;COUNT=3"},
         "2024-01-15",
         {"2024-01-16T09:00:00+01:00"}},
        {"RDATE adds one",
         {"RRULE:FREQ=DAILY;COUNT=2", "RDATE;TZID=Europe/Rome:20240120T090000"},
         "2024-01-15",
         {"2024-01-15T09:00:00+01:00", "2024-01-16T09:00:00+01:00", "2024-01-20T09:00:00+01:00"}},
        {"09:00 stays 09:00 across summer time",
         {"RRULE:FREQ=DAILY;COUNT=3"},
         "2024-03-30",
         {"2024-03-30T09:00:00+01:00", "2024-03-31T09:00:00+02:00", "2024-04-01T09:00:00+02:00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // clear() drops the fixture's account and calendar as well, so both are added again and
        // `cal` is reassigned before each case's series is inserted.
        store.clear();
        store.addAccount(kMe);
        cal = store.addCalendar(kMe, "Agenda");
        series(c.lines, c.day);
        // singleEvents expands the series into occurrences; the vector comparison checks their
        // order too.
        EXPECT_EQ(startsOf(store.singleEvents(cal)), c.starts);
    }
}

TEST_F(Recurring, OccurrenceIdsNameTheScheduledStartInUtcOrTheDate) {
    const std::string id = series({"RRULE:FREQ=DAILY;COUNT=3"}, "2024-03-30");
    std::vector<std::string> ids;
    for (const auto& i : store.singleEvents(cal)) ids.push_back(i.at("id"));
    // An occurrence id is the series id, an underscore, and the scheduled start in compact UTC:
    // 09:00+01:00 on 2024-03-30 gives T080000Z, while 09:00+02:00 after the summer-time change
    // gives T070000Z.
    EXPECT_EQ(ids, (std::vector<std::string>{id + "_20240330T080000Z", id + "_20240331T070000Z",
                                             id + "_20240401T070000Z"}));

    // An all-day series names occurrences by bare date, and EXDATE;VALUE=DATE removes the 22nd.
    const std::string allDay =
        store
            .insertEvent(kMe, cal,
                         {{"summary", "Holiday"},
                          {"start", {{"date", "2024-01-15"}}},
                          {"end", {{"date", "2024-01-17"}}},
                          {"recurrence", {"RRULE:FREQ=WEEKLY;COUNT=3", "EXDATE;VALUE=DATE:20240122"}}})
            .at("id");
    // The 29th is the second occurrence left, since the 22nd is excluded.
    const json second = store.getEvent(kMe, cal, allDay + "_20240129");
    EXPECT_EQ(second.at("originalStartTime"), (json{{"date", "2024-01-29"}}));
    EXPECT_EQ(second.at("start"), (json{{"date", "2024-01-29"}}));
    EXPECT_EQ(second.at("end"), (json{{"date", "2024-01-31"}})) << "the series' two days";
    // An excluded date has no occurrence at all, so its id is 404, unlike a deleted occurrence,
    // which still answers as cancelled.
    apiErrorOf([&] { store.getEvent(kMe, cal, allDay + "_20240122"); }, 404, "notFound");
}

TEST_F(Recurring, AnOccurrenceShowsItsSeriesFieldsWithItsOwnIdTimesAndEtag) {
    const json made = store.insertEvent(
        kMe, cal,
        seriesBody("2024-01-15", {"RRULE:FREQ=WEEKLY;COUNT=3"},
                   {{"description", "weekly"},
                    {"colorId", "5"},
                    {"extendedProperties", {{"shared", {{"op", "AB"}}}}}}));
    const std::string id = made.at("id");
    EXPECT_EQ(made.at("recurrence"), (json{"RRULE:FREQ=WEEKLY;COUNT=3"}));

    // Occurrences fall on the 15th, 22nd and 29th; the 22nd at 09:00+01:00 is 08:00 UTC.
    const json second = store.getEvent(kMe, cal, id + "_20240122T080000Z");
    EXPECT_EQ(second.at("id"), id + "_20240122T080000Z");
    EXPECT_EQ(second.at("recurringEventId"), id);
    EXPECT_EQ(second.at("originalStartTime"),
              (json{{"dateTime", "2024-01-22T09:00:00+01:00"}, {"timeZone", "Europe/Rome"}}));
    EXPECT_EQ(second.at("start"),
              (json{{"dateTime", "2024-01-22T09:00:00+01:00"}, {"timeZone", "Europe/Rome"}}));
    EXPECT_EQ(second.at("end").at("dateTime"), "2024-01-22T10:00:00+01:00");
    EXPECT_EQ(second.at("iCalUID"), made.at("iCalUID"));
    EXPECT_FALSE(second.contains("recurrence"));
    // These fields, including "updated", are copied from the series, while id, times and etag are
    // the occurrence's own.
    for (const char* key : {"summary", "description", "colorId", "extendedProperties", "updated"})
        EXPECT_EQ(second.at(key), made.at(key)) << key;
    // instance() computes the occurrence without storing it, and gives the same JSON as getEvent.
    EXPECT_EQ(*store.instance(cal, id + "_20240122T080000Z"), second);
    EXPECT_FALSE(store.event(cal, id + "_20240122T080000Z")) << "nothing is stored for it";

    // Not an occurrence: a time the rule does not give, the wrong form, or no such series.
    for (const std::string& wrong : {id + "_20240122T090000Z", id + "_20240122",
                                     id + "_20240205T080000Z", std::string("nosuchseries_20240122T080000Z")})
        apiErrorOf([&] { store.getEvent(kMe, cal, wrong); }, 404, "notFound");

    // Patching the series changes what every unstored occurrence shows, so both summary and etag
    // of the 22nd follow it.
    const json retitled = store.patchEvent(kMe, cal, id, {{"summary", "Sync"}});
    const json after = store.getEvent(kMe, cal, id + "_20240122T080000Z");
    EXPECT_EQ(after.at("summary"), "Sync");
    EXPECT_NE(after.at("etag"), second.at("etag")) << "its content changed with the series'";
}

TEST_F(Recurring, ChangingOrCancellingOneOccurrenceLeavesTheOthers) {
    const std::string id = series({"RRULE:FREQ=DAILY;COUNT=4"});
    const json seriesBefore = store.getEvent(kMe, cal, id);
    // With a daily COUNT=4 series from the 15th, the 16th and 17th at 09:00 Rome have ids ending
    // T080000Z.
    const std::string moved = id + "_20240116T080000Z", gone = id + "_20240117T080000Z";

    // Patching an occurrence id stores an exception under that same id; originalStartTime keeps
    // the scheduled 09:00 while start moves to 11:00.
    const json changed = store.patchEvent(
        kMe, cal, moved,
        {{"summary", "Late standup"},
         {"start", {{"dateTime", "2024-01-16T11:00:00+01:00"}}},
         {"end", {{"dateTime", "2024-01-16T12:00:00+01:00"}}}});
    EXPECT_EQ(changed.at("id"), moved);
    EXPECT_EQ(changed.at("summary"), "Late standup");
    EXPECT_EQ(changed.at("originalStartTime").at("dateTime"), "2024-01-16T09:00:00+01:00");
    EXPECT_EQ(changed.at("recurringEventId"), id);
    EXPECT_EQ(changed.at("start").at("dateTime"), "2024-01-16T11:00:00+01:00");
    EXPECT_EQ(store.event(cal, moved)->at("summary"), "Late standup") << "stored as an exception";

    store.deleteEvent(kMe, cal, gone);
    // A deleted occurrence still answers getEvent with status cancelled, and deleting it again is
    // 410 deleted.
    EXPECT_EQ(store.getEvent(kMe, cal, gone).at("status"), "cancelled");
    apiErrorOf([&] { store.deleteEvent(kMe, cal, gone); }, 410, "deleted");

    // A PUT replaces the exception's fields but keeps it that occurrence.
    const json replaced = store.updateEvent(
        kMe, cal, moved,
        timed("2024-01-16T10:00:00Z", "2024-01-16T11:00:00Z",
              {{"recurringEventId", "someoneelse"}, {"recurrence", {"RRULE:FREQ=DAILY"}}}));
    // timed() supplies the summary "Visit"; the body's recurringEventId and recurrence are not
    // taken, so the exception stays tied to `id` and has no rule.
    EXPECT_EQ(replaced.at("summary"), "Visit");
    EXPECT_EQ(replaced.at("recurringEventId"), id);
    EXPECT_EQ(replaced.at("originalStartTime").at("dateTime"), "2024-01-16T09:00:00+01:00");
    EXPECT_FALSE(replaced.contains("recurrence"));

    // The replaced start 10:00Z is 11:00 in Rome, so it lists as 11:00+01:00; the cancelled 17th
    // is left out, leaving three of four.
    const auto shown = store.singleEvents(cal);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(startsOf(shown), (std::vector<std::string>{"2024-01-15T09:00:00+01:00",
                                                         "2024-01-16T11:00:00+01:00",
                                                         "2024-01-18T09:00:00+01:00"}));
    EXPECT_EQ(shown[0].at("summary"), "Standup");
    EXPECT_EQ(store.singleEvents(cal, true).size(), 4u) << "the cancelled one with showDeleted";
    // Exceptions are stored apart from the series, so neither change touches the series event.
    EXPECT_EQ(store.getEvent(kMe, cal, id), seriesBefore) << "the series is as it was";

    // Listed as series: the series, the changed one and the cancelled one, without
    // showDeleted too.
    const Listing plain = listAll({});
    // Occurrences that only follow the rule are not listed here; only the series and the two
    // stored exceptions are.
    EXPECT_EQ(plain.ids(), (std::set<std::string>{id, moved, gone}));
    EXPECT_EQ(plain.statusOf(gone), "cancelled");
    for (const auto& item : plain.items)
        if (item.at("id") == gone) {
            EXPECT_EQ(item.at("recurringEventId"), id);
            EXPECT_EQ(item.at("originalStartTime").at("dateTime"), "2024-01-17T09:00:00+01:00");
        }
    // orderBy=startTime places the moved occurrence by its new time.
    const Listing ordered = listAll({{"singleEvents", "true"}, {"orderBy", "startTime"},
                                     {"timeMin", "2024-01-16T09:30:00Z"}});
    // The 16th's scheduled start, 08:00Z, is before timeMin 09:30Z, but its new start, 10:00Z, is
    // after it, so it is placed and kept by the new time; the 15th at 08:00Z falls out.
    EXPECT_EQ(startsOf(ordered.items), (std::vector<std::string>{"2024-01-16T11:00:00+01:00",
                                                                 "2024-01-18T09:00:00+01:00"}));
}

TEST_F(Recurring, ASingleEventsTokenDeliversEveryOccurrenceAChangeTouched) {
    const std::string id = series({"RRULE:FREQ=DAILY;COUNT=5"});
    // The plain event is there to show it is never delivered, since it is not changed after the
    // token.
    const std::string plainEvent = insert();
    const std::string token = fullSingle().syncToken;
    // Builds January occurrence ids at 08:00Z, the 09:00 Rome start, e.g. occ("16") is the 16th.
    const auto occ = [&](const char* day) { return id + "_202401" + day + "T080000Z"; };

    // One occurrence changed: that one alone.
    store.patchEvent(kMe, cal, occ("16"), {{"summary", "Moved"}});
    // Only the patched occurrence changed since the token, so the delta holds it alone.
    const Listing one = sync(token, true);
    EXPECT_EQ(one.ids(), (std::set<std::string>{occ("16")}));
    EXPECT_EQ(one.items[0].at("summary"), "Moved");

    // The series retitled: all its occurrences, the exception as it is.
    store.patchEvent(kMe, cal, id, {{"summary", "Retro"}});
    const Listing all = sync(one.syncToken, true);
    // All five occurrences changed with the series, so all five come back; the stored exception
    // for the 16th keeps its own summary.
    EXPECT_EQ(all.ids(), (std::set<std::string>{occ("15"), occ("16"), occ("17"), occ("18"),
                                                occ("19")}));
    for (const auto& item : all.items) {
        EXPECT_EQ(item.at("summary"), item.at("id") == occ("16") ? "Moved" : "Retro");
        EXPECT_EQ(item.at("recurringEventId"), id);
    }

    // Shortened ("this and following" from the 18th): the rest, and the two that left it as
    // cancelled occurrences; the following ones are a new series.
    store.patchEvent(kMe, cal, occ("19"), {{"summary", "Kept apart"}});
    // UNTIL 20240117T225959Z is 23:59:59 on the 17th in Rome, so the 15th to 17th stay and the
    // 18th and 19th leave the series.
    store.patchEvent(kMe, cal, id, {{"recurrence", {"RRULE:FREQ=DAILY;UNTIL=20240117T225959Z"}}});
    // The following part starts on the 18th with two occurrences, the 18th and 19th at 08:00Z.
    const std::string following = series({"RRULE:FREQ=DAILY;COUNT=2"}, "2024-01-18");
    const Listing shortened = sync(all.syncToken, true);
    const auto items = byId(shortened);
    for (const char* day : {"15", "16", "17"}) EXPECT_EQ(items.at(occ(day)).at("status"), "confirmed");
    for (const char* day : {"18", "19"}) {
        const json& left = items.at(occ(day));
        EXPECT_EQ(left.at("status"), "cancelled") << day;
        EXPECT_EQ(left.at("recurringEventId"), id);
        EXPECT_EQ(left.at("originalStartTime").at("dateTime"),
                  std::string("2024-01-") + day + "T09:00:00+01:00");
        EXPECT_FALSE(left.contains("summary"));
    }
    EXPECT_EQ(items.count(following + "_20240118T080000Z"), 1u);
    EXPECT_EQ(items.count(following + "_20240119T080000Z"), 1u);
    // Seven is three confirmed, two cancelled for the part that left, and two occurrences of the
    // new series.
    EXPECT_EQ(items.size(), 7u) << "nothing else: not the single event, not the series items";
    // The stored exception for the 19th is cancelled as well, not left orphaned.
    EXPECT_EQ(store.event(cal, occ("19"))->at("status"), "cancelled")
        << "an exception that left its series is cancelled";

    // Moved to 10:00: new occurrence ids, the old ones cancelled.
    store.patchEvent(kMe, cal, following,
                     {{"start", {{"dateTime", "2024-01-18T10:00:00"}, {"timeZone", "Europe/Rome"}}},
                      {"end", {{"dateTime", "2024-01-18T11:00:00"}, {"timeZone", "Europe/Rome"}}}});
    // 10:00 Rome is 09:00Z, so the occurrence ids change from T080000Z to T090000Z; four is the
    // two old ids cancelled plus the two new ones.
    const auto moved = byId(sync(shortened.syncToken, true));
    EXPECT_EQ(moved.at(following + "_20240118T080000Z").at("status"), "cancelled");
    EXPECT_EQ(moved.at(following + "_20240119T080000Z").at("status"), "cancelled");
    EXPECT_EQ(moved.at(following + "_20240118T090000Z").at("status"), "confirmed");
    EXPECT_EQ(moved.size(), 4u);

    // Deleted: every occurrence cancelled, its exceptions too.
    const std::string beforeDelete = listAll({{"singleEvents", "true"}}).syncToken;
    store.deleteEvent(kMe, cal, id);
    const Listing deleted = sync(beforeDelete, true);
    // Only the 15th to 17th, since the 18th and 19th had already left before this token.
    EXPECT_EQ(deleted.ids(), (std::set<std::string>{occ("15"), occ("16"), occ("17")}));
    for (const auto& item : deleted.items) EXPECT_EQ(item.at("status"), "cancelled");
    // Deleting a deleted series is 410 deleted, like an occurrence.
    apiErrorOf([&] { store.deleteEvent(kMe, cal, id); }, 410, "deleted");
    EXPECT_EQ(store.getEvent(kMe, cal, occ("15")).at("status"), "cancelled");

    // The whole story from the first token, as a client that slept through it sees it.
    const auto late = byId(sync(token, true));
    // The plain event never changed after the first token, so it is absent, while every occurrence
    // of the original series ends cancelled, by shortening or by deletion.
    EXPECT_EQ(late.count(plainEvent), 0u);
    for (const char* day : {"15", "16", "17", "18", "19"})
        EXPECT_EQ(late.at(occ(day)).at("status"), "cancelled") << day;
}

TEST_F(Recurring, ASeriesTokenDeliversSeriesAndExceptionsAndTokensKeepTheirKind) {
    const std::string id = series({"RRULE:FREQ=DAILY;COUNT=3"});
    const std::string single = fullSingle().syncToken;
    const std::string plain = listAll({}).syncToken;

    store.patchEvent(kMe, cal, id + "_20240116T080000Z", {{"summary", "Moved"}});
    store.deleteEvent(kMe, cal, id + "_20240117T080000Z");
    const Listing delta = sync(plain, false);
    // A series-kind delta holds the stored exception and the cancelled occurrence but not the
    // series, which did not change.
    EXPECT_EQ(delta.ids(),
              (std::set<std::string>{id + "_20240116T080000Z", id + "_20240117T080000Z"}));
    store.patchEvent(kMe, cal, id, {{"summary", "Retro"}});
    const Listing master = sync(delta.syncToken, false);
    // Retitling gives only the series item, with its rule, not the occurrences it produces.
    ASSERT_EQ(master.ids(), (std::set<std::string>{id}));
    EXPECT_EQ(master.items[0].at("recurrence"), (json{"RRULE:FREQ=DAILY;COUNT=3"}));

    // A token answers only the listing it came from.
    apiErrorOf([&] { sync(plain, true); }, 410, "fullSyncRequired");
    apiErrorOf([&] { sync(single, false); }, 410, "fullSyncRequired");
    // From the single token, the 15th and the other two have all changed, so three items come
    // back.
    EXPECT_EQ(sync(single, true).ids().size(), 3u);
}

TEST_F(Recurring, ASingleEventThatStartsRepeatingLeavesSingleEventsListings) {
    const std::string id = insert();
    const std::string token = fullSingle().syncToken;
    // 10:00 Rome is 09:00Z, so the new occurrences are named T090000Z on the 15th and 16th.
    store.patchEvent(kMe, cal, id,
                     {{"start", {{"dateTime", "2024-01-15T10:00:00"}, {"timeZone", "Europe/Rome"}}},
                      {"end", {{"dateTime", "2024-01-15T11:00:00"}, {"timeZone", "Europe/Rome"}}},
                      {"recurrence", {"RRULE:FREQ=DAILY;COUNT=2"}}});
    const auto delta = byId(sync(token, true));
    EXPECT_EQ(delta.at(id).at("status"), "cancelled");
    EXPECT_EQ(delta.at(id + "_20240115T090000Z").at("status"), "confirmed");
    // Three items: the event's own id cancelled in singleEvents listings and its two occurrences
    // confirmed.
    EXPECT_EQ(delta.size(), 3u);

    // And back: the occurrences leave, the event is listed again.
    const std::string again = sync(token, true).syncToken;
    // Setting recurrence to null makes it one event again: its id comes back confirmed and the
    // occurrence ids leave as cancelled.
    store.patchEvent(kMe, cal, id, {{"recurrence", nullptr}});
    const auto back = byId(sync(again, true));
    EXPECT_EQ(back.at(id).at("status"), "confirmed");
    EXPECT_EQ(back.at(id + "_20240116T090000Z").at("status"), "cancelled");
}

TEST_F(Recurring, AnEndlessSeriesIsBoundedAndListedByWindow) {
    const std::string id = series({"RRULE:FREQ=DAILY"});
    const auto all = store.singleEvents(cal);
    // An endless series is cut at kMaxOccurrences; the last kept, 2026-01-13, is 729 days after
    // the first, so one a day gives 730 here.
    ASSERT_EQ(all.size(), kMaxOccurrences);
    EXPECT_EQ(all.back().at("id"), id + "_20260113T080000Z") << "730 days from 2024-01-15";
    // Paging at 250 per page gives the same bounded count.
    EXPECT_EQ(fullSingle().items.size(), kMaxOccurrences);

    const Listing week = listAll({{"singleEvents", "true"},
                                  {"timeMin", "2024-03-01T00:00:00Z"},
                                  {"timeMax", "2024-03-08T00:00:00Z"}});
    // Daily 08:00Z starts from March 1st up to, not including, March 8th: seven.
    EXPECT_EQ(week.items.size(), 7u);
    EXPECT_EQ(startOf(week.items.front()), "2024-03-01T09:00:00+01:00");
    // Listed as series, it reaches every window after its start.
    EXPECT_EQ(listAll({{"timeMin", "2030-01-01T00:00:00Z"}}).ids(), (std::set<std::string>{id}));
    // timeMax equal to the first start, 08:00Z on the 15th, excludes it, so the bound is
    // exclusive.
    EXPECT_TRUE(listAll({{"timeMax", "2024-01-15T08:00:00Z"}}).items.empty());
    // A series that ends is not in a window past its last occurrence.
    const std::string ends = series({"RRULE:FREQ=DAILY;COUNT=2"});
    // The COUNT=2 series ends at 10:00 Rome, 09:00Z, on the 16th, so timeMin 08:59:59Z still
    // overlaps it and 09:00:00Z does not.
    EXPECT_EQ(listAll({{"timeMin", "2024-01-16T08:59:59Z"}}).ids(),
              (std::set<std::string>{id, ends}));
    EXPECT_EQ(listAll({{"timeMin", "2024-01-16T09:00:00Z"}}).ids(), (std::set<std::string>{id}));
}

TEST_F(Recurring, InstancesListsOneSeriesByWindowWithCancelledOnesOnRequest) {
    const std::string id = series({"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR"});
    insert();
    // The 17th is the Wednesday of the first week, cancelled here.
    store.deleteEvent(kMe, cal, id + "_20240117T080000Z");
    const auto instances = [&](Query q) { return store.instances(kMe, cal, id, q); };

    const json window = instances(
        {{"timeMin", "2024-01-15T00:00:00Z"}, {"timeMax", "2024-01-22T00:00:00Z"}});
    EXPECT_EQ(window.at("kind"), "calendar#events");
    // An instances reply is paged but carries no sync token.
    EXPECT_FALSE(window.contains("nextSyncToken"));
    std::vector<std::string> ids;
    for (const auto& i : window.at("items")) ids.push_back(i.at("id"));
    // In the window, Monday 15th and Friday 19th; the cancelled Wednesday is left out unless
    // showDeleted is set.
    EXPECT_EQ(ids, (std::vector<std::string>{id + "_20240115T080000Z", id + "_20240119T080000Z"}));
    EXPECT_EQ(instances({{"timeMin", "2024-01-15T00:00:00Z"},
                         {"timeMax", "2024-01-22T00:00:00Z"},
                         {"showDeleted", "true"}})
                  .at("items")
                  .size(),
              3u);

    // originalStart must match a scheduled start exactly; 10:00+01:00 matches none, so the reply
    // is empty.
    const json one = instances({{"originalStart", "2024-01-19T09:00:00+01:00"}});
    ASSERT_EQ(one.at("items").size(), 1u);
    EXPECT_EQ(one.at("items")[0].at("id"), id + "_20240119T080000Z");
    EXPECT_TRUE(instances({{"originalStart", "2024-01-19T10:00:00+01:00"}}).at("items").empty());

    // Pages, and the bound of an endless series.
    const json first = instances({{"maxResults", "500"}});
    EXPECT_EQ(first.at("items").size(), 500u);
    const json rest = instances({{"pageToken", first.at("nextPageToken")}, {"maxResults", "500"}});
    // The bound counts the cancelled occurrence too, so the second page holds kMaxOccurrences
    // minus 500 minus that one.
    EXPECT_EQ(rest.at("items").size(), kMaxOccurrences - 500 - 1) << "less the cancelled one";
    // Unlike the series listing, instances stop at the bound, so a window after it is empty.
    EXPECT_TRUE(instances({{"timeMin", "2030-01-01T00:00:00Z"}}).at("items").empty());

    // A non-recurring event has no instances and is refused with 400; an unknown id or an
    // occurrence id is 404.
    apiErrorOf([&] { store.instances(kMe, cal, insert(), {}); }, 400, "invalid");
    apiErrorOf([&] { store.instances(kMe, cal, "nosuchevent", {}); }, 404, "notFound");
    apiErrorOf([&] { store.instances(kMe, cal, id + "_20240115T080000Z", {}); }, 404, "notFound");
}

TEST_F(Recurring, BadRecurrenceIsRefusedAsGoogleDoes) {
    struct Case {
        const char* name;
        json recurrence;
    } cases[] = {
        {"unknown frequency", {"RRULE:FREQ=SOMETIMES"}},
        {"COUNT and UNTIL", {"RRULE:FREQ=DAILY;COUNT=2;UNTIL=20240120T000000Z"}},
        {"ordinal day in a weekly rule", {"RRULE:FREQ=WEEKLY;BYDAY=2TU"}},
        {"unknown line", {"EXRULE:FREQ=DAILY"}},
        {"no rule", {"EXDATE:20240116T080000Z"}},
        {"bad date", {"RRULE:FREQ=DAILY", "EXDATE:2024-01-16"}},
        {"unknown zone", {"RRULE:FREQ=DAILY", "EXDATE;TZID=Mars/Olympus:20240116T090000"}},
        {"not text", {42}},
        {"not a list", "RRULE:FREQ=DAILY"},
    };
    // Each case starts from an empty rule list that `extra` replaces with the bad value; all give
    // the same message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apiErrorOf(
                      [&] {
                          store.insertEvent(kMe, cal,
                                            seriesBody("2024-01-15", {}, {{"recurrence", c.recurrence}}));
                      },
                      400, "invalid"),
                  "Invalid recurrence rule.");
    }
    // A timed series repeats a wall time: it needs the zone of its start.
    EXPECT_EQ(apiErrorOf(
                  [&] {
                      // timed() gives UTC dateTimes with no timeZone, which a timed series cannot
                      // repeat.
                      store.insertEvent(kMe, cal,
                                        timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z",
                                              {{"recurrence", {"RRULE:FREQ=DAILY"}}}));
                  },
                  400, "invalid"),
              "Missing time zone definition for start time.");
    const std::string id = series({"RRULE:FREQ=DAILY;COUNT=2"});
    apiErrorOf([&] { store.patchEvent(kMe, cal, id, {{"recurrence", {"RRULE:FREQ=NEVER"}}}); }, 400,
               "invalid");
    // The refused patch leaves the COUNT=2 series with its two occurrences.
    EXPECT_EQ(store.singleEvents(cal).size(), 2u) << "a refused change changes nothing";
}

TEST_F(Recurring, SeededSeriesExceptionsAndTokensSurviveDumpAndLoad) {
    const std::string id = "seriesone";
    // putEvent seeds an event directly, with the id given in the body.
    store.putEvent(cal, seriesBody("2024-01-15", {"RRULE:FREQ=DAILY;COUNT=4"}, {{"id", id}}));
    const json exception = store.putEvent(
        cal, {{"recurringEventId", id},
              {"originalStartTime", {{"dateTime", "2024-01-16T09:00:00+01:00"}, {"timeZone", "Europe/Rome"}}},
              {"summary", "Seeded change"},
              {"start", {{"dateTime", "2024-01-16T12:00:00+01:00"}}},
              {"end", {{"dateTime", "2024-01-16T13:00:00+01:00"}}}});
    // The seeded exception has no id; it is named from recurringEventId and originalStartTime:
    // 09:00+01:00 on the 16th is 08:00Z.
    EXPECT_EQ(exception.at("id"), id + "_20240116T080000Z");
    apiErrorOf(
        [&] {
            // The id names the 17th but originalStartTime is the 16th at 08:00Z, so the pair
            // disagrees and is refused.
            store.putEvent(cal, {{"id", id + "_20240117T080000Z"},
                                 {"recurringEventId", id},
                                 {"originalStartTime", {{"dateTime", "2024-01-16T08:00:00Z"}}},
                                 {"start", {{"dateTime", "2024-01-16T12:00:00Z"}}},
                                 {"end", {{"dateTime", "2024-01-16T13:00:00Z"}}}});
        },
        400, "invalid");
    const std::string single = fullSingle().syncToken;
    const std::string plain = listAll({}).syncToken;
    // COUNT 4 to 3 drops the 18th, which the single token must later deliver as cancelled.
    store.patchEvent(kMe, cal, id, {{"recurrence", {"RRULE:FREQ=DAILY;COUNT=3"}}});

    const json state = store.dump();
    const auto shown = store.singleEvents(cal, true);
    // The delta is taken before clearing, to compare with the same token after loading.
    const auto singleDelta = sync(single, true).items;
    store.clear();
    store.load(state);
    EXPECT_EQ(store.singleEvents(cal, true), shown);
    EXPECT_EQ(store.instance(cal, id + "_20240116T080000Z")->at("summary"), "Seeded change");
    const Listing again = sync(single, true);
    EXPECT_EQ(again.items, singleDelta) << "the cancelled occurrence too";
    EXPECT_EQ(byId(again).at(id + "_20240118T080000Z").at("status"), "cancelled");
    // After loading, the plain token still keeps its kind and is refused for a singleEvents
    // listing.
    apiErrorOf([&] { sync(plain, true); }, 410, "fullSyncRequired");
}

TEST(RecurringOverHttp, SeriesLoadAndOccurrencesAreServedOnTheirRoutes) {
    // controlEndpoints enables the /_fake routes used to load state and list single events.
    FakeGoogleServer server({.controlEndpoints = true});
    httplib::Client c("127.0.0.1", server.port());
    // The load seeds a weekly series on the 15th, 22nd and 29th and an exception with no id that
    // moves the 22nd to 11:00.
    const auto loaded = c.Post("/_fake/load", R"({"accounts":[{"email":"user@example.com",
        "calendars":[{"summary":"Agenda","events":[
         {"id":"series001","summary":"Standup","recurrence":["RRULE:FREQ=WEEKLY;COUNT=3"],
          "start":{"dateTime":"2024-01-15T09:00:00","timeZone":"Europe/Rome"},
          "end":{"dateTime":"2024-01-15T09:15:00","timeZone":"Europe/Rome"}},
         {"recurringEventId":"series001","summary":"Standup, later",
          "originalStartTime":{"dateTime":"2024-01-22T09:00:00+01:00","timeZone":"Europe/Rome"},
          "start":{"dateTime":"2024-01-22T11:00:00+01:00"},"end":{"dateTime":"2024-01-22T11:15:00+01:00"}}
        ]}]}]})",
                               "application/json");
    ASSERT_EQ(loaded->status, 200) << loaded->body;
    // The calendar id is assigned by the load and read back from its reply.
    const std::string cal = json::parse(loaded->body)["accounts"][0]["calendars"][0]["id"];
    const std::string events = "/calendar/v3/calendars/" + percentEncode(cal) + "/events";
    const httplib::Headers auth{{"Authorization", "Bearer " + server.accessToken()}};

    // %3A is the encoded ':'; from the 20th on come the moved 22nd and the 29th.
    const auto instances = c.Get(events + "/series001/instances?timeMin=2024-01-20T00%3A00%3A00Z",
                                 auth);
    ASSERT_EQ(instances->status, 200) << instances->body;
    const json items = json::parse(instances->body)["items"];
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["summary"], "Standup, later");
    EXPECT_EQ(items[1]["id"], "series001_20240129T080000Z");

    EXPECT_EQ(c.Patch(events + "/series001_20240129T080000Z", auth, R"({"summary":"Last"})",
                      "application/json")
                  ->status,
              200);
    // Deleting the 15th's occurrence returns 204 with no body.
    EXPECT_EQ(c.Delete(events + "/series001_20240115T080000Z", auth)->status, 204);
    const auto listed = c.Get(events + "?singleEvents=true&orderBy=startTime", auth);
    ASSERT_EQ(listed->status, 200) << listed->body;
    std::vector<std::string> summaries;
    const json listedItems = json::parse(listed->body)["items"];
    for (const auto& i : listedItems) summaries.push_back(i["summary"]);
    // The deleted 15th is left out, leaving the moved 22nd and the retitled 29th in start order.
    EXPECT_EQ(summaries, (std::vector<std::string>{"Standup, later", "Last"}));
    EXPECT_EQ(c.Get(events + "/series001_20240129T080000Z", auth)->status, 200);
    // The 5th of February is past COUNT=3.
    EXPECT_EQ(c.Get(events + "/series001_20240205T080000Z", auth)->status, 404);

    // This control route is called without the Authorization header; showDeleted brings the
    // cancelled 15th back, for three.
    const auto shown = c.Get("/_fake/calendars/" + percentEncode(cal) +
                             "/single-events?showDeleted=true");
    ASSERT_EQ(shown->status, 200);
    EXPECT_EQ(json::parse(shown->body)["items"].size(), 3u);
}

}  // namespace
}  // namespace ovag::fakegoogle::test
