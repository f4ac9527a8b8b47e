// How the pairing of local and Google changes grows with the size of a pass: a first pass of
// a busy agenda reads every appointment from yesterday on, on both sides.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "base/FormatSettings.h"
#include "platform/Host.h"
#include "platform/TimeZone.h"
#include "sync/MyUTCDate.h"
#include "sync/Pairing.h"

namespace {

using namespace ovag;

std::string iso(DateTime t, const char* suffix) {
    return formatDateTime("yyyy-MM-dd'T'HH:mm:ss", t, FormatoIso()) + suffix;
}

// n Google changes and n local appointments (every other one already linked): half of the
// Google changes are the linked appointments' events, half new events at other times. Each
// side's events are made in a loop of their own, Google's first, as a pass reads them; their
// places in memory follow from that.
void fill(TCalendar& localSide, TCalendar& google, int n) {
    google.Fid = "bench@group.calendar.google.com";
    const DateTime day0 = DateTime::fromDate(2024, 1, 8);
    const auto linkedId = [](int i) {
        return "id" + std::to_string(100000 + i) + "abcdefghijklmnopq";
    };
    for (int i = 0; i < n; ++i) {
        const DateTime local = day0.addMinutes(30.0 * i);
        auto g = std::make_unique<TEvent>();
        g->id = i % 2 ? linkedId(i) : "new" + std::to_string(100000 + i) + "abcdefghijklmnop";
        g->summary = "google " + std::to_string(i);
        g->startdateTime = iso(i % 2 ? local : local.addMinutes(15), "+01:00");
        g->updated = iso(DateTime::fromDate(2024, 1, 2), ".000Z");
        google.Add(std::move(g));
    }
    for (int i = 0; i < n; ++i) {
        const DateTime local = day0.addMinutes(30.0 * i);
        auto l = std::make_unique<TEvent>();
        l->id = i % 2 ? linkedId(i) : "";
        l->change = l->id.empty() ? ChangeKind::Insert : ChangeKind::Change;
        l->summary = "locale " + std::to_string(i);
        l->startdateTime = iso(LocalToUTC(local), "+00:00");
        l->updated = iso(DateTime::fromDate(2024, 1, 1), ".000Z");
        localSide.Add(std::move(l));
    }
}

void BM_ControllaDoppioAppuntamenti(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto localSide = std::make_unique<TCalendar>();
        auto google = std::make_unique<TCalendar>();
        PassSummary summary;
        fill(*localSide, *google, n);
        state.ResumeTiming();
        ControllaDoppioAppuntamenti(*localSide, *google, summary);
        benchmark::DoNotOptimize(localSide->Count());
        state.PauseTiming();  // freeing the lists is not pairing
        localSide.reset();
        google.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_ControllaDoppioAppuntamenti)
    ->RangeMultiplier(4)
    ->Range(64, 16384)
    ->Arg(1000)  // the sizes of the pass targets: 10,000 against 1,000
    ->Arg(10000)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    const auto dir = std::filesystem::temp_directory_path() / "ovag-bench";
    std::filesystem::create_directories(dir);
    platform::setApplicationDirectory(dir.string());
    platform::setTimeZoneOverride(*platform::zoneFromPosixRule("CET-1CEST,M3.5.0,M10.5.0/3"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
