// Listing events: incremental sync by token, pages over a fixed result, deleted events, filters.
#include "StoreFixture.h"

namespace ovag::fakegoogle::test {
namespace {

using StoreListing = StoreFixture;

// Three events are listed in full; then one is changed, one deleted, and one added.
TEST_F(StoreListing, SyncTokenGivesOnlyWhatChangedSinceItWithTombstones) {
    const std::string kept = insert(), changed = insert(), removed = insert();
    const Listing full = listAll({});
    ASSERT_EQ(full.ids(), (std::set<std::string>{kept, changed, removed}));

    store.patchEvent(kMe, cal, changed, {{"summary", "Moved"}});
    store.deleteEvent(kMe, cal, removed);
    const std::string added = insert();

    const Listing delta = listAll({{"syncToken", full.syncToken}});
    // The delta holds exactly the changed, deleted and added events; the untouched one is left
    // out.
    EXPECT_EQ(delta.ids(), (std::set<std::string>{changed, removed, added}));
    EXPECT_EQ(delta.statusOf(changed), "confirmed");
    EXPECT_EQ(delta.statusOf(removed), "cancelled");
    // The deleted event comes back as a tombstone: kind, updated and etag, but no content.
    for (const auto& item : delta.items) {
        if (item.at("id") != removed) continue;
        EXPECT_EQ(item.at("kind"), "calendar#event");
        EXPECT_TRUE(item.contains("updated") && item.contains("etag"));
        EXPECT_FALSE(item.contains("summary")) << "a tombstone carries no content";
    }

    // A token from a delta with no later changes lists nothing.
    EXPECT_TRUE(listAll({{"syncToken", delta.syncToken}}).items.empty());
    // A token stays usable: the same changes again.
    EXPECT_EQ(listAll({{"syncToken", full.syncToken}}).ids(), delta.ids());
}

// An unknown token, a token from another calendar, and an expired token each answer 410
// fullSyncRequired.
TEST_F(StoreListing, UnknownExpiredOrForeignSyncTokenAsksForAFullSync) {
    insert();
    const std::string other = store.addCalendar(kMe, "Other");
    const std::string token = listAll({}).syncToken;
    Query otherQuery{{"maxResults", "10"}};
    // The other calendar has no events, so one page of ten is its last and carries nextSyncToken.
    const std::string otherToken = store.listEvents(kMe, other, otherQuery).at("nextSyncToken");

    const auto sync = [&](const std::string& calendar, const std::string& t) {
        store.listEvents(kMe, calendar, {{"syncToken", t}});
    };
    EXPECT_EQ(apiErrorOf([&] { sync(cal, "CnotIssued="); }, 410, "fullSyncRequired"),
              "Sync token is no longer valid, a full sync is required.");
    apiErrorOf([&] { sync(other, token); }, 410, "fullSyncRequired");

    // Expiring the other calendar's tokens must leave cal's token working.
    store.expireSyncTokens(other);
    EXPECT_NO_THROW(sync(cal, token)) << "expiring one calendar leaves the others";
    apiErrorOf([&] { sync(other, otherToken); }, 410, "fullSyncRequired");
    store.expireSyncTokens(cal);
    apiErrorOf([&] { sync(cal, token); }, 410, "fullSyncRequired");
}

// A sync token combined with timeMin, timeMax, updatedMin, or orderBy is refused with 400.
TEST_F(StoreListing, SyncTokenWithOtherRestrictionsIsRefused) {
    const std::string token = listAll({}).syncToken;
    for (const char* param : {"timeMin", "timeMax", "updatedMin"}) {
        Query q{{"syncToken", token}, {param, "2024-01-15T10:30:00Z"}};
        apiErrorOf([&] { store.listEvents(kMe, cal, q); }, 400, "invalid");
    }
    Query ordered{{"syncToken", token}, {"orderBy", "updated"}};
    apiErrorOf([&] { store.listEvents(kMe, cal, ordered); }, 400, "invalid");
    // Neither of these restricts a sync (a token answers only the singleEvents value it was
    // issued under).
    const std::string single = listAll({{"singleEvents", "true"}}).syncToken;
    Query plain{{"syncToken", single}, {"showDeleted", "true"}, {"singleEvents", "true"}};
    EXPECT_NO_THROW(store.listEvents(kMe, cal, plain));
}

// Five events read two per page: the first page has a page token but no sync token, because only
// the last page gets one.
TEST_F(StoreListing, PagesReadTheResultOfTheFirstRequestWhateverChangesMeanwhile) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(insert());

    Query query{{"maxResults", "2"}};
    const json first = store.listEvents(kMe, cal, query);
    ASSERT_EQ(first.at("items").size(), 2u);
    ASSERT_TRUE(first.contains("nextPageToken"));
    ASSERT_FALSE(first.contains("nextSyncToken"));

    // Written while the pages are read: not in them, but in the next sync.
    store.deleteEvent(kMe, cal, ids[4]);
    const std::string late = insert();

