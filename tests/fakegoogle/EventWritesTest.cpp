// Writing events: what insert accepts and shows, patch merging, delete tombstones and restores.
#include "StoreFixture.h"

#include <regex>

namespace ovag::fakegoogle::test {
namespace {

using EventWrites = StoreFixture;

// Insert keeps a client-given id and the body's fields but rewrites start and end into the
// calendar's own zone. That zone's offset changes over the year: 09:30 at +00:00 in January shows
// as 10:30+01:00, and 10:00 at +00:00 in July shows as 12:00+02:00.
TEST_F(EventWrites, InsertShowsTheEventInTheCalendarsZone) {
    const json body = json::parse(
        R"({"kind":"calendar#event","id":"abcdefghijklmnopqrstuv0123","status":"confirmed",)"
        R"("summary":"Visit","description":"a\\nb","start":{"dateTime":"2024-01-15T09:30:00+00:00"},)"
        R"("end":{"dateTime":"2024-07-15T10:00:00+00:00"},"extendedProperties":{"shared":{"op":"AB","color":"255"}}})");
    // The store also adds fields the body never gave: iCalUID, created, updated, etag and creator.
    const json e = store.insertEvent(kMe, cal, body);
    EXPECT_EQ(e.at("id"), "abcdefghijklmnopqrstuv0123");
    EXPECT_EQ(e.at("description"), "a\\nb") << "kept verbatim: backslash and n";
    EXPECT_EQ(e.at("start").at("dateTime"), "2024-01-15T10:30:00+01:00");
    EXPECT_EQ(e.at("end").at("dateTime"), "2024-07-15T12:00:00+02:00");
    // timeZone is filled in from the calendar although the body gave only a dateTime.
    EXPECT_EQ(e.at("start").at("timeZone"), "Europe/Rome");
    EXPECT_EQ(e.at("extendedProperties"), body.at("extendedProperties"));
    // iCalUID is the event id followed by a fixed suffix.
    EXPECT_EQ(e.at("iCalUID"), "abcdefghijklmnopqrstuv0123@google.com");
    // The stored updated stamp is the fixture clock's second in UTC with a three-digit millisecond
    // part and a trailing Z. It must not be the bare second.
    EXPECT_TRUE(std::regex_match(e.at("updated").get<std::string>(),
                                 std::regex(R"(2024-01-10T08:00:00\.\d{3}Z)")));
    EXPECT_EQ(e.at("created"), e.at("updated"));
    // The etag is a decimal number that keeps its surrounding double quotes inside the string.
    EXPECT_TRUE(std::regex_match(e.at("etag").get<std::string>(), std::regex(R"("\d+")")));
    EXPECT_EQ(e.at("creator"), (json{{"email", kMe}, {"self", true}}));
    EXPECT_EQ(e.at("status"), "confirmed");

    const json generated =
        store.insertEvent(kMe, cal, timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z"));
    // Without a client id the store generates 26 characters drawn from the 32 symbols 0-9 and a-v.
    EXPECT_TRUE(
        std::regex_match(generated.at("id").get<std::string>(), std::regex("[0-9a-v]{26}")));
    EXPECT_EQ(generated.at("updated"), e.at("updated"))
        << "two events written in one millisecond share it, as on Google";
    const json patched = store.patchEvent(kMe, cal, e.at("id"), json{{"summary", "again"}});
    // Comparing the stamps as text works only because every stamp has the same fixed-width UTC
    // format. A patch on a clock that has not moved must still come out strictly greater, so the
    // store has to step past the previous value.
    EXPECT_GT(patched.at("updated").get<std::string>(), e.at("updated").get<std::string>())
        << "every write of an event is later than its last, even on a clock that stands still";
}

// Each row must fail with HTTP 400 and the given reason. A null message means only the status and
// reason are checked.
TEST_F(EventWrites, InsertRefusesWhatGoogleRefuses) {
    // 45 and 1025 are one past the largest key and value that the accepted insert further down
    // uses, 44 and 1024.
    const std::string longKey(45, 'k'), longValue(1025, 'v');
    struct Case {
        const char* name;
        json body;
        const char* reason;
        const char* message;
    } cases[] = {
        {"no end",
         {{"start", {{"dateTime", "2024-01-15T09:00:00Z"}}}},
         "required",
         "Missing end time."},
        {"no start",
         {{"end", {{"dateTime", "2024-01-15T09:00:00Z"}}}},
         "required",
         "Missing start time."},
        {"date and dateTime",
         {{"start", {{"date", "2024-01-15"}}}, {"end", {{"dateTime", "2024-01-15T09:00:00Z"}}}},
         "invalid",
         "Start and end times must either both be date or both be dateTime."},
        {"end before start", timed("2024-01-15T10:00:00Z", "2024-01-15T09:00:00Z"),
         "timeRangeEmpty", "The specified time range is empty."},
        {"no offset, no zone", timed("2024-01-15T10:00:00", "2024-01-15T11:00:00Z"), "invalid",
         "Missing time zone definition for start time."},
        {"upper-case id", timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", {{"id", "ABCDEF"}}),
         "invalid", "Invalid resource id value."},
        {"letter past v", timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", {{"id", "abcdw"}}),
         "invalid", "Invalid resource id value."},
        {"4-character id", timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", {{"id", "abcd"}}),
         "invalid", "Invalid resource id value."},
        {"45-character key",
         timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z",
               {{"extendedProperties", {{"shared", {{longKey, "x"}}}}}}),
         "invalid", nullptr},
        {"1025-character value",
         timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z",
               {{"extendedProperties", {{"shared", {{"op", longValue}}}}}}),
         "invalid", nullptr},
    };
    for (const auto& c : cases) {
        // All cases run in one loop, so the trace names the failing row in the test output.
        SCOPED_TRACE(c.name);
        const std::string message =
            apiErrorOf([&] { store.insertEvent(kMe, cal, c.body); }, 400, c.reason);
        // apiErrorOf returns the error's message, and it is compared only where the row gives one.
        if (c.message) {
            EXPECT_EQ(message, c.message);
        }
    }
    // The limits themselves are allowed.
    EXPECT_NO_THROW(store.insertEvent(
        kMe, cal,
        timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z",
              {{"id", "abcde"},
               {"extendedProperties",
                {{"shared", {{std::string(44, 'k'), std::string(1024, 'v')}}}}}})));
    // This has to run after the accepted insert above, because that insert already took the id
    // "abcde". Reusing it gives 409 duplicate rather than 400.
    EXPECT_EQ(apiErrorOf(
                  [&] {
                      store.insertEvent(
                          kMe, cal,
                          timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", {{"id", "abcde"}}));
                  },
                  409, "duplicate"),
              "The requested identifier already exists.");
}

TEST_F(EventWrites, PatchMergesGivenFieldsAndPropertiesByKey) {
    const std::string id =
        store
            .insertEvent(
                kMe, cal,
                timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z",
                      {{"description", "keep"},
                       {"extendedProperties", {{"shared", {{"op", "AB"}, {"color", "255"}}}}}}))
            .at("id");
    // The event is copied before patching, since the patch changes the stored event that this
    // reads.
    const json before = *store.event(cal, id);
    // Shared properties merge key by key: a null value removes its key, and a new key is added. So
    // {op, color} patched with color:null and room:"2" becomes {op, room}.
    const json after = store.patchEvent(
        kMe, cal, id,
        {{"summary", "New"},
         {"extendedProperties", {{"shared", {{"color", nullptr}, {"room", "2"}}}}}});
    EXPECT_EQ(after.at("summary"), "New");
    EXPECT_EQ(after.at("description"), "keep");
    EXPECT_EQ(after.at("extendedProperties").at("shared"), (json{{"op", "AB"}, {"room", "2"}}));
    // Changing summary and properties keeps sequence as it was but still moves updated and etag.
    EXPECT_EQ(after.at("sequence"), before.at("sequence")) << "the time did not move";
    EXPECT_GT(after.at("updated").get<std::string>(), before.at("updated").get<std::string>());
    EXPECT_NE(after.at("etag"), before.at("etag"));

