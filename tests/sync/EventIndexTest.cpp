#include <gtest/gtest.h>

#include "sync/EventIndex.h"

#include <algorithm>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "sync/GoogleCalendar.h"

namespace ovag {
namespace {

// Against a list of (key, event) in the order added: after every add and removal, each key
// finds the first event added under it (and, when that one is refused, the next), through
// growth, removal from the middle of runs and runs that wrap around the end of the table.
// Keys are few, so that most share their place with others.
void checkAgainstModel(unsigned seed, int steps) {
    std::vector<std::unique_ptr<TEvent>> events;
    for (int i = 0; i < 400; ++i) events.push_back(std::make_unique<TEvent>());
    std::vector<std::pair<std::uint64_t, TEvent*>> model;
    EventIndex index;
    std::mt19937 random(seed);
    const auto check = [&](int step) {
        ASSERT_EQ(index.size(), model.size()) << step;
        std::vector<std::vector<TEvent*>> byKey(40);
        for (const auto& [k, e] : model) byKey[k].push_back(e);
        for (std::uint64_t key = 0; key < 40; ++key) {
            const std::vector<TEvent*>& under = byKey[key];
            const auto all = [](const TEvent&) { return true; };
            ASSERT_EQ(index.find(key, all), under.empty() ? nullptr : under[0])
                << "seed " << seed << " step " << step << " key " << key;
            if (under.empty()) continue;
            const auto notFirst = [&](const TEvent& e) { return &e != under[0]; };
            ASSERT_EQ(index.find(key, notFirst), under.size() > 1 ? under[1] : nullptr)
                << "seed " << seed << " step " << step << " key " << key;
        }
    };
    std::size_t unused = 0;
    for (int step = 0; step < steps; ++step) {
        // Grows to a few hundred and shrinks again.
        const bool grow = step < steps / 2;
        if (!model.empty() && (random() % 100 < (grow ? 30u : 70u))) {
            const std::size_t at = random() % model.size();
            EXPECT_TRUE(index.remove(model[at].first, model[at].second));
            EXPECT_FALSE(index.remove(model[at].first, model[at].second));  // gone already
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // One event, or now and then a batch of them at once (addAll, as a list's lookup is
            // built), each not in the index yet (each is in it at most once).
            const std::size_t batch = random() % 10 == 0 ? 1 + random() % 12 : 0;
            std::vector<EventIndex::Entry> entries;
            for (std::size_t n = 0; n < std::max<std::size_t>(batch, 1); ++n) {
                if (model.size() >= events.size()) break;
                while (std::any_of(model.begin(), model.end(), [&](const auto& m) {
                    return m.second == events[unused % events.size()].get();
                }))
                    ++unused;
                TEvent* e = events[unused++ % events.size()].get();
                const std::uint64_t key = random() % 40;
                if (batch)
                    entries.push_back({key, e});
                else
                    index.add(key, e);
                model.emplace_back(key, e);
            }
            if (batch) index.addAll(entries);
        }
        check(step);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(EventIndex, FindsTheFirstEventOfEachKeyThroughAddsRemovalsAndGrowth) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        checkAgainstModel(seed, 800);
        if (HasFatalFailure()) return;
    }
}

TEST(EventIndex, ReservedOrEmptyFindsNothingAndRemovesNothing) {
    TEvent e;
    EventIndex index;
    EXPECT_EQ(index.find(1, [](const TEvent&) { return true; }), nullptr);
    EXPECT_FALSE(index.remove(1, &e));
    index.reserve(1000);
    EXPECT_EQ(index.find(1, [](const TEvent&) { return true; }), nullptr);
    index.add(1, &e);
    EXPECT_FALSE(index.remove(2, &e));  // under another key
    EXPECT_TRUE(index.remove(1, &e));
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
}  // namespace ovag
