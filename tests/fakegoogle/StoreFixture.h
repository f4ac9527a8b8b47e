// A calendar store with one account and one calendar, on a clock that stands still unless moved.
#pragma once

#include "ApiError.h"
#include "CalendarStore.h"
#include "FakeClock.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ovag::fakegoogle::test {

using nlohmann::json;

// The account every helper acts as.
inline constexpr const char* kMe = "me@example.com";

// Runs `call`, which must throw ApiError with that code and reason; returns its message.
inline std::string apiErrorOf(const std::function<void()>& call, int code,
                              const std::string& reason) {
    // Only ApiError is caught, so any other exception escapes to the test.
    try {
        call();
    } catch (const ApiError& e) {
        EXPECT_EQ(e.code, code) << e.what();
        EXPECT_EQ(e.reason, reason) << e.what();
        return e.what();
    }
    // Reached when `call` returns normally; the empty string makes message comparisons fail as
    // well.
    ADD_FAILURE() << "no ApiError " << code << " " << reason;
    return {};
}

class StoreFixture : public ::testing::Test {
  protected:
    StoreFixture() {
        // Frozen before every event date the tests use, so timestamps stay fixed unless a test
        // moves the clock.
        clock.freezeAt(*parseRfc3339("2024-01-10T08:00:00Z"));
        store.addAccount(kMe);
        cal = store.addCalendar(kMe, "Agenda");
    }

    static json timed(const std::string& start, const std::string& end,
                      json extra = json::object()) {
        // dateTime only, with no timeZone; `extra` overrides any key.
        json body = {
            {"summary", "Visit"}, {"start", {{"dateTime", start}}}, {"end", {{"dateTime", end}}}};
        body.merge_patch(extra);
        return body;
    }
    std::string insert(const std::string& start = "2024-01-15T09:00:00Z",
                       const std::string& end = "2024-01-15T10:00:00Z") {
        return store.insertEvent(kMe, cal, timed(start, end)).at("id");
    }

    struct Listing {
        std::vector<json> items;
        std::string syncToken;
        int pages = 0;

        std::set<std::string> ids() const {
            std::set<std::string> out;
            for (const auto& i : items) out.insert(i.at("id").get<std::string>());
            return out;
        }
        std::string statusOf(const std::string& id) const {
            for (const auto& i : items)
                if (i.at("id") == id) return i.at("status");
            // "absent" is returned when no item has that id.
            return "absent";
        }
    };

    // Every page of a listing; only the last page may carry nextSyncToken.
    Listing listAll(Query query, std::size_t pageSize = 250) {
        Listing out;
        // A maxResults already in the query is kept, if Query is a map.
        query.emplace("maxResults", std::to_string(pageSize));
        for (;;) {
            const json page = store.listEvents(kMe, cal, query);
            ++out.pages;
            EXPECT_EQ(page.at("kind"), "calendar#events");
            for (const auto& i : page.at("items")) out.items.push_back(i);
            // The last page is the one without nextPageToken; `at` throws if it lacks
            // nextSyncToken too.
            if (!page.contains("nextPageToken")) {
                out.syncToken = page.at("nextSyncToken");
                return out;
            }
            EXPECT_FALSE(page.contains("nextSyncToken")) << "only the last page has it";
            // The previous token is erased first, so only the newest page token is sent.
            query.erase("pageToken");
            query.emplace("pageToken", page.at("nextPageToken"));
        }
    }

    // Declared before `store`, so it is constructed first and ready when the store takes it.
    FakeClock clock;
    CalendarStore store{clock};
    std::string cal;
};

}  // namespace ovag::fakegoogle::test