    const json moved =
        store.patchEvent(kMe, cal, id, {{"end", {{"dateTime", "2024-01-15T11:00:00Z"}}}});
    // Moving only the end raises sequence by exactly one, and the start the patch did not name is
    // kept.
    EXPECT_EQ(moved.at("sequence"), before.at("sequence").get<int>() + 1);
    EXPECT_EQ(moved.at("start"), after.at("start"));

    // PUT replaces: what it does not give is gone.
    const json replaced =
        store.updateEvent(kMe, cal, id, timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z"));
    // The fields given at insert are gone after the full update.
    EXPECT_FALSE(replaced.contains("description"));
    EXPECT_FALSE(replaced.contains("extendedProperties"));
}

TEST_F(EventWrites, DeleteLeavesATombstoneThatAPatchCanRestore) {
    // insert() is the fixture's helper; the restored summary checked below is the one it wrote.
    const std::string id = insert();
    store.deleteEvent(kMe, cal, id);
    // A deleted event can still be read, with status cancelled.
    EXPECT_EQ(store.getEvent(kMe, cal, id).at("status"), "cancelled");
    // Deleting the tombstone a second time is refused with 410.
    EXPECT_EQ(apiErrorOf([&] { store.deleteEvent(kMe, cal, id); }, 410, "deleted"),
              "Resource has been deleted");
    // The tombstone still holds its id, so an insert reusing it conflicts. Only the status and
    // reason passed to apiErrorOf are checked here; the message is ignored.
    apiErrorOf(
        [&] {
            store.insertEvent(kMe, cal,
                              timed("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z", {{"id", id}}));
        },
        409, "duplicate");

    // A patch setting status back to confirmed revives the tombstone with its earlier fields
    // intact.
    const json restored = store.patchEvent(kMe, cal, id, {{"status", "confirmed"}});
    EXPECT_EQ(restored.at("status"), "confirmed");
    EXPECT_EQ(restored.at("summary"), "Visit");
    // With no parameters the listing contains the revived event and nothing else.
    const Listing listed = listAll({});
    EXPECT_EQ(listed.ids(), (std::set<std::string>{id}));

    // An unknown event, an unknown calendar, and another account asking for a calendar it does not
    // have all get the same 404 notFound answer.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { store.getEvent(kMe, cal, "unknown00"); },
             [&] { store.deleteEvent(kMe, cal, "unknown00"); },
             [&] {
                 store.patchEvent(kMe, cal, "unknown00", {{"summary", "x"}});
             },
             [&] { store.getEvent(kMe, "nobody@group.calendar.google.com", id); },
             [&] { store.getEvent("other@example.com", cal, id); }})
        EXPECT_EQ(apiErrorOf(call, 404, "notFound"), "Not Found");
}