    // The remaining three events take two more pages of two.
    Listing rest = listAll({{"pageToken", first.at("nextPageToken")}}, 2);
    EXPECT_EQ(rest.pages, 2);
    for (const auto& i : first.at("items")) rest.items.push_back(i);
    EXPECT_EQ(rest.ids(), (std::set<std::string>(ids.begin(), ids.end())));
    // ids[4] was deleted after the first page yet still reads confirmed, because all pages show
    // the result of the first request.
    EXPECT_EQ(rest.statusOf(ids[4]), "confirmed") << "pages show the state of the first request";

    // The sync token from the last page then reports both the deletion and the late insert.
    const Listing delta = listAll({{"syncToken", rest.syncToken}});
    EXPECT_EQ(delta.ids(), (std::set<std::string>{ids[4], late}));
    EXPECT_EQ(delta.statusOf(ids[4]), "cancelled");

    Query bad{{"pageToken", "Pnot-issued"}};
    apiErrorOf([&] { store.listEvents(kMe, cal, bad); }, 400, "invalid");
}

// `early` is deleted before the clock moves an hour; `removed` and `live` are written after.
TEST_F(StoreListing, DeletedEventsAppearWithShowDeletedOrUpdatedMin) {
    const std::string early = insert();
    store.deleteEvent(kMe, cal, early);
    clock.advance(std::chrono::hours(1));
    const std::string mark = "2024-01-10T09:00:00Z";
    const std::string removed = insert(), live = insert();
    store.deleteEvent(kMe, cal, removed);

    struct Case {
        Query query;
        // Deleted events appear with showDeleted=true, or with updatedMin alone; `early` is older
        // than the mark and so drops out under updatedMin.
        std::set<std::string> expected;
    } cases[] = {
        {{}, {live}},
        {{{"showDeleted", "false"}}, {live}},
        {{{"showDeleted", "true"}}, {early, removed, live}},
        {{{"updatedMin", mark}}, {removed, live}},
        {{{"updatedMin", "2024-01-10T09:00:00.000z"}, {"showDeleted", "true"}}, {removed, live}},
    };
    for (const auto& c : cases) {
        const Listing got = listAll(c.query);
        EXPECT_EQ(got.ids(), c.expected) << (c.query.empty() ? "" : c.query.begin()->first);
        if (got.ids().count(removed)) {
            EXPECT_EQ(got.statusOf(removed), "cancelled");
        }
    }
}

// `ten` is 11:00 at +01:00, which is 10:00 to 11:00 UTC. The all-day event in Rome runs from
// 2024-01-15T23:00Z to 2024-01-16T23:00Z.
TEST_F(StoreListing, TimeWindowKeepsEventsEndingAfterMinAndStartingBeforeMax) {
    const std::string nine = insert("2024-01-15T09:00:00Z", "2024-01-15T10:00:00Z");
    const std::string ten = insert("2024-01-15T11:00:00+01:00", "2024-01-15T11:00:00Z");
    const std::string allDay =
        store
            .insertEvent(kMe, cal,
                         {{"start", {{"date", "2024-01-16"}}}, {"end", {{"date", "2024-01-17"}}}})
            .at("id");

    struct Case {
        const char* timeMin;
        const char* timeMax;
        std::set<std::string> expected;
    } cases[] = {
        {"2024-01-15T10:00:00Z", nullptr, {ten, allDay}},
        {"2024-01-15T09:59:59.999z", nullptr, {nine, ten, allDay}},
        {nullptr, "2024-01-15T10:00:00Z", {nine}},
        {nullptr, "2024-01-15T10:00:00.001Z", {nine, ten}},
        // The all-day event starts at midnight in Rome: 23:00 UTC the day before.
        {"2024-01-15T22:59:00Z", "2024-01-15T23:00:00Z", {}},
        {"2024-01-15T22:59:00Z", "2024-01-16T00:00:00+01:00", {}},
        {"2024-01-15T22:59:00Z", "2024-01-15T23:00:01Z", {allDay}},
    };
    for (const auto& c : cases) {
        Query q;
        if (c.timeMin) q.emplace("timeMin", c.timeMin);
        if (c.timeMax) q.emplace("timeMax", c.timeMax);
        EXPECT_EQ(listAll(q).ids(), c.expected)
            << (c.timeMin ? c.timeMin : "-") << " " << (c.timeMax ? c.timeMax : "-");
    }
}

// Refused with 400: zero or non-numeric maxResults, a date without a time, a time with a space
// instead of the offset's sign, and orderBy=startTime.
TEST_F(StoreListing, BadListParametersAre400) {
    for (const Query& q : std::vector<Query>{{{"maxResults", "0"}},
                                             {{"maxResults", "ten"}},
                                             {{"timeMin", "2024-01-15"}},
                                             {{"timeMax", "2024-01-15T10:30:00 01:00"}},
                                             {{"orderBy", "startTime"}}})
        EXPECT_THROW(store.listEvents(kMe, cal, q), ApiError) << q.begin()->first;
    // A calendar the store does not know answers 404 notFound.
    apiErrorOf([&] { store.listEvents(kMe, "nobody@group.calendar.google.com", {}); }, 404,
               "notFound");
}

}  // namespace
}  // namespace ovag::fakegoogle::test
