// Seeded random sequences of whole passes over recurring series: a phone makes weekly series,
// changes, moves and cancels single occurrences, renames or ends whole series; the host
// application edits, moves and deletes occurrences' rows on workstations whose clocks disagree
// with this computer's (never the same occurrence on both sides in one round). After every
// pass both sides must hold what a model says — an occurrence changed on its own keeps its own
// title when its series is renamed — with no conflict and nothing failed, and a pass that
// follows a pass must write nothing.
//
// OVAG_PROPERTY_SEEDS (3), OVAG_PROPERTY_FIRST_SEED (1), OVAG_PROPERTY_ROUNDS (8) run it
// longer, as for the single events' sequences (bench/pass-property).
#include <map>
#include <sstream>

#include "RecurringWorld.h"
#include "SeededRounds.h"

namespace ovag {
namespace {

using json = nlohmann::json;
using test::Appt;
using test::Engine;

constexpr int kFirstSlot = 8 * 60, kSlots = 20, kSlotMinutes = 30;
constexpr int kWeeks = 4;  // a series' occurrences: the test day and the three weeks after
const char* const kWords[] = {"riunione", "turno",  "corso",    "staff",  "reparto",
                              "igiene",   "Rossi",  "Bianchi",  "verifica", "formazione",
                              "sterilizzazione", "magazzino", "ordini", "Verdi", "Esposito"};

class RecurringPropertyTest : public test::RecurringWorld,
                              public ::testing::WithParamInterface<std::tuple<Engine, int>> {
  protected:
    void SetUp() override {
        PassFixture::SetUp();
        OVAG_REQUIRE_ENGINE(std::get<0>(GetParam()));
        createWorld(std::get<0>(GetParam()));
    }

    struct Occurrence {
        int series = 0;       // the series' tag
        int scheduledDay = 0;  // the day it was made for (it keeps its day when moved)
        int seriesMinute = 0; // the time it was made for: with the day, its id
        int minute = 0;
        std::string title;    // Google's; the agenda holds its first 40 characters
        bool own = false;     // changed on its own (an exception): a series rename passes it by
    };
    struct Series {
        std::string id;
        std::string title;
    };

    void run(unsigned seed, int rounds) {
        test::SeededChoices choose(seed);
        std::map<int, Series> series;        // by tag
        std::map<int, Occurrence> model;     // by occurrence tag
        int nextSeries = 1, nextOccurrence = 1;
        std::ostringstream trace;
        const auto pick = [&](int n) { return choose.pick(n); };
        const auto title = [&](bool mayBeLong) {
            return choose.words(kWords, mayBeLong && pick(2) ? 70 : 40);
        };
        const auto taken = [&](int dayOffset, int minute) {
            for (const auto& [tag, o] : model)
                if (o.scheduledDay == dayOffset && o.minute == minute) return true;
            return false;
        };
        const auto slot = [&](int m) { return kFirstSlot + kSlotMinutes * m; };

        for (int round = 0; round < rounds; ++round) {
            std::set<int> touched;  // occurrence tags changed this round, on either side
            for (int op = 0, ops = 1 + pick(3); op < ops; ++op) {
                std::vector<int> free;
                for (const auto& [tag, o] : model)
                    if (!touched.contains(tag)) free.push_back(tag);
                const int kind = free.empty() || pick(4) == 0 ? 0 : 1 + pick(8);
                if (kind == 0) {  // Google: a new weekly series of four at a free time
                    if (series.size() >= 6) continue;
                    int minute = -1;
                    for (int tries = 0; tries < 10 && minute < 0; ++tries) {
                        const int m = slot(pick(kSlots));
                        bool clear = true;
                        for (int w = 0; w < kWeeks; ++w) clear = clear && !taken(7 * w, m);
                        if (clear) minute = m;
                    }
                    if (minute < 0) continue;
                    const int tag = nextSeries++;
                    series[tag] = {googleSeries(title(true), minute,
                                                "FREQ=WEEKLY;COUNT=" + std::to_string(kWeeks)),
                                   ""};
                    series[tag].title = google->calendars().event(calendarId, series[tag].id)
                                            ->value("summary", "");
                    for (int w = 0; w < kWeeks; ++w) {
                        model[nextOccurrence] = {tag, 7 * w, minute, minute, series[tag].title};
                        touched.insert(nextOccurrence++);
                    }
                    trace << " Gseries" << tag << "@" << minute;
                    continue;
                }
                const int tag = free[pick(static_cast<int>(free.size()))];
                Occurrence& o = model[tag];
                Series& s = series[o.series];
                const std::string occurrenceId = occurrence(s.id, o.scheduledDay, o.seriesMinute);
                const double clock = choose.clock();
                trace << " op" << kind << "#" << tag << "(s" << o.series << " +" << o.scheduledDay
                      << "d " << o.minute << ")";
                // The occurrences of the series, for the operations on the whole series.
                std::vector<int> ofSeries;
                for (const auto& [t, other] : model)
                    if (other.series == o.series) ofSeries.push_back(t);
                const bool seriesFree = std::none_of(ofSeries.begin(), ofSeries.end(),
                                                     [&](int t) { return touched.contains(t); });
                switch (kind) {
                    case 1: {  // Google: one occurrence's title
                        const std::string t = title(true);
                        googlePatch(occurrenceId, json{{"summary", t}});
                        o.title = t;
                        o.own = true;
                        touched.insert(tag);
                        break;
                    }
                    case 2: {  // Google: one occurrence moved within its day
                        const int m = slot(pick(kSlots));
                        if (taken(o.scheduledDay, m)) break;
                        googlePatch(occurrenceId, timesAt(o.scheduledDay, m));
                        o.minute = m;
                        o.own = true;
                        touched.insert(tag);
                        break;
                    }
                    case 3:  // Google: one occurrence cancelled
                        googleDelete(occurrenceId);
                        model.erase(tag);
                        touched.insert(tag);
                        break;
                    case 4: {  // Google: the whole series renamed
                        if (!seriesFree) break;
                        const std::string t = title(true);
                        googlePatch(s.id, json{{"summary", t}});
                        s.title = t;
                        for (int t2 : ofSeries) {
                            if (!model[t2].own) model[t2].title = t;
                            touched.insert(t2);
                        }
                        break;
                    }
                    case 5: {  // Google: the series ended after this occurrence's week
                        if (!seriesFree) break;
                        googlePatch(s.id, json{{"recurrence",
                                                {"RRULE:FREQ=WEEKLY;UNTIL=" +
                                                 untilEndOf(o.scheduledDay)}}});
                        for (int t2 : ofSeries) {
                            touched.insert(t2);
                            if (model[t2].scheduledDay > o.scheduledDay) model.erase(t2);
                        }
                        break;
                    }
                    case 6: {  // here: the row's text
                        const std::string t = title(false);
                        hostEditOn(o.scheduledDay, o.minute, t, std::nullopt, clock);
                        o.title = t;
                        o.own = true;
                        touched.insert(tag);
                        break;
                    }
                    case 7: {  // here: the row moved within its day
                        const int m = slot(pick(kSlots));
                        if (taken(o.scheduledDay, m)) break;
                        hostEditOn(o.scheduledDay, o.minute, std::nullopt, m, clock);
                        o.minute = m;
                        o.own = true;
                        touched.insert(tag);
                        break;
                    }
                    default:  // here: the row deleted
                        hostDeleteOn(o.scheduledDay, o.minute);
                        model.erase(tag);
                        touched.insert(tag);
                }
            }
            for (int p = 0, n = 1 + pick(2); p < n; ++p) {
                nextPass();
                trace << " | pass";
                std::vector<Appt> onGoogleModel, inAgendaModel;
                for (const auto& [tag, o] : model) {
                    onGoogleModel.push_back({o.scheduledDay, o.minute, o.title, ""});
                    inAgendaModel.push_back({o.scheduledDay, o.minute, utf8Prefix(o.title, 40), ""});
                }
                std::sort(onGoogleModel.begin(), onGoogleModel.end());
                std::sort(inAgendaModel.begin(), inAgendaModel.end());
                const auto withoutIds = [](std::vector<Appt> v) {
                    for (Appt& a : v) a.id.clear();
                    return v;
                };
                const std::string where = "seed " + std::to_string(seed) + ":" + trace.str();
                ASSERT_EQ(withoutIds(agenda()), inAgendaModel) << where << "\n" << log();
                ASSERT_EQ(withoutIds(onGoogle()), onGoogleModel) << where << "\n" << log();
                ASSERT_EQ(lastSummary.conflicts, 0) << where;
                ASSERT_EQ(lastSummary.failures, 0) << where;
                ASSERT_TRUE(p == 0 || test::passWrites(lastSummary) == 0) << where << "\n" << lastSummary.text();
            }
        }
    }
};

TEST_P(RecurringPropertyTest, BothSidesHoldEveryOccurrencesChange) {
    run(static_cast<unsigned>(std::get<1>(GetParam())), test::propertyRounds());
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RecurringPropertyTest,
    ::testing::Combine(::testing::Values(Engine::FirebirdEmbedded, Engine::MariaDb),
                       test::propertySeeds()),
    [](const auto& info) {
        return test::engineName(std::get<0>(info.param)) + "_seed" +
               std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace ovag
