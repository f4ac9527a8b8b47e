// What the fake Google server's event listings cost on a busy calendar: 10,000 single events
// and 30 series (half of them endless, so 730 occurrences each), read as the service reads
// them: a full singleEvents listing page by page, a windowed one, a singleEvents delta after a
// series changed, and the listing of series and exceptions.
#include <benchmark/benchmark.h>

#include "CalendarStore.h"

#include <string>

namespace {

using namespace ovag::fakegoogle;
using nlohmann::json;

// The one account that owns the calendar and makes every call in these benchmarks.
constexpr const char* kMe = "bench@example.com";

// The busy calendar, built once and then shared by every benchmark below. It holds the calendar's
// id and, in `series`, the ids of the 30 series in the order they were made.
struct World {
    FakeClock clock;
    CalendarStore store{clock};
    std::string cal;
    std::vector<std::string> series;

    World() {
        // The clock is frozen at 08:00 on 10 January, before the first event, so every reading
        // sees one fixed "now".
        clock.freezeAt(*parseRfc3339("2024-01-10T08:00:00Z"));
        store.addAccount(kMe);
        cal = store.addCalendar(kMe, "Agenda");
        for (int i = 0; i < 10000; ++i) {
            // Event i starts i hours after 2024-01-15T08:00Z, so i = 24 starts at 08:00 on 16
            // January. Each event lasts 1,800,000 ms, that is 30 minutes.
            const Millis start = *parseRfc3339("2024-01-15T08:00:00Z") + i * 3'600'000LL;
            store.putEvent(cal, {{"summary", "Visit " + std::to_string(i)},
                                 {"start", {{"dateTime", formatInZone(start, "UTC")}}},
                                 {"end", {{"dateTime", formatInZone(start + 1'800'000, "UTC")}}}});
        }
        for (int i = 0; i < 30; ++i) {
            // Odd i gets the endless daily rule, even i the 52-week one, so 15 series are endless.
            // series[1] and series[3], which the edits below use, are both daily.
            const std::string rule = i % 2 ? "RRULE:FREQ=DAILY" : "RRULE:FREQ=WEEKLY;COUNT=52";
            series.push_back(
                store
                    .insertEvent(kMe, cal,
                                 {{"summary", "Series " + std::to_string(i)},
                                  {"start",
                                   {{"dateTime", "2024-01-15T09:00:00"}, {"timeZone", "Europe/Rome"}}},
                                  {"end",
                                   {{"dateTime", "2024-01-15T09:30:00"}, {"timeZone", "Europe/Rome"}}},
                                  {"recurrence", {rule}}})
                    .at("id"));
        }
    }

    // Every page of a listing; returns the items and leaves the sync token in `token`.
    std::size_t listAll(Query query, std::string* token = nullptr) {
        std::size_t n = 0;
        // At 2,500 items a page, the 10,000 single events alone take at least four pages.
        query.emplace("maxResults", "2500");
        for (;;) {
            const json page = store.listEvents(kMe, cal, query);
            n += page.at("items").size();
            if (!page.contains("nextPageToken")) {
                // Only the last page, the one with no next page, carries nextSyncToken.
                if (token) *token = page.at("nextSyncToken");
                return n;
            }
            // The old page token is dropped first, so the query carries only the newest one.
            query.erase("pageToken");
            query.emplace("pageToken", page.at("nextPageToken"));
        }
    }
};

World& world() {
    // The calendar is built on the first call only. Edits made by one benchmark stay for the
    // benchmarks that run after it.
    static World w;
    return w;
}

void BM_FullSingleEventsListing(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.listAll({{"singleEvents", "true"}}));
}
BENCHMARK(BM_FullSingleEventsListing)->Unit(benchmark::kMillisecond);

void BM_WindowedSingleEventsListing(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.listAll({{"singleEvents", "true"},
                                            {"orderBy", "startTime"},
                                            {"timeMin", "2024-03-01T00:00:00Z"},
                                            {"timeMax", "2024-03-08T00:00:00Z"}}));
}
BENCHMARK(BM_WindowedSingleEventsListing)->Unit(benchmark::kMillisecond);

void BM_SingleEventsDeltaAfterASeriesEdit(benchmark::State& state) {
    World& w = world();
    std::string token;
    // An untimed full listing gives the first sync token. Each delta then leaves a new token for
    // the next round.
    w.listAll({{"singleEvents", "true"}}, &token);
    int round = 0;
    for (auto _ : state) {
        // The edit is not timed; only the delta listing that follows it is measured.
        state.PauseTiming();
        // A new summary each round makes every patch a real change.
        w.store.patchEvent(kMe, w.cal, w.series[1], {{"summary", "Edit " + std::to_string(++round)}});
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.listAll({{"singleEvents", "true"}, {"syncToken", token}}, &token));
    }
}
BENCHMARK(BM_SingleEventsDeltaAfterASeriesEdit)->Unit(benchmark::kMillisecond);

void BM_SeriesListing(benchmark::State& state) {
    World& w = world();
    // Without singleEvents the listing returns the series and their exceptions, not their
    // occurrences.
    for (auto _ : state) benchmark::DoNotOptimize(w.listAll({}));
}
BENCHMARK(BM_SeriesListing)->Unit(benchmark::kMillisecond);

void BM_SeriesRuleChange(benchmark::State& state) {
    World& w = world();
    int round = 0;
    for (auto _ : state) {
        // An endless series moved by a minute: 730 occurrences leave, 730 arrive.
        const std::string minute = std::to_string(10 + (++round % 40));
        w.store.patchEvent(kMe, w.cal, w.series[3],
                           {{"start",
                             {{"dateTime", "2024-01-15T09:" + minute + ":00"},
                              {"timeZone", "Europe/Rome"}}},
                            {"end",
                             {{"dateTime", "2024-01-15T10:" + minute + ":00"},
                              {"timeZone", "Europe/Rome"}}}});
    }
}
BENCHMARK(BM_SeriesRuleChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