TEST_F(EventWrites, SeededEventsKeepTheirTimesAndAllDayDates) {
    // putEvent seeds the event as given. Unlike insert, it keeps the given updated stamp, the
    // cancelled status and the all-day dates.
    const json seeded = store.putEvent(cal, {{"id", "seeded001"},
                                             {"status", "cancelled"},
                                             {"updated", "2023-05-01T10:00:00.000Z"},
                                             {"start", {{"date", "2023-05-01"}}},
                                             {"end", {{"date", "2023-05-02"}}}});
    EXPECT_EQ(seeded.at("updated"), "2023-05-01T10:00:00.000Z");
    EXPECT_EQ(seeded.at("start"), (json{{"date", "2023-05-01"}}));
    EXPECT_EQ(seeded.at("status"), "cancelled");
    // An updatedMin equal to the seeded updated instant, written without milliseconds, still lists
    // the event, and lists it as cancelled. One millisecond later lists nothing, so the bound is
    // inclusive at millisecond precision.
    const Listing since = listAll({{"updatedMin", "2023-05-01T10:00:00Z"}});
    EXPECT_EQ(since.statusOf("seeded001"), "cancelled");
    EXPECT_TRUE(listAll({{"updatedMin", "2023-05-01T10:00:00.001Z"}}).items.empty());
}

}  // namespace
}  // namespace ovag::fakegoogle::test
